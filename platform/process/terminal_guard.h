// Gives the terminal back however the process ends: exit with any code, or
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, or the signal of a crash (SIGABRT,
// SIGSEGV, SIGBUS, SIGFPE, SIGILL); a release hook runs first in every case. It keeps the modes
// stdin had before the first change, holds the key mode the keyboard reads in, keeps standard
// output away from a full-screen display, and runs the renderer's own
// restore at exit.
#pragma once

#include <cstddef>

// Saves stdin's modes (once) and installs the exit and signal handlers
// (once). Returns whether stdin is a terminal whose modes were saved.
bool terminal_guard_install();

// Puts stdin in key mode (terminal_key_mode of the modes in force) or back
// in the modes saved at first use. Both are harmless when stdin is not a
// terminal.
void terminal_key_mode_enter();
void terminal_key_mode_leave();
bool terminal_in_key_mode();

// Key mode for as long as it lives, unless key mode was on already.
class terminal_key_scope {
 public:
  terminal_key_scope();
  ~terminal_key_scope() noexcept;
  terminal_key_scope(const terminal_key_scope&) = delete;
  terminal_key_scope& operator=(const terminal_key_scope&) = delete;

 private:
  bool entered_ = false;
};

// Bytes that put the screen back (leave the alternate screen, show the
// cursor, plain attributes), written to `fd` if a signal ends the process
// while the renderer runs. Empty `bytes` forgets them.
void terminal_guard_set_screen_restore(int fd, const char* bytes, std::size_t length);

// Called first by the exit handler; the renderer ends itself there.
void terminal_guard_set_exit_hook(void (*hook)());

// Called before anything else, both by the exit handler and by the signal
// handler (so it must be async-signal-safe): the transmitter is released and
// the serial lines are put back before the screen.
void terminal_guard_set_release_hook(void (*hook)());

// While the renderer owns the terminal, descriptor 1 goes to a memory file
// so that nothing printed lands in the middle of the display; release puts
// descriptor 1 back and writes there what was printed meanwhile.
void terminal_capture_stdout();
void terminal_release_stdout();
