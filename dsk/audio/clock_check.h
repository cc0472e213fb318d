// Tells a sound device that keeps time from one that runs as fast as it is
// served (ALSA's file and null PCMs, some loopback setups), by the frames it
// has moved against the time since its first callback. Used on PortAudio's
// callback thread: no locks, no allocation.
#pragma once

#include <chrono>

namespace dsk {

class clock_check {
 public:
  // A device that has moved more than twice real time, beyond what filling
  // its buffers at the start takes, has no clock of its own.
  static constexpr double kFactor = 2.0;
  static constexpr double kSlackSeconds = 0.5;

  void set_rate(double frames_per_second) { rate_ = frames_per_second; }

  // Counts `frames` moved at `now`; true once the device has shown it has no
  // clock, and from then on.
  bool free_running(unsigned long frames, std::chrono::steady_clock::time_point now) {
    if (free_) return true;
    if (!started_) {
      start_ = now;
      started_ = true;
    }
    frames_ += static_cast<double>(frames);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    free_ = frames_ > rate_ * (kFactor * seconds + kSlackSeconds);
    return free_;
  }

 private:
  double rate_ = 0.0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_{};
  double frames_ = 0.0;
  bool free_ = false;
};

}  // namespace dsk
