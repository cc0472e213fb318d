// RTS through the modem-control ioctls.
#include "dsk/lines/ptt_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace dsk {

// Owns a device's descriptor and switches its RTS. The line is dropped on opening, and again
// before the descriptor is closed by destruction or replaced by a move. A failed switch leaves its
// message in fault_, which the constructor throws.
ptt_line::ptt_line(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("PTT line " + path + ": " + std::strerror(errno));
  if (!set(false)) {
    // No destructor runs after a throwing constructor, so the descriptor is closed here.
    const std::string why = fault_;
    close();
    throw std::runtime_error(why);
  }
}

ptt_line::~ptt_line() {
  if (fd_ >= 0) set(false);
  close();
}

// The source keeps -1, so its destructor neither drops RTS nor closes the descriptor.
ptt_line::ptt_line(ptt_line&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      has_modem_lines_(other.has_modem_lines_),
      path_(std::move(other.path_)),
      fault_(std::move(other.fault_)) {}

ptt_line& ptt_line::operator=(ptt_line&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) set(false);
    close();
    fd_ = std::exchange(other.fd_, -1);
    has_modem_lines_ = other.has_modem_lines_;
    path_ = std::move(other.path_);
    fault_ = std::move(other.fault_);
  }
  return *this;
}

bool ptt_line::set(bool asserted) {
  if (fd_ < 0 || !has_modem_lines_) return true;
  int bits = TIOCM_RTS;
  if (::ioctl(fd_, asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  // A device without modem lines, such as a pty, counts as success, and later calls return at
  // once.
  if (errno == ENOTTY || errno == EINVAL) {
    has_modem_lines_ = false;
    return true;
  }
  fault_ = "PTT line " + path_ + ": " + std::strerror(errno);
  return false;
}

void ptt_line::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace dsk
