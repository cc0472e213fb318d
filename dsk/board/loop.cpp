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
constexpr int kStopCheckMs = 100;

int ms_until(board::clock::time_point when, board::clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(ms, kStopCheckMs));
}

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
    const bool paced_run = b.running() && m.paced();
    int timeout = paced_run ? 0 : kStopCheckMs;
    if (b.running() && !paced_run) timeout = std::min(timeout, ms_until(symbols.next(), now));
    if (auto wake = b.wake_time()) timeout = std::min(timeout, ms_until(*wake, now));

    const int got = port.read_byte(timeout);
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
