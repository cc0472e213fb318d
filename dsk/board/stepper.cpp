// Stepping the board and its symbol clock.
#include "dsk/board/stepper.h"

#include <stdexcept>
#include <string>

namespace dsk {

void board_stepper::take(int got, clock::time_point now) {
  if (got >= 0) {
    board_.receive(static_cast<std::uint8_t>(got), now);
  } else if (got == board_port::kLineChanged) {
    board_.lines_changed(now);
  }
  board_.tick(now);
  // The program's first period runs as it starts, the next one a period on.
  if (board_.running() && !was_running_) symbols_.reset(now - symbol_clock::kPeriod);
  was_running_ = board_.running();
}

std::optional<board_stepper::clock::time_point> board_stepper::next_symbol() const {
  if (!board_.running()) return std::nullopt;
  return symbols_.next();
}

void board_stepper::check_lost() const {
  if (const std::string why = modem_.lost(); !why.empty()) throw std::runtime_error(why);
}

}  // namespace dsk
