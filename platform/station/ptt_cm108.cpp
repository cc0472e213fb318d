// The HID output report written with write(2), which is also what the
// signal path uses.
#include "platform/station/ptt_cm108.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/station/line_guard.h"

namespace {

using report = std::array<std::uint8_t, 5>;

constexpr char kNotHidraw[] =
    "it is not a hidraw device (CM108: names the sound interface's /dev/hidrawN)";

// `gpio` must be 1 to 8 so that the shifted bit fits the byte. GPIO 3 gives 1 << 2 = 0x04: keyed
// is 00 00 04 04 00, released 00 00 00 04 00. The direction bit stays set in both, so a release
// drives the pin low instead of letting it float.
report make_report(int gpio, bool keyed) {
  const auto pin = static_cast<std::uint8_t>(1u << (gpio - 1));
  return {0x00, 0x00, keyed ? pin : std::uint8_t{0}, pin, 0x00};
}

class ptt_cm108 final : public ptt_output {
 public:
  ptt_cm108(int fd, std::string path, int gpio)
      : fd_(fd),
        path_(std::move(path)),
        keyed_(make_report(gpio, true)),
        released_(make_report(gpio, false)) {
    // Registered last: a signal may call release() from here on, and it needs `fd_` and
    // `released_` already in place.
    slot_ = line_guard_add(line_guard_phase::release_ptt, &release, this);
  }
  ~ptt_cm108() override {
    // The entry goes first, so no later signal reaches a dying object; the pin is then released
    // while the descriptor is still open.
    line_guard_remove(slot_);
    release(this);
    ::close(fd_);
  }
  ptt_cm108(const ptt_cm108&) = delete;
  ptt_cm108& operator=(const ptt_cm108&) = delete;

  bool set(bool keyed) override {
    const report& r = keyed ? keyed_ : released_;
    // Only a write of all five bytes counts as taken.
    if (::write(fd_, r.data(), r.size()) == static_cast<ssize_t>(r.size())) return true;
    fault_ = "PTT " + path_ + ": " + std::strerror(errno);
    return false;
  }
  const std::string& fault() const override { return fault_; }

 private:
  static void release(void* self) {  // async-signal-safe
    // The report was built in the constructor, so a handler has nothing to do but write it.
    const auto* p = static_cast<const ptt_cm108*>(self);
    (void)!::write(p->fd_, p->released_.data(), p->released_.size());
  }

  int fd_;
  std::string path_;
  report keyed_;
  report released_;
  int slot_ = -1;
  std::string fault_;
};

bool is_hidraw(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  // The kernel names each character device's class under /sys/dev/char.
  const std::string sys = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                          std::to_string(minor(st.st_rdev)) + "/subsystem";
  // readlink() adds no terminating zero, so the string below is built from the returned length.
  char link[4096];
  const ssize_t n = ::readlink(sys.c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  const std::string target(link, static_cast<std::size_t>(n));
  return target.ends_with("/hidraw");
}

}  // namespace

bool ptt_cm108_check(const std::string& path, std::string* error) {
  struct stat st {};
  // A path that stat() can't read passes here; the open reports it with its own reason.
  if (::stat(path.c_str(), &st) != 0 || is_hidraw(st)) return true;
  *error = "Can't use " + path + " as the PTT device: " + kNotHidraw;
  return false;
}

bool ptt_cm108_parse(const std::string& value, std::string* path, int* gpio) {
  *gpio = kCm108DefaultGpio;
  *path = value;
  // "/dev/hidraw0:4" gives that path and GPIO 4; without a colon the default pin stands. The part
  // after the last colon must be a single digit, so ":10" and a bare trailing ":" fail.
  const auto colon = value.rfind(':');
  if (colon == std::string::npos) return !path->empty();
  const std::string pin = value.substr(colon + 1);
  *path = value.substr(0, colon);
  if (pin.size() != 1 || pin[0] < '1' || pin[0] > '8') return false;
  *gpio = pin[0] - '0';
  return !path->empty();
}

std::unique_ptr<ptt_output> ptt_cm108_open(const std::string& path, int gpio, std::string* error) {
  // Non-blocking, so that a FIFO with no reader cannot hold up the start.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  // Checks the opened descriptor, not the path, so what is tested is what gets written. A FIFO
  // that has a reader opens and is refused here; one without fails the open and is reported below.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode)))) {
    ::close(fd);
    *error = "Can't use " + path + " as the PTT device: " + kNotHidraw;
    return nullptr;
  }
  if (fd < 0) {
    // Saved before the string work below, which may change errno.
    const int err = errno;
    *error = "Can't open PTT device " + path + ": ";
    if (err == EACCES || err == EPERM)
      *error +=
          "no permission. A udev rule giving the plugdev group the hidraw device "
          "(KERNEL==\"hidraw*\", GROUP=\"plugdev\", MODE=\"0660\") and your membership "
          "of plugdev, then log out and in again, let you use it.";
    else if (err == ENOENT)
      *error += "no such device (is the sound interface plugged in?)";
    else
      *error += std::strerror(err);
    return nullptr;
  }
  auto out = std::make_unique<ptt_cm108>(fd, path, gpio);
  // `out` owns the descriptor by now, so a failure here closes it through the destructor.
  if (!out->set(false)) {
    *error = out->fault();
    return nullptr;
  }
  return out;
}
