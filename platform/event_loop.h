// The event pump of the terminal's thread: the one place that owns what the
// terminal waits on and when anything happens. It holds every descriptor a
// wait watches (the lines, the control socket, the keyboard) and every due
// time (a line's next receive time, the lone-ESC timer, the next screen
// frame, the host's own wake-up), and after each wake it runs, in this
// order, the key decoder, the control socket, the platform's notices, the
// terminal following the console's mode (the renderer taken up or given
// back) and a screen frame if one is due.
//
// kbhit and getch (conio_keys.cpp), delay and the idle wait (timing.cpp) are
// small calls into it.
#pragma once

// Runs what is due now, without waiting.
void event_loop_service();

// Sleeps until something is due: a byte that has crossed a line or a key
// ends the wait at once. Then services, unless only a line's byte ended the
// wait: its waiter takes the byte first and services at its next kbhit.
// Under the virtual clock, time moves on instead (a step, or to the next byte
// on its way), the clock's idle hook runs, and it always services.
void event_loop_wait();

// Waits at least `ms` milliseconds and services nothing meanwhile, but for
// a software DSK running on this thread, which still runs on time.
void event_loop_sleep(unsigned ms);

// The host's own wake-up: a wait ends by `time` (seconds on the platform
// clock) at the latest, until cancelled. One timer: a later call replaces it.
void event_loop_wake_at(double time);
void event_loop_wake_cancel();
