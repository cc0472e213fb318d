// Opening a serial device the way the other serial programs on the machine
// do: a UUCP lock file (LCK..name holding the PID) in the lock directory
// where it is writable, a stale one removed; then flock and TIOCEXCL on the
// descriptor in any case. A device that cannot be had gives a message that
// names the usual cause and its fix: no permission (the dialout group), busy
// (who holds it, by PID and program name), no such device (what is plugged
// in under /dev/serial/by-id). The descriptor is non-blocking.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

class serial_device {
 public:
  // Opens and locks `path`; on failure returns nothing and sets *error.
  // Linux raises DTR and RTS when it opens a serial device: the modem-control
  // bits in `release` (TIOCM_RTS, TIOCM_DTR) are cleared right after the
  // open, before anything else, so a radio keyed by them drops at once.
  static std::optional<serial_device> open(const std::string& path, int release,
                                           std::string* error);

  ~serial_device();
  serial_device(serial_device&& other) noexcept;
  serial_device& operator=(serial_device&& other) noexcept;
  serial_device(const serial_device&) = delete;
  serial_device& operator=(const serial_device&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  serial_device(int fd, std::string path, std::string lock_file)
      : fd_(fd), path_(std::move(path)), lock_file_(std::move(lock_file)) {}
  void close() noexcept;

  int fd_ = -1;
  std::string path_;
  std::string lock_file_;  // empty when no lock file was written
};

// The directory of the UUCP lock files, /var/lock unless a test names
// another ("" for none: no lock files); returns the one in use before.
std::string serial_device_set_lock_dir(const std::string& dir);

// The lock file's name for a device: LCK.. and the device's path below /dev
// with '/' as '_' (LCK..ttyUSB0, LCK..pts_3), after following symlinks.
std::string serial_device_lock_name(const std::string& path);

// The PID in a lock file's bytes, in either form Linux programs write: ASCII
// decimal (padded with spaces, a line end after it) or the binary 4-byte int.
// Nothing for what is neither, and for a PID that is 0 or less.
std::optional<pid_t> serial_device_lock_pid(std::string_view bytes);

// "PID n (program)" for every other process that has `path` open, joined by
// ", "; empty when none is found.
std::string serial_device_holders(const std::string& path);

// The message for a failed open of `path` with `err` (an errno value).
std::string serial_device_open_message(const std::string& path, int err);
