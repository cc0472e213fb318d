// The board's own symbol clock for a modem that does not keep real time: one
// period every 256/8000 s on the monotonic clock. Periods are counted from a
// fixed start, so the clock does not drift however late it is read; after a
// stall of more than a second it starts afresh instead of catching up in a
// burst.
#pragma once

#include <chrono>

#include "dsk/board/modem.h"

namespace dsk {

class symbol_clock {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr clock::duration kPeriod =
      std::chrono::nanoseconds(1'000'000'000LL * kSamplesPerSymbol / kSampleRate);
  static constexpr clock::duration kMaxLag = std::chrono::seconds(1);

  // The first period ends one period after `now`.
  void reset(clock::time_point now) { next_ = now + kPeriod; }
  // The number of periods that have ended by `now` since the last call.
  int execute(clock::time_point now);
  // When the next period ends.
  clock::time_point next() const { return next_; }

 private:
  clock::time_point next_{};
};

}  // namespace dsk
