// The exit and signal handlers that restore the terminal, the key mode of
// stdin and the capture of standard output.
//
// What a signal handler needs is kept in plain globals written before the
// handlers can see them, and the handler only calls async-signal-safe
// functions (write, read, lseek, dup2, close, tcsetattr, raise).
#include "platform/process/terminal_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/process/signal_mask.h"
#include "platform/process/terminal_modes.h"

namespace {

// The signals that end a process, and those of a crash: whichever ends it,
// the transmitter is released and the terminal given back first.
constexpr int kHandledSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                   SIGSEGV, SIGBUS,  SIGFPE, SIGILL};

// The modes stdin had at first use; their owner restores them at the very
// end, and the plain copy serves the signal handler.
std::optional<terminal_modes> original_modes;
termios original_copy{};
volatile sig_atomic_t have_original = 0;
volatile sig_atomic_t in_key_mode = 0;
bool installed = false;

char screen_restore[256];
volatile sig_atomic_t screen_restore_length = 0;
volatile sig_atomic_t screen_restore_fd = -1;

volatile sig_atomic_t capture_fd = -1;
volatile sig_atomic_t saved_stdout_fd = -1;
// Descriptor 2 while it too goes to the capture (it was the terminal).
volatile sig_atomic_t saved_stderr_fd = -1;

void (*exit_hook)() = nullptr;
void (*volatile release_hook)() = nullptr;

void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Descriptors 1 and 2 back, and the captured bytes written to 1.
// Signal-safe.
void release_stdout_raw() {
  const int capture = capture_fd;
  const int saved = saved_stdout_fd;
  const int saved_err = saved_stderr_fd;
  if (capture < 0) return;
  capture_fd = -1;
  saved_stdout_fd = -1;
  saved_stderr_fd = -1;
  dup2(saved, STDOUT_FILENO);
  close(saved);
  if (saved_err >= 0) {
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
  }
  if (lseek(capture, 0, SEEK_SET) == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(capture, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(STDOUT_FILENO, buffer, static_cast<std::size_t>(n));
    }
  }
  close(capture);
}

void on_signal(int sig) {
  const int saved_errno = errno;
  if (release_hook != nullptr) release_hook();
  if (screen_restore_length > 0) {
    write_all(screen_restore_fd, screen_restore, static_cast<std::size_t>(screen_restore_length));
  }
  if (have_original) tcsetattr(STDIN_FILENO, TCSANOW, &original_copy);
  release_stdout_raw();
  // The handler was reset to the default on entry (SA_RESETHAND) and the
  // signal is blocked until we return, so the process ends right after.
  raise(sig);
  errno = saved_errno;
}

void restore_at_exit() {
  if (release_hook != nullptr) release_hook();
  if (exit_hook != nullptr) exit_hook();
  terminal_key_mode_leave();
  terminal_release_stdout();
}

}  // namespace

bool terminal_guard_install() {
  if (!installed) {
    installed = true;
    original_modes = terminal_modes::save(STDIN_FILENO);
    if (original_modes) {
      original_copy = original_modes->saved();
      have_original = 1;
    }
    std::atexit(restore_at_exit);
    for (int sig : kHandledSignals) {
      struct sigaction current {};
      // A signal someone ignores (nohup) or handles already stays theirs.
      if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_signal;
      sigemptyset(&action.sa_mask);
      for (int other : kHandledSignals) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESETHAND;
      sigaction(sig, &action, nullptr);
    }
  }
  return have_original != 0;
}

void terminal_key_mode_enter() {
  if (!terminal_guard_install() || in_key_mode) return;
  // Built on the modes in force, which are the shell's, or those ncurses set
  // for its output (it must know whether a line feed also returns).
  termios current{};
  if (tcgetattr(STDIN_FILENO, &current) != 0) return;
  const termios key = terminal_key_mode(current);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &key) == 0) in_key_mode = 1;
}

void terminal_key_mode_leave() {
  if (!in_key_mode) return;
  in_key_mode = 0;
  original_modes->restore();
}

bool terminal_in_key_mode() {
  return in_key_mode != 0;
}

terminal_key_scope::terminal_key_scope() {
  if (terminal_in_key_mode()) return;
  terminal_key_mode_enter();
  entered_ = terminal_in_key_mode();
}

terminal_key_scope::~terminal_key_scope() noexcept {
  if (entered_) terminal_key_mode_leave();
}

void terminal_guard_set_screen_restore(int fd, const char* bytes, std::size_t length) {
  terminal_guard_install();
  const scoped_signal_mask block(kHandledSignals);
  if (length > sizeof screen_restore) length = sizeof screen_restore;
  if (length > 0) std::memcpy(screen_restore, bytes, length);
  screen_restore_fd = fd;
  screen_restore_length = static_cast<sig_atomic_t>(length);
}

void terminal_guard_set_exit_hook(void (*hook)()) {
  terminal_guard_install();
  exit_hook = hook;
}

void terminal_guard_set_release_hook(void (*hook)()) {
  terminal_guard_install();
  const scoped_signal_mask block(kHandledSignals);
  release_hook = hook;
}

void terminal_capture_stdout() {
  terminal_guard_install();
  if (capture_fd >= 0) return;
  std::fflush(stdout);
  const int capture = memfd_create("tolaven-stdout", MFD_CLOEXEC);
  if (capture < 0) return;  // then output simply goes to the terminal
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) {
    close(capture);
    return;
  }
  // A message on standard error while the screen is up (the software DSK
  // reporting a sound card that stopped) would scribble over the screen;
  // it goes to the capture too and is shown after the screen is given back.
  const int saved_err = isatty(STDERR_FILENO) ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
  const scoped_signal_mask block(kHandledSignals);
  dup2(capture, STDOUT_FILENO);
  if (saved_err >= 0) dup2(capture, STDERR_FILENO);
  saved_stdout_fd = saved;
  saved_stderr_fd = saved_err;
  capture_fd = capture;
}

void terminal_release_stdout() {
  if (capture_fd < 0) return;
  std::fflush(stdout);
  const scoped_signal_mask block(kHandledSignals);
  release_stdout_raw();
}
