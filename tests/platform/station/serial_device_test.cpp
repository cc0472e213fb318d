// Serial device locking against pseudo-terminals reached through a long
// by-id-like symlink, with the lock files in a temporary directory: the lock
// file with the PID, who holds a device (lock file and flock), a stale lock
// taken over, the lock file's PID in its two forms, and the messages for the
// usual faults.
#include "platform/station/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// A pseudo-terminal and a symlink to its slave with the kind of name udev
// gives a USB serial adapter in /dev/serial/by-id.
class long_named_pty {
 public:
  explicit long_named_pty(const tolaven_test::temp_dir& dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
    link_ = dir.file("usb-FTDI_FT232R_USB_UART_A10K3QXZ-if00-port0");
    std::filesystem::create_symlink(slave_, link_);
  }
  ~long_named_pty() {
    if (master_ >= 0) ::close(master_);
  }
  long_named_pty(const long_named_pty&) = delete;
  long_named_pty& operator=(const long_named_pty&) = delete;

  const std::string& slave() const { return slave_; }
  const std::string& link() const { return link_; }

 private:
  int master_ = -1;
  std::string slave_;
  std::string link_;
};

// A child process that opens `path` and holds it until killed.
pid_t hold_in_child(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    std::string error;
    auto device = serial_device::open(path, 0, &error);
    const char ok = device ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = '0';
  (void)!::read(ready[0], &ok, 1);
  ::close(ready[0]);
  return ok == '1' ? pid : -1;
}

std::string lock_text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
  return text;
}

class lock_dir_scope {
 public:
  explicit lock_dir_scope(const std::string& dir) : previous_(serial_device_set_lock_dir(dir)) {}
  ~lock_dir_scope() { serial_device_set_lock_dir(previous_); }
  lock_dir_scope(const lock_dir_scope&) = delete;
  lock_dir_scope& operator=(const lock_dir_scope&) = delete;

 private:
  std::string previous_;
};

}  // namespace

