// The serial device and pseudo-terminal port: raw modes, modem-line sampling
// and byte I/O with poll(2).
#include "dsk/lines/port_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dsk/lines/port_fd_speed.h"

namespace dsk {

namespace {

// How often the modem-control lines are read while waiting for a byte: well
// inside the host's 50 ms reset pulse.
constexpr int kLinePollMs = 5;
// How long a byte may wait for room on a device before it is dropped.
constexpr int kWriteWaitMs = 50;

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void make_raw(int fd, const std::string& what) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) fail(what, errno);
  cfmakeraw(&modes);
  modes.c_cflag |= CLOCAL | CREAD;
  modes.c_cflag &= ~(CRTSCTS | HUPCL);
  modes.c_iflag &= ~(IXON | IXOFF | IXANY);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &modes) != 0) fail(what, errno);
}

}  // namespace

fd_handle& fd_handle::operator=(fd_handle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

fd_handle::~fd_handle() {
  if (fd_ >= 0) ::close(fd_);
}

struct port_fd::saved_modes {
  termios modes;
};

port_fd::port_fd(port_fd&&) noexcept = default;
port_fd& port_fd::operator=(port_fd&&) noexcept = default;

port_fd::~port_fd() {
  if (saved_ && fd_.get() >= 0) tcsetattr(fd_.get(), TCSANOW, &saved_->modes);
}

port_fd port_fd::open_device(const std::string& path, bool use_modem_lines) {
  port_fd port;
  port.path_ = path;
  // Locked as the other serial programs lock it; the board's own lines go
  // to the host, not to a radio, so none is released at the open.
  std::string error;
  port.lock_ = serial_device::open(path, 0, &error);
  if (!port.lock_) throw std::runtime_error(error);
  port.fd_ = fd_handle(::fcntl(port.lock_->fd(), F_DUPFD_CLOEXEC, 0));
  if (port.fd_.get() < 0) fail(path, errno);
  if (!isatty(port.fd_.get())) throw std::runtime_error(path + ": not a serial device");
  auto saved = std::make_unique<saved_modes>();
  if (tcgetattr(port.fd_.get(), &saved->modes) != 0) fail(path, errno);
  port.saved_ = std::move(saved);
  make_raw(port.fd_.get(), path);
  tcflush(port.fd_.get(), TCIOFLUSH);

  int bits = 0;
  if (use_modem_lines && ioctl(port.fd_.get(), TIOCMGET, &bits) == 0) {
    port.modem_lines_ = true;
    port.sample_lines();
    port.dtr_ = port.sampled_dtr_;
    port.rts_ = port.sampled_rts_;
  }
  return port;
}

port_fd port_fd::open_pty() {
  port_fd port;
  port.fd_ = fd_handle(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (port.fd_.get() < 0) fail("pseudo-terminal", errno);
  const int master = port.fd_.get();
  if (grantpt(master) != 0 || unlockpt(master) != 0) fail("pseudo-terminal", errno);
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) fail("pseudo-terminal", errno);
  port.path_ = name;
  port.slave_ = fd_handle(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (port.slave_.get() < 0) fail(port.path_, errno);
  // Raw on both sides before a terminal comes: a cooked slave would echo the
  // board's bytes back to it.
  make_raw(port.slave_.get(), port.path_);
  make_raw(master, "pseudo-terminal");
  const int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) fail("pseudo-terminal", errno);
  return port;
}

bool port_fd::sample_lines() {
  int bits = 0;
  if (ioctl(fd_.get(), TIOCMGET, &bits) != 0) return false;
  sampled_dtr_ = (bits & (TIOCM_DSR | TIOCM_CD)) != 0;
  sampled_rts_ = (bits & TIOCM_CTS) != 0;
  return sampled_dtr_ != dtr_ || sampled_rts_ != rts_;
}

int port_fd::read_byte(int timeout_ms) {
  int left = std::max(timeout_ms, 0);
  for (;;) {
    if (modem_lines_ && sample_lines()) {
      dtr_ = sampled_dtr_;
      rts_ = sampled_rts_;
      return kLineChanged;
    }
    if (in_next_ < in_end_) return in_[in_next_++];

    const int slice = modem_lines_ ? std::min(left, kLinePollMs) : left;
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = poll(&p, 1, slice);
    if (ready < 0) {
      if (errno == EINTR) return kTimeout;
      fail(path_, errno);
    }
    if (ready > 0) {
      const ssize_t got = ::read(fd_.get(), in_, sizeof in_);
      if (got > 0) {
        in_next_ = 0;
        in_end_ = static_cast<int>(got);
        continue;
      }
      if (got == 0) throw std::runtime_error(path_ + ": the line was closed");
      if (errno != EAGAIN && errno != EINTR) fail(path_, errno);
    }
    left -= slice;
    if (left <= 0) return kTimeout;
  }
}

void port_fd::write_byte(std::uint8_t byte) {
  bool flushed = false;
  for (;;) {
    const ssize_t put = ::write(fd_.get(), &byte, 1);
    if (put == 1) return;
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) fail(path_, errno);
    if (slave_.get() >= 0) {
      // A pty whose slave nobody reads: what waits there is stale, as a
      // UART's unread bytes would be overrun.
      if (flushed) return;
      tcflush(slave_.get(), TCIFLUSH);
      flushed = true;
      continue;
    }
    pollfd p{fd_.get(), POLLOUT, 0};
    if (poll(&p, 1, kWriteWaitMs) <= 0) return;  // nobody takes it: the byte is lost
  }
}

void port_fd::set_speed(double bits_per_second, int stop_bits) {
  const int error = port_fd_set_speed(fd_.get(), bits_per_second, stop_bits);
  if (error != 0) fail(path_ + ": line speed", error);
}

}  // namespace dsk
