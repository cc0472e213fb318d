// One connection to the control socket: the bytes of a line being read, and
// the lines waiting to be written. A line longer than kMaxLine is refused
// (skipped to its end); a client whose unread output passes kMaxPending has
// stopped reading and is dropped, so no client can make the terminal wait.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "operating/unique_fd.h"

class control_client {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxPending = 1024 * 1024;

  explicit control_client(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  bool open() const { return fd_.get() >= 0; }
  bool wants_write() const { return !out_.empty(); }

  // Reads what the socket holds now. Complete lines go to `lines`; each line
  // found too long counts one in `*too_long` (its bytes are dropped).
  void read(std::vector<std::string>& lines, int* too_long);
  // Queues a line (a line end is added) and writes what the socket takes.
  void send(const std::string& line);
  // Writes what waits, as far as the socket takes it without waiting.
  void flush();
  void close() { fd_.reset(); }

  bool watching = false;     // events are sent to it
  bool signals = false;      // and the browser's signals once a second
  bool needs_state = false;  // a new watcher: tell it where things stand
  bool polled_out = false;   // its descriptor is in the epoll set for writing too

 private:
  unique_fd fd_;
  std::string in_;
  bool skipping_ = false;  // within a line that was too long
  std::string out_;
  std::size_t out_at_ = 0;
};
