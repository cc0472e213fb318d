// The listening Unix-domain socket: made with mode 0600 (no moment with
// wider rights), removed when it closes and at every way out of the process
// (exit, the handled signals), and never stolen from a terminal that still
// listens on the same path.
#pragma once

#include <string>

#include "operating/unique_fd.h"

class control_listener {
 public:
  // Binds and listens at `path`. On failure fd() is -1 and error() says why.
  explicit control_listener(std::string path);
  ~control_listener() noexcept;
  control_listener(const control_listener&) = delete;
  control_listener& operator=(const control_listener&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // Accepts one waiting connection from this user: its descriptor
  // (non-blocking), or -1 when none waits. Another user's is closed at once.
  int accept_own();

 private:
  std::string path_;
  unique_fd fd_;
  std::string error_;
  int guard_slot_ = -1;
};
