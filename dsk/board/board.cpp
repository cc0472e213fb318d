// The board's states and its reaction to bytes, line changes and time.
#include "dsk/board/board.h"

#include <algorithm>

namespace dsk {

// Moves the board between loading, running, halted and quiet as bytes, line changes and time
// arrive. receive passes each byte to the loader or the command parser according to state_, and a
// completed run command leads through start_program to running or halted. symbol_period then links
// the transmit buffer, the modem and the port. Both resets clear the loader, parser and buffer and
// restore the load speed. The line levels are read here so that the first lines_changed does not
// mistake a standing level for a change.
board::board(board_port& port, modem& m, double load_bits_per_second)
    : port_(port), modem_(m), load_bits_per_second_(load_bits_per_second) {
  port_.set_speed(load_bits_per_second_, 2);
  if (port_.has_modem_lines()) {
    dtr_ = port_.host_dtr();
    rts_ = port_.host_rts();
    modem_.set_rts(rts_);
  }
}

void board::receive(std::uint8_t byte, clock::time_point now) {
  last_byte_ = now;
  switch (state_) {
    case state::quiet:
      // Bytes beyond the 64 that fit are dropped.
      if (held_count_ < static_cast<int>(held_.size())) held_[held_count_++] = byte;
      return;
    case state::loading:
      load_byte(byte);
      return;
    case state::running:
      if (auto c = commands_.receive(byte)) run_command(*c);
      return;
    case state::halted:
      if (byte == loader_peer::kHandshake && !port_.has_modem_lines()) reset_by_handshake();
      return;
  }
}

void board::lines_changed(clock::time_point now) {
  if (!port_.has_modem_lines()) return;
  const bool rts = port_.host_rts();
  if (rts != rts_) {
    rts_ = rts;
    modem_.set_rts(rts_);
  }
  const bool dtr = port_.host_dtr();
  // Both edges of a pulse reset the board, so the quiet counts from the last one: edges at 0 and
  // 10 ms end it at 210 ms.
  if (dtr != dtr_) {
    dtr_ = dtr;
    reset_by_dtr(now);
  }
}

void board::tick(clock::time_point now) {
  if (state_ == state::quiet) {
    if (now < quiet_until_) return;
    // The state changes before the held bytes are replayed, because one of them may complete a run
    // command and set another state.
    state_ = state::loading;
    const int held = held_count_;
    held_count_ = 0;
    for (int i = 0; i < held; ++i) load_byte(held_[i]);
    return;
  }
  if (now - last_byte_ < kExchangeTimeout) return;
  if (state_ == state::loading) loader_.abandon();
  if (state_ == state::running) commands_.abandon();
}

std::optional<board::clock::time_point> board::wake_time() const {
  if (state_ == state::quiet) return quiet_until_;
  if ((state_ == state::loading && loader_.mid_exchange()) ||
      (state_ == state::running && commands_.mid_command())) {
    return last_byte_ + kExchangeTimeout;
  }
  return std::nullopt;
}

void board::symbol_period() {
  if (state_ != state::running) return;
  const tx_buffer::period p = tx_.execute();
  if (p.ran_empty && notify_empty_) send(kEmptyReport);
  std::uint8_t phases[modem::kMaxPhasesPerSymbol];
  const int n = std::clamp(modem_.run_symbol(p.symbol, phases), 0, modem::kMaxPhasesPerSymbol);
  // Clearing the lowest bit keeps phases apart from the reports 0x07 and 0x03, which are both odd:
  // a phase of 0x07 goes out as 0x06.
  for (int i = 0; i < n; ++i) send(static_cast<std::uint8_t>(phases[i] & 0xFE));
}

void board::reset_by_dtr(clock::time_point now) {
  port_.set_speed(load_bits_per_second_, 2);
  loader_.reset();
  commands_.abandon();
  tx_.reset();
  held_count_ = 0;
  quiet_until_ = now + kResetQuiet;
  state_ = state::quiet;
}

void board::reset_by_handshake() {
  port_.set_speed(load_bits_per_second_, 2);
  loader_.reset();
  commands_.abandon();
  tx_.reset();
  state_ = state::loading;
  // The reset loader is waiting for a handshake, so passing it this byte produces the 0x1B answer.
  load_byte(loader_peer::kHandshake);
}

void board::load_byte(std::uint8_t byte) {
  const loader_peer::reply r = loader_.receive(byte);
  if (r.answer >= 0) send(static_cast<std::uint8_t>(r.answer));
  if (r.start) start_program();
}

void board::start_program() {
  std::optional<program_parameters> p;
  // Any other entry address leaves p empty, and the board halts just as it does for a block that
  // program_read refuses.
  if (loader_.entry() == kProgramAddress) {
    program_block block{};
    for (int i = 0; i < kProgramWords; ++i) {
      block[i] = loader_.word(kProgramSpace, static_cast<std::uint16_t>(kProgramAddress + i));
    }
    p = program_read(block);
  }
  if (!p) {
    state_ = state::halted;
    return;
  }
  tx_.create(p->tx_buffer_words, p->tx_full_words);
  notify_empty_ = false;
  commands_.abandon();
  last_rx_frequency_ = p->rx_frequency;
  modem_.set_rx_frequency(p->rx_frequency);
  modem_.set_tx_frequency(p->tx_frequency);
  modem_.set_echo(false);
  // The default divisor 74 gives 115200 / 74, about 1557 bit/s.
  port_.set_speed(program_run_bits_per_second(p->run_divisor), 1);
  state_ = state::running;
}

void board::run_command(const command_peer::command& c) {
  if (!c.known) {
    if (c.code == loader_peer::kHandshake && !port_.has_modem_lines()) reset_by_handshake();
    return;
  }
  switch (c.code) {
    case command_peer::kBufferNotify:
      notify_empty_ = c.argument != 0;
      // A report normally marks a change, so a condition that already holds when the mode is
      // chosen has to be reported here.
      if (notify_empty_ && tx_.waiting() == 0) send(kEmptyReport);
      if (!notify_empty_ && tx_.full()) send(kFullReport);
      break;
    case command_peer::kData: {
      // Taken before the push so that the report goes out once, on the word that makes the buffer
      // full, and not for each word after it.
      const bool was_full = tx_.full();
      if (!tx_.push(c.argument)) ++lost_words_;
      if (!notify_empty_ && !was_full && tx_.full()) send(kFullReport);
      break;
    }
    case command_peer::kEcho:
      modem_.set_echo(c.argument != 0);
      break;
    case command_peer::kRxFrequency:
      last_rx_frequency_ = c.argument;
      modem_.set_rx_frequency(c.argument);
      break;
    case command_peer::kTxFrequency:
      // This command has no argument: it copies the last receive word. "F" with 0x14 0x7B followed
      // by "N" puts both on 5243.
      modem_.set_tx_frequency(last_rx_frequency_);
      break;
    default:
      break;
  }
}

}  // namespace dsk