TEST(SerialDevice, LocksAndSaysWhoHoldsIt) {
  tolaven_test::temp_dir dir("tolaven-lock");
  const lock_dir_scope locks(dir.path().string());
  long_named_pty pty(dir);
  ASSERT_FALSE(pty.slave().empty());
  ASSERT_GE(pty.link().size(), 60u);

  const std::string lock_name = serial_device_lock_name(pty.link());
  // "/dev/pts/N" is locked as "LCK..pts_N". Built in place: GCC 12 warns
  // falsely (-Wrestrict) at -O3 on replace() of a temporary.
  std::string expected_lock = pty.slave().substr(5);
  expected_lock[3] = '_';
  EXPECT_EQ(lock_name, "LCK.." + expected_lock);
  const std::string lock_file = dir.file(lock_name);

  std::string error;
  {
    auto device = serial_device::open(pty.link(), 0, &error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(dir.read(lock_name), lock_text(::getpid()));
    // The same device named twice (DSKLINE= and PTTLINE=, say).
    EXPECT_FALSE(serial_device::open(pty.slave(), 0, &error));
    EXPECT_NE(error.find("is named twice"), std::string::npos) << error;
    EXPECT_EQ(dir.read(lock_name), lock_text(::getpid())) << "the first one keeps its lock";
  }
  EXPECT_FALSE(std::filesystem::exists(lock_file)) << "the lock goes with the device";

  const pid_t holder = hold_in_child(pty.link());
  ASSERT_GT(holder, 0);
  const std::string who = "PID " + std::to_string(holder) + " (";

  // Held by its lock file, and, where no lock file can be written, by flock.
  EXPECT_FALSE(serial_device::open(pty.link(), 0, &error));
  EXPECT_NE(error.find("is in use by " + who), std::string::npos) << error;
  EXPECT_NE(error.find(lock_file), std::string::npos) << error;
  {
    const lock_dir_scope no_lock_files(dir.file("not-there"));
    EXPECT_FALSE(serial_device::open(pty.slave(), 0, &error));
    EXPECT_NE(error.find("is in use by " + who), std::string::npos) << error;
  }

  // A holder that died without cleaning up leaves a stale lock: taken over.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(dir.read(lock_name), lock_text(holder));
  auto device = serial_device::open(pty.link(), 0, &error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(dir.read(lock_name), lock_text(::getpid()));
}

TEST(SerialDevice, MessagesNameTheUsualCauseAndItsFix) {
  struct case_t {
    int err;
    const char* first;
    const char* second;
  };
  const case_t cases[] = {
      {ENOENT, "no such device. ", "/dev/serial/by-id"},
      {ENXIO, "no such device. ", "/dev/serial/by-id"},
      {EACCES, "no permission. ",
       "dialout group (sudo adduser $USER dialout), then log out and in"},
      {EBUSY, "busy", "ModemManager or brltty"},
      {EIO, "Input/output error", "Input/output error"},
  };
  const std::string path = "/dev/serial/by-id/usb-Prolific_PL2303_USB_Serial_Controller-if00-port0";
  for (const auto& c : cases) {
    const std::string m = serial_device_open_message(path, c.err);
    EXPECT_TRUE(m.starts_with("Can't open serial line " + path + ": ")) << m;
    EXPECT_NE(m.find(c.first), std::string::npos) << m;
    EXPECT_NE(m.find(c.second), std::string::npos) << m;
  }
  std::string error;
  EXPECT_FALSE(serial_device::open("/nonexistent/" + path, 0, &error));
  EXPECT_NE(error.find("no such device"), std::string::npos) << error;
}

TEST(SerialDevice, ReadsTheLockFilePidInBothFormsAndNothingElse) {
  const auto binary = [](std::int32_t pid) {
    std::string bytes(sizeof pid, '\0');
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
  };
  struct case_t {
    std::string bytes;
    std::optional<pid_t> pid;
  };
  const case_t cases[] = {
      {lock_text(12345), 12345},
      {"12345\n", 12345},
      {"12345", 12345},
      {binary(12345), 12345},  // "90\0\0" read as ASCII would be PID 90
      {binary(1), 1},
      {std::string(5000, '9'), std::nullopt},  // no LONG_MAX, no -1 for kill()
      {"99999999999\n", std::nullopt},
      {"         0\n", std::nullopt},  // kill(0) is the process group
      {"        -1\n", std::nullopt},  // kill(-1) is every process
      {binary(0), std::nullopt},
      {binary(-1), std::nullopt},
      {"12345 extra\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {std::string("12345\n\0", 7), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_device_lock_pid(c.bytes), c.pid) << c.bytes;
}

TEST(SerialDevice, ABinaryLockOfALiveProcessHoldsAndGarbageIsTakenOver) {
  tolaven_test::temp_dir dir("tolaven-lock-forms");
  const lock_dir_scope locks(dir.path().string());
  long_named_pty pty(dir);
  ASSERT_FALSE(pty.slave().empty());
  const std::string lock_name = serial_device_lock_name(pty.link());

  const pid_t holder = ::fork();
  if (holder == 0) {
    for (;;) ::pause();
  }
  ASSERT_GT(holder, 0);
  std::string bytes(sizeof(std::int32_t), '\0');
  const auto pid32 = static_cast<std::int32_t>(holder);
  std::memcpy(bytes.data(), &pid32, sizeof pid32);
  dir.write(lock_name, bytes);
  std::string error;
  EXPECT_FALSE(serial_device::open(pty.link(), 0, &error));
  EXPECT_NE(error.find("is in use by PID " + std::to_string(holder) + " ("), std::string::npos)
      << error;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  // Neither form: no process can hold it.
  for (const std::string& garbage : {std::string(5000, '9'), std::string("        -1\n")}) {
    dir.write(lock_name, garbage);
    auto device = serial_device::open(pty.link(), 0, &error);
    EXPECT_TRUE(device) << error;
    EXPECT_EQ(dir.read(lock_name), lock_text(::getpid()));
  }
}
