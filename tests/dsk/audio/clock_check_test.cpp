// Telling a sound device that keeps time from one that runs free: a card
// that fills its buffers at the start and then keeps pace is never taken for
// one without a clock; a device that moves far more than real time is.
#include "dsk/audio/clock_check.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;

struct pace_case {
  const char* what;
  double first_burst_seconds;  // audio moved at once at the start
  double speed;                // audio seconds moved per real second after
  bool free_running;
};

TEST(ClockCheck, TellsADeviceWithoutAClockFromOneThatKeepsTime) {
  constexpr double kRate = 48000.0;
  constexpr unsigned long kFrames = 480;  // 10 ms callbacks
  const pace_case cases[] = {
      {"a card in real time", 0.0, 1.0, false},
      {"a card that fills 0.4 s of buffers first", 0.4, 1.0, false},
      {"a card 1% fast", 0.1, 1.01, false},
      {"a device without a clock", 0.0, 1000.0, true},
  };
  for (const auto& c : cases) {
    dsk::clock_check check;
    check.set_rate(kRate);
    const clock_type::time_point start{};
    bool flagged = false;
    const auto burst = static_cast<unsigned long>(c.first_burst_seconds * kRate);
    if (burst > 0) flagged = check.free_running(burst, start);
    // Ten seconds of callbacks, each moving 10 ms of audio.
    for (int i = 1; i <= 1000 && !flagged; ++i) {
      const double real = i * (kFrames / kRate) / c.speed;
      flagged =
          check.free_running(kFrames, start + std::chrono::duration_cast<clock_type::duration>(
                                                  std::chrono::duration<double>(real)));
    }
    EXPECT_EQ(flagged, c.free_running) << c.what;
  }
}

}  // namespace
