// The lock file, flock, TIOCEXCL, the search of /proc for a device's
// holders, and the messages for the faults users meet first.
#include "platform/station/serial_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

std::string& lock_dir() {
  static std::string dir = "/var/lock";
  return dir;
}

std::string real_path(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::canonical(path, ec);
  return ec ? path : p.string();
}

std::string program_name(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "unknown program" : name;
}

std::string describe(long pid) {
  return "PID " + std::to_string(pid) + " (" + program_name(pid) + ")";
}

// Never kill() with 0 or less: those name process groups, or every process.
bool process_alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<pid_t> lock_file_pid(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // Anything longer than a few bytes is neither form: no need to read it all.
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return serial_device_lock_pid(text);
}

// Takes the UUCP lock: "" and true when the directory is not writable (no
// lock file then), the file's path and true when taken, false and *error
// when another live process holds it.
bool take_lock_file(const std::string& device, std::string* file, std::string* error) {
  file->clear();
  if (lock_dir().empty() || ::access(lock_dir().c_str(), W_OK) != 0) return true;
  const std::string path = lock_dir() + "/" + serial_device_lock_name(device);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      const bool ok = ::write(fd, text, static_cast<std::size_t>(n)) == n;
      ::close(fd);
      if (!ok) {
        ::unlink(path.c_str());
        return true;  // a lock we could not write is no lock; flock still guards
      }
      *file = path;
      return true;
    }
    if (errno != EEXIST) return true;
    const std::optional<pid_t> pid = lock_file_pid(path);
    if (pid && *pid == ::getpid()) {
      *error = "Serial line " + device + " is named twice: this program has it open already";
      return false;
    }
    if (pid && process_alive(*pid)) {
      *error =
          "Serial line " + device + " is in use by " + describe(*pid) + " (lock file " + path + ")";
      return false;
    }
    ::unlink(path.c_str());  // stale (its process is gone) or not a lock at all
  }
  return true;
}

std::string by_id_listing() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", ec))
    names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  if (names.empty()) return "No serial device is plugged in (/dev/serial/by-id is empty).";
  std::string text = "Serial devices plugged in now:";
  for (const auto& n : names) text += "\n  " + n;
  return text;
}

}  // namespace

std::optional<pid_t> serial_device_lock_pid(std::string_view bytes) {
  // ASCII: the decimal PID, padded with spaces, and white space after it.
  std::string_view text = bytes;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
    text.remove_suffix(1);
  pid_t pid = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size())
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
  // Binary: the PID as the machine's int, exactly its size.
  if (bytes.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, bytes.data(), sizeof binary);
    if (binary > 0) return static_cast<pid_t>(binary);
  }
  return std::nullopt;
}

std::string serial_device_set_lock_dir(const std::string& dir) {
  return std::exchange(lock_dir(), dir);
}

std::string serial_device_lock_name(const std::string& path) {
  std::string name = real_path(path);
  if (name.starts_with("/dev/")) name.erase(0, 5);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

std::string serial_device_holders(const std::string& path) {
  const std::string target = real_path(path);
  std::string holders;
  DIR* proc = ::opendir("/proc");
  if (!proc) return holders;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      char link[4096];
      const std::string entry = fd_dir + "/" + f->d_name;
      const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
      if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) holds = true;
    }
    ::closedir(fds);
    if (holds) holders += (holders.empty() ? "" : ", ") + describe(pid);
  }
  ::closedir(proc);
  return holders;
}

std::string serial_device_open_message(const std::string& path, int err) {
  const std::string head = "Can't open serial line " + path + ": ";
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return head + "no such device. " + by_id_listing();
    case EACCES:
    case EPERM:
      return head +
             "no permission. Add yourself to the dialout group "
             "(sudo adduser $USER dialout), then log out and in again.";
    case EBUSY: {
      const std::string who = serial_device_holders(path);
      return head + "busy" + (who.empty() ? "" : ", held by " + who) +
             ". ModemManager or brltty often take a new USB serial device: stop them or "
             "tell them to leave it alone.";
    }
    default:
      return head + std::strerror(err);
  }
}

std::optional<serial_device> serial_device::open(const std::string& path, int release,
                                                 std::string* error) {
  // Look before locking, so that a missing device is told as such.
  if (::access(path.c_str(), F_OK) != 0) {
    *error = serial_device_open_message(path, errno);
    return std::nullopt;
  }
  std::string lock_file;
  if (!take_lock_file(path, &lock_file, error)) return std::nullopt;
  const auto drop_lock = [&] {
    if (!lock_file.empty()) ::unlink(lock_file.c_str());
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = serial_device_open_message(path, errno);
    drop_lock();
    return std::nullopt;
  }
  // A pseudo-terminal has no modem-control lines (ENOTTY): nothing to drop.
  if (release != 0) (void)::ioctl(fd, TIOCMBIC, &release);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string who = serial_device_holders(path);
    *error = "Serial line " + path + " is in use" + (who.empty() ? "" : " by " + who);
    ::close(fd);
    drop_lock();
    return std::nullopt;
  }
  // Other opens fail with EBUSY from now on (except a privileged one's).
  // Not every device takes it; that is no reason to refuse the device.
  (void)::ioctl(fd, TIOCEXCL);
  return serial_device(fd, path, lock_file);
}

serial_device::~serial_device() {
  close();
}

serial_device::serial_device(serial_device&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      lock_file_(std::exchange(other.lock_file_, {})) {}

serial_device& serial_device::operator=(serial_device&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    lock_file_ = std::exchange(other.lock_file_, {});
  }
  return *this;
}

void serial_device::close() noexcept {
  if (fd_ >= 0) {
    (void)::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  fd_ = -1;
  if (!lock_file_.empty()) ::unlink(lock_file_.c_str());
  lock_file_.clear();
}
