// Counting symbol periods on the monotonic clock.
#include "dsk/board/symbol_clock.h"

namespace dsk {

int symbol_clock::execute(clock::time_point now) {
  if (now < next_) return 0;
  if (now - next_ > kMaxLag) {
    reset(now);
    return 1;
  }
  int periods = 0;
  while (next_ <= now) {
    next_ += kPeriod;
    ++periods;
  }
  return periods;
}

}  // namespace dsk
