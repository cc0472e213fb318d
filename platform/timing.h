// Time as the terminal sees it: a millisecond delay, the wall clock in whole
// seconds, and the idle wait that a main-loop pass without work calls.
#pragma once

// Waits at least `ms` milliseconds.
void delay(unsigned ms);

// The wall clock in whole seconds; only changes of the value matter.
long wallclock_seconds();

// Waits a short time for the DSK line or the keyboard to have something, so
// that an idle main loop does not burn a core. Returns early on input.
void platform_idle_wait();
