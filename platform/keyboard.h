// The keyboard behind kbhit/getch: a queue of PC key codes (a character code,
// or 0 followed by a scan code for an extended key) filled from the terminal's
// raw bytes by the key decoder, or by a script in tests and demos.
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

// The file descriptor the idle wait should poll for key bytes; -1 when the
// keyboard is scripted or there is no terminal input to read.
int keyboard_fd();

// The longest the idle wait may sleep before keyboard_service must run again
// (the lone-ESC timer is pending), in milliseconds; -1 for no limit.
int keyboard_wait_ms();

// Reads and decodes whatever the terminal has sent without blocking, runs the
// lone-ESC timer and brings the real terminal up to date with the screen. The
// main loop calls it through kbhit once a pass, getch after each wait.
void keyboard_service();
