// The termios serial line. It uses the kernel's arbitrary-rate interface
// (struct termios2 with BOTHER), whose header clashes with <termios.h>, so
// this file stays apart from everything that includes the latter.
#include "platform/uart/line_serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>

#include "platform/uart/port_map.h"

namespace {

constexpr int kWriteWaitMs = 2000;  // a device that takes no byte for this long has failed

std::string errno_text() {
  return std::strerror(errno);
}

class serial_line : public line_backend {
 public:
  serial_line(int fd, std::string path, const termios2& saved)
      : fd_(fd), path_(std::move(path)), saved_(saved) {}

  ~serial_line() override {
    ioctl(fd_, TCSETS2, &saved_);
    close(fd_);
  }
  serial_line(const serial_line&) = delete;
  serial_line& operator=(const serial_line&) = delete;

  void set_format(double bits_per_second, int stop_bits) override {
    termios2 tio = saved_;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    if (stop_bits == 2) tio.c_cflag |= CSTOPB;
    const auto rate = static_cast<speed_t>(std::lround(bits_per_second));
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    // With VMIN 1 a non-blocking read tells "nothing yet" (EAGAIN) from a
    // line that has gone away (0).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &tio) != 0)
      port_map_fail("Can't set serial line " + path_ + " to " + std::to_string(rate) +
                    " bit/s: " + errno_text());
  }

  void set_modem_control(bool dtr, bool rts) override {
    if (!modem_lines_) return;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
      // A pseudo-terminal has no modem-control lines: a line without DTR and RTS.
      if (errno == ENOTTY || errno == EINVAL) {
        modem_lines_ = false;
        return;
      }
      port_map_fail("Can't read the modem lines of " + path_ + ": " + errno_text());
    }
    bits = dtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    if (ioctl(fd_, TIOCMSET, &bits) != 0)
      port_map_fail("Can't set the modem lines of " + path_ + ": " + errno_text());
  }

  void send(std::uint8_t byte, double /*now*/) override {
    for (;;) {
      const ssize_t n = ::write(fd_, &byte, 1);
      if (n == 1) return;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && wait_writable()) continue;
      port_map_fail("Write to serial line " + path_ + " failed: " + errno_text());
    }
  }

  std::optional<line_byte> peek_receive(double now) override {
    if (incoming_.empty()) fill(now);
    if (incoming_.empty()) return std::nullopt;
    return incoming_.front();
  }

  void pop_receive() override {
    if (!incoming_.empty()) incoming_.pop_front();
  }

  int wakeup_fd() const override { return fd_; }

 private:
  // The kernel's output buffer is full: waits for room, false if none comes.
  bool wait_writable() {
    pollfd p{fd_, POLLOUT, 0};
    int ready = 0;
    do {
      ready = poll(&p, 1, kWriteWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (p.revents & POLLOUT)) return true;
    if (ready == 0) errno = ETIMEDOUT;
    if (ready > 0) errno = EIO;
    return false;
  }

  // Bytes are stamped with the time they were first seen; the UART model
  // spaces them out at the line rate.
  void fill(double now) {
    std::array<std::uint8_t, 256> buf{};
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) incoming_.push_back({buf[static_cast<size_t>(i)], now});
        return;
      }
      if (n == 0) port_map_fail("Serial line " + path_ + " was hung up");
      if (errno == EAGAIN) return;
      if (errno == EINTR) continue;
      port_map_fail("Read from serial line " + path_ + " failed: " + errno_text());
    }
  }

  int fd_;
  std::string path_;
  termios2 saved_;
  bool modem_lines_ = true;
  std::deque<line_byte> incoming_;
};

}  // namespace

std::shared_ptr<line_backend> serial_line_open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "Can't open serial line " + path + ": " + errno_text();
    return nullptr;
  }
  termios2 saved{};
  if (ioctl(fd, TCGETS2, &saved) != 0) {
    *error = "Can't use " + path + " as a serial line: " + errno_text();
    close(fd);
    return nullptr;
  }
  return std::make_shared<serial_line>(fd, path, saved);
}
