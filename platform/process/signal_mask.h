// Signals held off in the calling thread for as long as a scope lasts, while
// globals that a signal handler reads are changed; the thread's mask before
// is put back at the end of the scope.
#pragma once

#include <pthread.h>

#include <csignal>
#include <span>

class scoped_signal_mask {
 public:
  // Blocks `signals`.
  explicit scoped_signal_mask(std::span<const int> signals) noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  // Blocks every signal that can be blocked.
  static scoped_signal_mask all() noexcept { return scoped_signal_mask(); }

  ~scoped_signal_mask() noexcept { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  scoped_signal_mask(const scoped_signal_mask&) = delete;
  scoped_signal_mask& operator=(const scoped_signal_mask&) = delete;

 private:
  scoped_signal_mask() noexcept {
    sigset_t set;
    sigfillset(&set);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }

  sigset_t old_{};
};
