// The serving loop around the board.
#include "dsk/board/loop.h"

#include <algorithm>
#include <chrono>

#include "dsk/board/stepper.h"

namespace dsk {

namespace {

// The longest single wait, so that a stop request is seen soon.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

}  // namespace

void board_loop_run(board_port& port, modem& m, const std::atomic<bool>& stop,
                    double load_bits_per_second) {
  board_stepper s(port, m, load_bits_per_second);
  while (!stop.load(std::memory_order_relaxed)) {
    auto now = board::clock::now();
    // A paced modem blocks in its symbol period; between periods only the
    // bytes already waiting are taken.
    // One wait, to the instant the next thing is due: the next symbol, the
    // board's own wake time, or the look at the stop request.
    const bool paced_run = s.running() && m.paced();
    board::clock::time_point deadline = paced_run ? now : now + kStopCheck;
    if (!paced_run)
      if (auto symbol = s.next_symbol()) deadline = std::min(deadline, *symbol);
    if (auto wake = s.wake_time()) deadline = std::min(deadline, *wake);

    const int got = port.read_byte_until(deadline);
    now = board::clock::now();
    s.take(got, now);

    if (!s.running()) continue;
    if (paced_run) {
      if (got == board_port::kTimeout) s.symbol_period();
    } else {
      for (int n = s.periods_due(now); n > 0 && s.running(); --n) s.symbol_period();
    }
    s.check_lost();
  }
}

}  // namespace dsk
