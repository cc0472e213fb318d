// Time as the terminal sees it: a millisecond delay, the wall clock in whole
// seconds, and the idle wait that a main-loop pass without work calls. The
// waits are the event pump's (event_loop.h).
#pragma once

// Waits at least `ms` milliseconds.
void delay(unsigned ms);

// The wall clock in whole seconds; only changes of the value matter.
long wallclock_seconds();

// Waits until the DSK line or the keyboard has something, or a timer of the
// platform is due (a byte on its way, the lone-ESC timer, a screen frame), so
// that an idle main loop sleeps. A byte or a key ends the wait at once.
void platform_idle_wait();

// A timer of the host's own: the idle wait ends by `time` (seconds on the
// platform clock) at the latest, until the timer is cancelled. One timer: a
// later call replaces it.
void platform_wake_at(double time);
void platform_wake_cancel();
