// The keyboard behind kbhit/getch: a queue of PC key codes (a character code,
// or 0 followed by a scan code for an extended key) filled from the terminal's
// raw bytes by the key decoder, or by a script in tests and demos. The event
// pump (event_loop.h) reads the terminal into it and waits on its descriptor
// and its lone-ESC timer.
#pragma once

// Queues one PC key code. An extended key is two injections: 0, then the scan
// code.
void keyboard_inject(int code);

// When on, the terminal is not read at all: keys come only from
// keyboard_inject. Turning it on or off drops nothing already queued.
void keyboard_use_script(bool on);

// A fresh keyboard: drops every queued code and any half-read key sequence,
// and forgets that stdin had ended.
void keyboard_clear();

// The file descriptor the pump polls for key bytes; -1 when the keyboard is
// scripted or there is no terminal input to read.
int keyboard_fd();

// Milliseconds until the lone-ESC timer is due; -1 when nothing waits for it.
int keyboard_wait_ms();

// Reads and decodes whatever the terminal has sent without blocking, and runs
// the lone-ESC timer; `now_ms` is the monotonic millisecond clock.
// `quiet`: a poll of keyboard_fd() has just found nothing, so the terminal
// is not asked again; the timer still runs.
void keyboard_read(long now_ms, bool quiet = false);

// Whether getch has a code to give: one is queued, or stdin has ended.
bool keyboard_key_waiting();
bool keyboard_scripted();

// The next queued code; ESC once stdin has ended and nothing is queued.
int keyboard_take();
