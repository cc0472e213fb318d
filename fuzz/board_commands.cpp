// Fuzzes the software DSK's board with any run-time byte stream from the
// terminal, interleaved with symbol periods, pauses and RTS changes. The
// input's first byte says whether the line has modem-control lines (bit 0);
// then come pairs of an action and a byte: 12 runs a symbol period whose
// receiver yields the byte as phase bytes (as many as the action's high bits
// say), 13 lets the byte's milliseconds pass, 14 turns RTS over, and any other
// action sends the byte to the board (actions are taken modulo 16). Each
// input starts on the board just reset by a DTR pulse and loaded with the
// shipped program, on a line with or without modem-control lines. While it
// runs, the board sends nothing but phase bytes (bit 0 clear) and its two
// buffer reports, and its transmit buffer stays within its capacity.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsk/board/board.h"
#include "dsk/board/dsk_program.h"
#include "dsk/board/modem.h"
#include "dsk/board/port.h"
#include "fuzz/support/fuzz_support.h"

namespace {

class fuzz_port : public dsk::board_port {
 public:
  bool lines = true;
  bool dtr = true;
  bool rts = false;
  std::vector<std::uint8_t> sent;

  int read_byte(int) override { return kTimeout; }
  void write_byte(std::uint8_t byte) override { sent.push_back(byte); }
  bool has_modem_lines() const override { return lines; }
  bool host_dtr() const override { return dtr; }
  bool host_rts() const override { return rts; }
  void set_speed(double, int) override {}
};

// Gives back the phase bytes the input asks for, with bit 0 set as a real
// receiver never would, so that the board has to clear it.
class fuzz_modem : public dsk::modem {
 public:
  std::array<std::uint8_t, kMaxPhasesPerSymbol> phases{};
  int count = 1;

  void set_rx_frequency(std::uint16_t) override {}
  void set_tx_frequency(std::uint16_t) override {}
  void set_echo(bool) override {}
  void set_rts(bool) override {}
  void set_tone(unsigned) override {}
  bool paced() const override { return false; }
  int run_symbol(dsk::tx_symbol, std::uint8_t out[kMaxPhasesPerSymbol]) override {
    for (int i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(phases[i] | 1);
    return count;
  }
};

void put_word(std::vector<std::uint8_t>& out, unsigned word) {
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  out.push_back(static_cast<std::uint8_t>(word));
}

// What the terminal's loader sends for the shipped program: the handshake,
// the parameter block, the closing write and the run command.
std::vector<std::uint8_t> load_bytes() {
  const dsk::program_block block = dsk::program_block_of({});
  std::vector<std::uint8_t> out = {0x80, dsk::kProgramSpace};
  put_word(out, dsk::kProgramAddress);
  put_word(out, block.size() - 1);
  for (auto w : block) put_word(out, w);
  for (unsigned b : {2u, 0u, 4u, 0u, 0u, 0u, 2u, 5u}) out.push_back(static_cast<std::uint8_t>(b));
  put_word(out, dsk::kProgramAddress);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> loading;
fuzz_port port;
fuzz_modem modem;
std::unique_ptr<dsk::board> board;
auto now = dsk::board::clock::time_point(std::chrono::seconds(1000));

// The board's own reset, then the load, whatever state the last input left.
void reset_and_load(bool lines) {
  port.lines = true;
  port.rts = false;
  modem.count = 1;
  board->lines_changed(now);
  port.dtr = !port.dtr;
  board->lines_changed(now);
  now += dsk::board::kResetQuiet;
  board->tick(now);
  port.lines = lines;
  for (auto byte : loading) board->receive(byte, now);
  FUZZ_CHECK(board->running());
  port.sent.clear();
}

void check_running_output(const dsk::board& b) {
  if (!b.running()) return;
  for (auto byte : port.sent) {
    FUZZ_CHECK((byte & 1) == 0 || byte == dsk::board::kFullReport ||
               byte == dsk::board::kEmptyReport);
  }
  FUZZ_CHECK(b.transmitter().waiting() >= 0);
  FUZZ_CHECK(b.transmitter().waiting() <= dsk::tx_buffer::kMaxWords);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loading = load_bytes();
  board = std::make_unique<dsk::board>(port, modem);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  reset_and_load((data[0] & 1) != 0);
  dsk::board& b = *board;
  // Words lost count up over the board's life.
  const long lost_before = b.lost_words();

  for (std::size_t i = 1; i < size; i += 2) {
    const std::uint8_t action = data[i];
    const std::uint8_t byte = i + 1 < size ? data[i + 1] : 0;
    const bool was_running = b.running();
    switch (action & 15) {
      case 12:
        modem.count = (action >> 4) % (dsk::modem::kMaxPhasesPerSymbol + 1);
        modem.phases.fill(byte);
        b.symbol_period();
        break;
      case 13:
        now += std::chrono::milliseconds(byte);
        b.tick(now);
        break;
      case 14:
        port.rts = !port.rts;
        b.lines_changed(now);
        break;
      default:
        b.receive(byte, now);
        break;
    }
    if (was_running) check_running_output(b);
    FUZZ_CHECK(b.lost_words() >= lost_before);
    port.sent.clear();
  }
  return 0;
}
