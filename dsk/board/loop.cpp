// The serving loop around the board.
#include "dsk/board/loop.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "dsk/board/board.h"
#include "dsk/board/symbol_clock.h"

namespace dsk {

namespace {

// The longest single wait, so that a stop request is seen soon.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

}  // namespace

void board_loop_run(board_port& port, modem& m, const std::atomic<bool>& stop,
                    double load_bits_per_second) {
  board b(port, m, load_bits_per_second);
  symbol_clock symbols;
  bool was_running = false;
  while (!stop.load(std::memory_order_relaxed)) {
    auto now = board::clock::now();
    if (b.running() && !was_running) symbols.reset(now);
    was_running = b.running();

    // A paced modem blocks in its symbol period; between periods only the
    // bytes already waiting are taken.
    // One wait, to the instant the next thing is due: the next symbol, the
    // board's own wake time, or the look at the stop request.
    const bool paced_run = b.running() && m.paced();
    board::clock::time_point deadline = paced_run ? now : now + kStopCheck;
    if (b.running() && !paced_run) deadline = std::min(deadline, symbols.next());
    if (auto wake = b.wake_time()) deadline = std::min(deadline, *wake);

    const int got = port.read_byte_until(deadline);
    now = board::clock::now();
    if (got >= 0) {
      b.receive(static_cast<std::uint8_t>(got), now);
    } else if (got == board_port::kLineChanged) {
      b.lines_changed(now);
    }
    b.tick(now);

    if (!b.running()) continue;
    if (paced_run) {
      if (got == board_port::kTimeout) b.symbol_period();
    } else {
      for (int n = symbols.execute(now); n > 0 && b.running(); --n) b.symbol_period();
    }
    if (const std::string why = m.lost(); !why.empty()) throw std::runtime_error(why);
  }
}

}  // namespace dsk
