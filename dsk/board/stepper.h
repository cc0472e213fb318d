// The board and its symbol clock, stepped from outside: given the time, it
// takes what came from the terminal, lets the board's own time pass, says
// how many symbol periods are due and when it next has something to do. The
// serving loop (loop.h) steps it on a thread of its own; the terminal's
// thread steps it between its own turns when the DSK runs inline.
#pragma once

#include <optional>

#include "dsk/board/board.h"
#include "dsk/board/modem.h"
#include "dsk/board/port.h"
#include "dsk/board/symbol_clock.h"

namespace dsk {

class board_stepper {
 public:
  using clock = board::clock;

  board_stepper(board_port& port, modem& m,
                double load_bits_per_second = board::kDefaultLoadBitsPerSecond)
      : board_(port, m, load_bits_per_second), modem_(m) {}

  // What one read of the port gave at `now` (a byte, a line change, or
  // board_port::kTimeout for nothing), then the board's tick. When the
  // program starts, the symbol clock starts with a period ending at once.
  void take(int got, clock::time_point now);

  // The periods of the symbol clock that have ended by `instant`.
  int periods_due(clock::time_point instant) { return symbols_.execute(instant); }
  // One symbol period of the running program.
  void symbol_period() { board_.symbol_period(); }

  bool running() const { return board_.running(); }
  bool quiet() const { return board_.quiet(); }
  // When the board's tick next has something to do, if ever.
  std::optional<clock::time_point> wake_time() const { return board_.wake_time(); }
  // When the next symbol period ends, while the program runs.
  std::optional<clock::time_point> next_symbol() const;

  // Throws std::runtime_error telling why, once the modem is lost.
  void check_lost() const;

 private:
  board board_;
  modem& modem_;
  symbol_clock symbols_;
  bool was_running_ = false;
};

}  // namespace dsk
