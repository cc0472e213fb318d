/*
 * Splits a client's byte stream into lines and queues replies for a socket that may take only part
 * of them. Partial input and unsent output persist between calls, so reading and flushing resume
 * where they stopped. End of stream or a hard error closes the descriptor, after which these
 * methods do nothing.
 */
#include "platform/control/control_client.h"

#include <sys/socket.h>

#include <cerrno>

void control_client::read(std::vector<std::string>& lines, int* too_long) {
  char bytes[16384];
  // A bounded amount per service, so a client that writes without end
  // cannot hold the main loop.
  for (int reads = 0; reads < 8 && open(); ++reads) {
    const ssize_t n = ::recv(fd_.get(), bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = bytes[i];
      if (c == '\n') {
        if (!skipping_) lines.push_back(std::move(in_));
        in_.clear();
        skipping_ = false;
        continue;
      }
      if (skipping_) continue;
      // A line of exactly kMaxLine bytes passes; one more byte discards it and counts it once.
      if (in_.size() >= kMaxLine) {
        in_.clear();
        skipping_ = true;
        ++*too_long;
        continue;
      }
      in_ += c;
    }
  }
}

void control_client::send(const std::string& line) {
  if (!open()) return;
  // Only unsent bytes count, plus the line end.
  if (out_.size() - out_at_ + line.size() + 1 > kMaxPending) {
    close();
    return;
  }
  out_ += line;
  out_ += '\n';
  flush();
}

void control_client::flush() {
  while (open() && out_at_ < out_.size()) {
    const ssize_t n = ::send(fd_.get(), out_.data() + out_at_, out_.size() - out_at_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      close();
      return;
    }
    out_at_ += static_cast<std::size_t>(n);
  }
  if (out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
  } else if (out_at_ > kMaxPending / 2) {
    // Sent bytes are dropped in bulk, since erasing after each partial write would keep moving the
    // remainder.
    out_.erase(0, out_at_);
    out_at_ = 0;
  }
}
