// RTS or DTR through the modem-control ioctls.
#include "platform/station/ptt_serial.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/station/line_guard.h"
#include "platform/station/serial_device.h"

namespace {

class ptt_serial final : public ptt_output {
 public:
  ptt_serial(serial_device device, ptt_serial_line line)
      : device_(std::move(device)),
        fd_(device_.fd()),
        bit_(line == ptt_serial_line::rts ? TIOCM_RTS : TIOCM_DTR) {
    slot_ = line_guard_add(line_guard_phase::release_ptt, &release, this);
  }
  ~ptt_serial() override {
    // Removed before the release, so a later signal can't call into an object being destroyed.
    // `device_` outlives this body, so the release still has its descriptor.
    line_guard_remove(slot_);
    release(this);
  }
  ptt_serial(const ptt_serial&) = delete;
  ptt_serial& operator=(const ptt_serial&) = delete;

  bool set(bool keyed) override {
    if (!modem_lines_) return true;
    // TIOCMBIS and TIOCMBIC change just the bits in this mask, so the other modem line keeps its
    // level.
    int bits = bit_;
    if (::ioctl(fd_, keyed ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // A terminal without modem lines, such as a pseudo-terminal, answers this way. That is no
    // fault: the flag is cleared for good, and later calls succeed without touching the device.
    if (errno == ENOTTY || errno == EINVAL) {
      modem_lines_ = false;
      return true;
    }
    fault_ = "PTT line " + device_.path() + ": " + std::strerror(errno);
    return false;
  }
  const std::string& fault() const override { return fault_; }

 private:
  // Async-signal-safe.
  static void release(void* self) {
    // Doesn't look at `modem_lines_`: where there are no such lines the ioctl just fails, and its
    // result is ignored.
    const auto* p = static_cast<const ptt_serial*>(self);
    int bits = p->bit_;
    (void)::ioctl(p->fd_, TIOCMBIC, &bits);
  }

  // Must stay declared before `fd_`: members are initialised in declaration order, and `fd_` is
  // read from the device already moved in here.
  serial_device device_;
  int fd_;
  int bit_;
  bool modem_lines_ = true;
  int slot_ = -1;
  std::string fault_;
};

}  // namespace

std::unique_ptr<ptt_output> ptt_serial_open(const std::string& path, ptt_serial_line line,
                                            std::string* error) {
  auto device = serial_device::open(path, TIOCM_RTS | TIOCM_DTR, error);
  if (!device) return nullptr;
  // Anything else (/dev/null, a FIFO, a file) would take every level and key
  // nothing. A pseudo-terminal is a terminal: it passes.
  if (::isatty(device->fd()) == 0) {
    *error = "Can't use " + path +
             " as the PTT line: it is not a serial line (PTTLINE= names the serial device "
             "whose RTS or DTR keys the radio, such as /dev/ttyUSB0)";
    return nullptr;
  }
  return std::make_unique<ptt_serial>(std::move(*device), line);
}
