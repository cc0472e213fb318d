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

#include "platform/station/line_guard.h"
#include "platform/station/serial_device.h"
#include "platform/uart/line_failure.h"

namespace {

constexpr int kWriteWaitMs = 2000;  // a device that takes no byte for this long has failed

std::string errno_text() {
  return std::strerror(errno);
}

class serial_line : public line_backend {
 public:
  serial_line(serial_device device, const termios2& saved, bool rts_inverted)
      : device_(std::move(device)),
        fd_(device_.fd()),
        path_(device_.path()),
        saved_(saved),
        rts_inverted_(rts_inverted) {
    release_slot_ = line_guard_add(line_guard_phase::release_ptt, &release_rts, this);
    restore_slot_ = line_guard_add(line_guard_phase::restore_line, &restore, this);
  }

  ~serial_line() override {
    line_guard_remove(release_slot_);
    line_guard_remove(restore_slot_);
    release_rts(this);
    restore(this);
  }
  serial_line(const serial_line&) = delete;
  serial_line& operator=(const serial_line&) = delete;

  void set_format(double bits_per_second, int stop_bits) override {
    termios2 tio = saved_;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // HUPCL: should the process end without a word (SIGKILL), the kernel
    // drops DTR and RTS as it closes the device, which releases PTT.
    tio.c_cflag = CS8 | CREAD | CLOCAL | HUPCL | BOTHER | (BOTHER << IBSHIFT);
    if (stop_bits == 2) tio.c_cflag |= CSTOPB;
    const auto rate = static_cast<speed_t>(std::lround(bits_per_second));
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    // With VMIN 1 a non-blocking read tells "nothing yet" (EAGAIN) from a
    // line that has gone away (0).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &tio) != 0)
      line_fail("Can't set serial line " + path_ + " to " + std::to_string(rate) +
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
      line_fail("Can't read the modem lines of " + path_ + ": " + errno_text());
    }
    bits = dtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    if (ioctl(fd_, TIOCMSET, &bits) != 0)
      line_fail("Can't set the modem lines of " + path_ + ": " + errno_text());
  }

  void send(std::uint8_t byte, double /*now*/) override {
    for (;;) {
      const ssize_t n = ::write(fd_, &byte, 1);
      if (n == 1) return;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && wait_writable()) continue;
      // The far end gone shows to a write as to a read: told the same way.
      if (n < 0 && lost(errno))
        line_fail("Serial line " + path_ + " was lost (unplugged?): " + errno_text());
      line_fail("Write to serial line " + path_ + " failed: " + errno_text());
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
  // A USB adapter pulled out, or the far end of a pty closed.
  static bool lost(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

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
      if (n == 0) line_fail("Serial line " + path_ + " was hung up");
      if (errno == EAGAIN) return;
      if (errno == EINTR) continue;
      if (lost(errno))
        line_fail("Serial line " + path_ + " was lost (unplugged?): " + errno_text());
      line_fail("Read from serial line " + path_ + " failed: " + errno_text());
    }
  }

  // Async-signal-safe: ioctls on members that never change after the open.
  static void release_rts(void* self) {
    const auto* line = static_cast<const serial_line*>(self);
    int bits = TIOCM_RTS;
    (void)ioctl(line->fd_, line->rts_inverted_ ? TIOCMBIS : TIOCMBIC, &bits);
  }
  static void restore(void* self) {
    const auto* line = static_cast<const serial_line*>(self);
    (void)ioctl(line->fd_, TCSETS2, &line->saved_);
  }

  serial_device device_;
  int fd_;
  std::string path_;
  termios2 saved_;
  bool rts_inverted_;
  int release_slot_ = -1;
  int restore_slot_ = -1;
  bool modem_lines_ = true;
  std::deque<line_byte> incoming_;
};

}  // namespace

std::shared_ptr<line_backend> serial_line_open(const std::string& path, bool rts_inverted,
                                               std::string* error) {
  auto device = serial_device::open(path, rts_inverted ? 0 : TIOCM_RTS, error);
  if (!device) return nullptr;
  termios2 saved{};
  if (ioctl(device->fd(), TCGETS2, &saved) != 0) {
    *error = "Can't use " + path + " as a serial line: " + errno_text();
    return nullptr;
  }
  return std::make_shared<serial_line>(std::move(*device), saved, rts_inverted);
}
