// The software DSK's board: what the terminal relies on the DSK to do, on one
// serial line. After power-up or a reset it speaks the load protocol at the
// load speed; the run command starts the loaded program, which is a
// parameter block the board checks; the running program takes the run-time
// commands, keeps the transmit buffer with its full and empty reports, and
// each symbol period hands the transmitter's symbol to the modem and sends
// the phase bytes it returns.
//
// A reset is a pulse on the host's DTR (any change and back, either
// polarity), after which the board stays quiet for 200 ms; on a line without
// modem-control lines a 0x80 where a command byte is expected resets it and
// is answered with the handshake at once.
//
// The board is driven from outside: bytes, line changes, the passing of time
// and symbol periods come in through its calls (board_loop.h drives it on a
// real line), so tests can run it byte by byte.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "dsk/board/command_peer.h"
#include "dsk/board/dsk_program.h"
#include "dsk/board/loader_peer.h"
#include "dsk/board/modem.h"
#include "dsk/board/port.h"
#include "dsk/board/tx_buffer.h"

namespace dsk {

class board {
 public:
  using clock = std::chrono::steady_clock;

  // How long the board stays quiet after a DTR pulse.
  static constexpr auto kResetQuiet = std::chrono::milliseconds(200);
  // A block, run command or run-time command whose next byte takes longer
  // than this is dropped; the host's reset waits 250 ms before its first
  // try, so a host that died halfway finds the board ready again.
  static constexpr auto kExchangeTimeout = std::chrono::milliseconds(150);
  // The buffer reports.
  static constexpr std::uint8_t kFullReport = 0x07;
  static constexpr std::uint8_t kEmptyReport = 0x03;
  static constexpr double kDefaultLoadBitsPerSecond = 57600.0;

  enum class state {
    loading,  // speaking the load protocol (from power-up, before the handshake)
    quiet,    // reset by DTR, not yet listening
    running,  // the program runs
    halted,   // the run command named no program the board knows: silent
  };

  board(board_port& port, modem& m, double load_bits_per_second = kDefaultLoadBitsPerSecond);

  // One byte from the host.
  void receive(std::uint8_t byte, clock::time_point now);
  // The host's DTR or RTS may have changed: the board reads them from the port.
  void lines_changed(clock::time_point now);
  // Lets time pass: ends the quiet after a reset and drops stalled exchanges.
  void tick(clock::time_point now);
  // When tick next has something to do, if ever.
  std::optional<clock::time_point> wake_time() const;
  // One symbol period of the running program; does nothing in other states.
  void symbol_period();

  state current() const { return state_; }
  bool running() const { return state_ == state::running; }
  // Running with nothing to send: its transmitter at rest, RTS released.
  bool quiet() const { return running() && tx_.at_rest() && !rts_; }
  const loader_peer& loader() const { return loader_; }
  const tx_buffer& transmitter() const { return tx_; }
  // Data words lost because they came while the buffer was at its capacity.
  long lost_words() const { return lost_words_; }

 private:
  void reset_by_dtr(clock::time_point now);
  void reset_by_handshake();
  void load_byte(std::uint8_t byte);
  void start_program();
  void run_command(const command_peer::command& c);
  void send(std::uint8_t byte) { port_.write_byte(byte); }

  board_port& port_;
  modem& modem_;
  double load_bits_per_second_;
  state state_ = state::loading;
  loader_peer loader_;
  command_peer commands_;
  tx_buffer tx_;
  bool notify_empty_ = false;  // "B" 0xFF: report empty; "B" 0x00: report full
  std::uint16_t last_rx_frequency_ = 0;
  long lost_words_ = 0;

  bool dtr_ = false;
  bool rts_ = false;
  clock::time_point quiet_until_{};
  clock::time_point last_byte_{};
  // Bytes that came during the quiet, handled when it ends.
  std::array<std::uint8_t, 64> held_{};
  int held_count_ = 0;
};

}  // namespace dsk
