// tolaven-dsk as a host on the other end of a pseudo-terminal sees it: the
// reset by 0x80, the load of the shipped DSK file with every echo, the run
// command, phase bytes and an empty report, a reset of the running board by
// 0x80, and the end on SIGTERM. Also its command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/dsk_test_host.h"

namespace {

using dsk_test::bytes;

const std::string kProgram = std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven-dsk";

// A started tolaven-dsk with its standard output and error on one pipe.
class child {
 public:
  explicit child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kProgram.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  // Output up to the first line end, waiting at most `timeout_ms`.
  std::string line(int timeout_ms) {
    std::string text;
    char c;
    while (text.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0 || read(out_, &c, 1) != 1) break;
      text += c;
    }
    return text;
  }
  // All output until the program ends, and its exit status (-1 when it had
  // to be killed after `timeout_ms`).
  int wait_exit(int timeout_ms, std::string* output = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[256];
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0 && output) output->append(buf, static_cast<std::size_t>(n));
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (output) {
          const ssize_t n = read(out_, buf, sizeof buf);
          if (n <= 0) break;
          output->append(buf, static_cast<std::size_t>(n));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
    }
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The host's end of the pty, raw as the terminal sets it.
class host_line {
 public:
  explicit host_line(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios modes{};
    if (fd_ >= 0 && tcgetattr(fd_, &modes) == 0) {
      cfmakeraw(&modes);
      tcsetattr(fd_, TCSANOW, &modes);
    }
  }
  ~host_line() {
    if (fd_ >= 0) close(fd_);
  }
  host_line(const host_line&) = delete;
  host_line& operator=(const host_line&) = delete;

  bool ok() const { return fd_ >= 0; }
  void send(const bytes& data) {
    ASSERT_EQ(write(fd_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // The next byte, or -1 after `timeout_ms`.
  int receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    std::uint8_t b;
    if (poll(&p, 1, timeout_ms) <= 0 || read(fd_, &b, 1) != 1) return -1;
    return b;
  }
  // Reads until `wanted` comes; returns what came before it, or nothing
  // with `found` false after `timeout_ms`.
  bytes receive_until(int wanted, int timeout_ms, bool& found) {
    bytes before;
    found = false;
    for (;;) {
      const int b = receive(timeout_ms);
      if (b < 0) return before;
      if (b == wanted) {
        found = true;
        return before;
      }
      before.push_back(static_cast<std::uint8_t>(b));
    }
  }
  // The host's reset on a line without DTR: up to ten tries of 0x80.
  bool handshake() {
    for (int i = 0; i < 10; ++i) {
      send({0x80});
      bool found = false;
      receive_until(0x1B, 200, found);
      if (found) return true;
    }
    return false;
  }

 private:
  int fd_;
};

std::string board_path(child& board) {
  const std::string first = board.line(5000);
  const std::string prefix = "tolaven-dsk: board on ";
  if (first.rfind(prefix, 0) != 0) return {};
  return first.substr(prefix.size(), first.size() - prefix.size() - 1);
}

TEST(TolavenDsk, ServesAHostOnAPseudoTerminal) {
  child board({"--pty"});
  const std::string path = board_path(board);
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  host_line host(path);
  ASSERT_TRUE(host.ok());

  ASSERT_TRUE(host.handshake());
  const bytes load =
      dsk_test::load_bytes(dsk_test::parse_dsk(dsk_test::read_file(dsk_test::shipped_dsk_path())));
  for (std::size_t i = 0; i + 1 < load.size(); ++i) {
    host.send({load[i]});
    ASSERT_EQ(host.receive(2000), load[i]) << "byte " << i;
  }
  host.send({0x00});

  // The program runs: phase bytes, bit 0 clear.
  bytes phases;
  for (int i = 0; i < 8; ++i) {
    const int b = host.receive(2000);
    ASSERT_GE(b, 0) << "no phase byte";
    phases.push_back(static_cast<std::uint8_t>(b));
  }
  for (std::uint8_t p : phases) EXPECT_EQ(p & 1, 0);

  // The start-up, then a short transmission's end and its empty report.
  host.send({0x42, 0x00, 0x46, 0x14, 0x7B, 0x4E, 0x44, 0x00, 0x08, 0x45, 0xFF});
  host.send({0x44, 0xFF, 0xFF, 0x44, 0x00, 0x09, 0x42, 0xFF});
  bool found = false;
  const bytes before = host.receive_until(0x03, 3000, found);
  EXPECT_TRUE(found);
  for (std::uint8_t b : before) EXPECT_EQ(b & 1, 0) << "only phase bytes before the report";

  // A new host resets the running board with 0x80; then it is quiet.
  EXPECT_TRUE(host.handshake());
  EXPECT_EQ(host.receive(150), -1);

  board.signal(SIGTERM);
  EXPECT_EQ(board.wait_exit(5000), 0);
}

TEST(TolavenDsk, CommandLine) {
  struct usage_case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const usage_case cases[] = {
      {{"--help"}, 0, "Usage: tolaven-dsk"},
      {{}, 2, "name a DEVICE or give --pty"},
      {{"--pty", "/dev/null"}, 2, "name a DEVICE or give --pty"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--pty", "--load-baud", "1200"}, 2, "--load-baud needs a speed from 2400 to 57600"},
      {{"--pty", "--load-baud"}, 2, "--load-baud needs"},
      {{"/nonexistent/tty"},
       1,
       "tolaven-dsk: Can't open serial line /nonexistent/tty: no such device."},
      {{"/dev/null"}, 1, "/dev/null: not a serial device"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    child run(c.args);
    std::string output;
    EXPECT_EQ(run.wait_exit(5000, &output), c.status);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
  }
}

TEST(TolavenDsk, EndsOnSigintWhileNoHostIsThere) {
  child board({"--pty", "--load-baud", "19200"});
  ASSERT_FALSE(board_path(board).empty());
  board.signal(SIGINT);
  EXPECT_EQ(board.wait_exit(5000), 0);
}

}  // namespace
