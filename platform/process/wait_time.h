// A wait's length in seconds as the timespec that ppoll takes.
#pragma once

#include <time.h>

#include <algorithm>

// Never negative: a moment already past is a wait of zero.
inline timespec wait_timespec(double seconds) {
  seconds = std::max(seconds, 0.0);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  return ts;
}
