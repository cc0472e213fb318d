// The platform's clock. Time is in seconds since the process started. It is
// real time (the monotonic clock) unless the virtual clock is on: then time
// stands still except where the platform moves it on: delay(), the idle wait,
// and every UART register access, which costs one microsecond of virtual time
// (about what an I/O port access costs on the PC's bus). A wait on the UART's
// transmitter jumps straight to the moment the transmitter is free. This makes
// tests of timing behaviour exact and fast.
#pragma once

#include <functional>

// Seconds since the start, on the clock in use (real or virtual).
double platform_now();
// Seconds since the start on the real monotonic clock, whatever clock is in use.
double platform_real_now();
// The same in whole milliseconds: the clock of the key decoder and the
// screen's frames.
inline long platform_real_ms() {
  return static_cast<long>(platform_real_now() * 1000.0);
}

// Turns the virtual clock on (virtual time starts again at 0) or off.
void virtual_clock_enable(bool on);
bool virtual_clock_enabled();

// Moves virtual time on by `seconds`, or to `time` if that is later than now.
// Both do nothing while the virtual clock is off.
void virtual_clock_advance(double seconds);
void virtual_clock_advance_to(double time);

// Runs at every idle wait under the virtual clock, after time has moved on
// (the scenario harness delivers its keys here). An empty function removes it.
void virtual_clock_set_idle_hook(std::function<void()> hook);
// Runs the idle hook once, if there is one.
void virtual_clock_run_idle_hook();

// Calls `on_limit` once virtual time reaches `time` (the scenario harness ends
// a program that runs too long). An empty function removes the limit.
void virtual_clock_set_limit(double time, std::function<void()> on_limit);

// The virtual time one register access costs.
constexpr double kRegisterAccessSeconds = 1e-6;
