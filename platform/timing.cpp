// The millisecond delay, the wall clock, and the idle wait of the main loop,
// on the event pump.
#include "platform/timing.h"

#include <time.h>

#include <cmath>

#include "platform/event_loop.h"
#include "platform/process/virtual_clock.h"

void delay(unsigned ms) {
  event_loop_sleep(ms);
}

long wallclock_seconds() {
  static const long epoch = static_cast<long>(time(nullptr));
  if (virtual_clock_enabled()) return epoch + static_cast<long>(std::floor(platform_now()));
  return static_cast<long>(time(nullptr));
}

void platform_idle_wait() {
  event_loop_wait();
}

void platform_wake_at(double time) {
  event_loop_wake_at(time);
}

void platform_wake_cancel() {
  event_loop_wake_cancel();
}
