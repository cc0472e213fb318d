// The terminal's control socket as tolaven-ctl meets it, the socket removed
// at every way out of the program (the end of its keyboard: exit 0; a board
// that does not load: exit 1; the signals it handles), and a client that
// never reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

// TOLAVEN_BINARY_DIR is set at compile time, so the tests run the programs of this build tree and
// not ones found on PATH.
const std::string kTerminal = std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven";
const std::string kCtl = std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven-ctl";

// A file that can't be opened gives an empty string and no error, so a missing file shows up only
// in a later check on its contents.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The terminal in `dir` with its keyboard on a pipe that the test holds.
class terminal {
 public:
  explicit terminal(const std::string& dir) {
    int keys[2];
    // Both ends close at exec, and the child keeps only the copy that dup2 puts on descriptor 0.
    // If the terminal inherited the write end, it would hold its own keyboard open and never see
    // it end.
    if (pipe2(keys, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(keys[0], 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // The child leaves by _exit, so it doesn't run the test program's exit handlers or flush its
      // copied buffers. 126 and 127 match none of the exit codes the tests expect.
      if (chdir(dir.c_str()) != 0) _exit(126);
      // Set after the fork, this changes the child's environment alone. The tests look for
      // tolaven.sock in the same folder.
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      execl(kTerminal.c_str(), kTerminal.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(keys[0]);
    keys_ = keys[1];
  }
  ~terminal() {
    if (keys_ >= 0) close(keys_);
    if (pid_ > 0) {
      // SIGKILL can't be caught, so a test that stops at a failed assertion doesn't hang here.
      // After a successful wait() pid_ is -1 and nothing is signalled.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  void close_keyboard() {
    close(keys_);
    // Keeps the destructor from closing this number again, when it might already belong to another
    // descriptor.
    keys_ = -1;
  }
  // Only for use before wait() has succeeded: pid_ is -1 after that, and kill(-1, sig) addresses
  // every process the user may signal.
  void signal(int sig) const { kill(pid_, sig); }
  // The wait status once it ended, -1 if it has not within 20 s.
  int wait() {
    // 400 rounds of 50 ms make the 20 s; poll without descriptors is only a sleep.
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its pid may be given out again, so the destructor must not use
        // it. After a timeout pid_ stays, and the destructor kills the child.
        pid_ = -1;
        return status;
      }
      poll(nullptr, 0, 50);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
};

bool appears(const std::string& path) {
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(path)) return true;
    poll(nullptr, 0, 50);
  }
  return false;
}

// Without the board file the terminal still starts and makes its socket, but is expected to end
// with 1.
void set_up(const tolaven_test::temp_dir& dir, bool with_board) {
  dir.write("TOLAVEN.INI", "DSKLINE=soft\nDSKAIR=symbols\nMYCALL=QZ1TOL\n");
  const std::string demo = std::string(TOLAVEN_SOURCE_DIR) + "/demo/";
  dir.write("TOLAVEN.COD", file_text(demo + "TOLAVEN.COD"));
  if (with_board) dir.write("TOLAVEN.DSK", file_text(demo + "TOLAVEN.DSK"));
}

TEST(ControlSocket, RemovedAtEveryWayOut) {
  struct way_out {
    const char* name;
    bool with_board;
    int sig;  // 0: the keyboard ends
    // Compared only when sig is 0; the signal rows don't use it.
    int code;
  };
  const way_out ways[] = {
      {"exit 0", true, 0, 0},      {"exit 1", false, 0, 1},     {"SIGTERM", true, SIGTERM, 0},
      {"SIGINT", true, SIGINT, 0}, {"SIGHUP", true, SIGHUP, 0}, {"SIGQUIT", true, SIGQUIT, 0},
  };
  for (const way_out& w : ways) {
    tolaven_test::temp_dir dir("tolaven-ctl-test");
    set_up(dir, w.with_board);
    const std::string sock = dir.file("tolaven.sock");
    // Declared after dir, so it is destroyed first: the process is gone before its folder object.
    terminal t(dir.path().string());
    ASSERT_TRUE(appears(sock)) << w.name;
    struct stat st {};
    // lstat looks at the entry itself and doesn't follow a link. Mode 0600 lets only the owner
    // connect.
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << w.name;
    const std::string ask = "TOLAVEN_CONTROL=" + sock + " " + kCtl + " contact";
    // An empty CALL in the answer shows that the socket is served, not merely present, before the
    // program is told to end. This holds for the case without a board too.
    EXPECT_NE(tolaven_test::run_command(ask).find("\"CALL\":\"\""), std::string::npos) << w.name;
    if (w.sig == 0) {
      t.close_keyboard();
    } else {
      t.signal(w.sig);
    }
    const int status = t.wait();
    ASSERT_NE(status, -1) << w.name << " did not end";
    if (w.sig == 0) {
      EXPECT_TRUE(WIFEXITED(status)) << w.name;
      EXPECT_EQ(WEXITSTATUS(status), w.code) << w.name;
    } else {
      // An exit and a death by the signal both pass; what counts for these rows is the socket
      // check below.
      EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << w.name;
    }
    // wait() has reaped the process by now, so the check can't run ahead of the removal.
    EXPECT_FALSE(std::filesystem::exists(sock)) << w.name << " left its socket";
  }
}

TEST(ControlSocket, TheCompanionsCommands) {
  tolaven_test::temp_dir dir("tolaven-ctl-test");
  set_up(dir, true);
  dir.write("TOLAVEN.MAC", "[ANS]\n<TX>\n<CALL> de <MYCALL> kn\n<RX>\n");
  const std::string sock = dir.file("tolaven.sock");
  terminal t(dir.path().string());
  ASSERT_TRUE(appears(sock));
  // Running from / shows that tolaven-ctl finds the terminal through TOLAVEN_CONTROL and not
  // through the working directory.
  const std::string ctl = "cd / && TOLAVEN_CONTROL=" + sock + " " + kCtl + " ";
  const auto status = [&](const std::string& args) {
    return std::system((ctl + args + " >/dev/null 2>&1").c_str());
  };
  EXPECT_NE(status("macro ANS"), 0) << "no call yet";
  EXPECT_NE(tolaven_test::run_command(ctl + "macro ANS 2>&1").find("needs CALL"),
            std::string::npos);
  // The order matters from here: the macro needs a CALL, log writes the fields and clears them,
  // and the second log fails for want of them. The call goes in as qx7tol and comes back in
  // capitals, while the name keeps its case.
  EXPECT_EQ(status("set call qx7tol"), 0);
  EXPECT_EQ(status("set NAME Arvo"), 0);
  const std::string contact = tolaven_test::run_command(ctl + "contact");
  EXPECT_NE(contact.find("\"CALL\":\"QX7TOL\""), std::string::npos) << contact;
  EXPECT_NE(contact.find("\"NAME\":\"Arvo\""), std::string::npos) << contact;
  EXPECT_EQ(status("macro ans"), 0);
  EXPECT_EQ(status("tune 1200"), 0);
  EXPECT_NE(status("tune lots"), 0);
  EXPECT_NE(status("tx maybe"), 0);
  EXPECT_EQ(status("log"), 0);
  // The 6 is the length of QX7TOL.
  EXPECT_NE(file_text(dir.file("TOLAVEN.ADI")).find("<CALL:6>QX7TOL"), std::string::npos);
  EXPECT_NE(status("log"), 0) << "the fields were cleared";
  t.close_keyboard();
  EXPECT_NE(t.wait(), -1);
}

// A connected client of the terminal's socket, on a descriptor of its own.
class client {
 public:
  explicit client(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is left over, so the path stays terminated. It has
    // to fit in sun_path, as a longer one is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~client() { close(fd_); }
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool say(const std::string& line) const {
    // With MSG_NOSIGNAL a terminal that has gone gives false instead of a SIGPIPE that ends the
    // test program. A partial send is false too.
    return send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  // The lines that arrive within `ms`.
  std::vector<std::string> lines_within(int ms) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      // The cast drops fractions: with 0.4 ms left it gives 0, and without the added 1 the loop
      // would spin until the time is up.
      if (poll(&p, 1, static_cast<int>(left.count()) + 1) != 1) continue;
      char bytes[8192];
      const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
      if (n <= 0) break;
      buffer_.append(bytes, static_cast<std::size_t>(n));
      // A read can end in the middle of a line. From "ab\ncd" this takes "ab" and leaves "cd" in
      // buffer_ for the next read or the next call.
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        out.push_back(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
      }
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// A client that asks for every event and never reads, for a minute of the
// simulated band: the terminal keeps its pace, a client that reads hears the
// band all along and the terminal answers it at once.
TEST(ControlSocket, AClientThatNeverReadsHoldsNothingUp) {
  tolaven_test::temp_dir dir("tolaven-ctl-test");
  set_up(dir, true);
  dir.write("TOLAVEN.INI", "DSKLINE=soft\nDSKAIR=band\nBAND_SNR=10\nBAND_SEED=3\nCODE=V\n");
  const std::string sock = dir.file("tolaven.sock");
  terminal t(dir.path().string());
  ASSERT_TRUE(appears(sock));
  client deaf(sock);
  ASSERT_TRUE(deaf.connected());
  const int small = 1024;
  setsockopt(deaf.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Nothing reads this descriptor again, yet it stays open to the end of the test, so its events
  // pile up the whole time.
  ASSERT_TRUE(deaf.say("{\"cmd\":\"watch\",\"signals\":true}\n"));
  client listener(sock);
  ASSERT_TRUE(listener.say("{\"cmd\":\"watch\",\"signals\":true}\n"));
  int quiet_spells = 0;
  std::size_t received = 0;
  // Six spells of 10 s make the minute. Counting each spell by itself shows a stall that a total
  // over the minute could hide.
  for (int spell = 0; spell < 6; ++spell) {
    std::size_t signals = 0;
    for (const std::string& line : listener.lines_within(10000)) {
      if (line.find("\"event\":\"signals\"") != std::string::npos) ++signals;
      if (line.find("\"event\":\"rx\"") != std::string::npos) ++received;
    }
    // The browser's list once a second: ten in ten seconds, give or take.
    if (signals < 8) ++quiet_spells;
  }
  EXPECT_EQ(quiet_spells, 0);
  EXPECT_GT(received, 0u) << "the receive window's text";
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(listener.say("{\"cmd\":\"contact\",\"id\":\"last\"}\n"));
  bool answered = false;
  // lines_within uses its full 100 ms even when the answer comes at once, so short rounds keep the
  // measured time close to the real one. The id picks the answer out from the events that keep
  // arriving.
  for (int i = 0; i < 20 && !answered; ++i) {
    for (const std::string& line : listener.lines_within(100))
      answered |= line.find("\"id\":\"last\"") != std::string::npos;
  }
  EXPECT_TRUE(answered);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  t.close_keyboard();
  EXPECT_NE(t.wait(), -1);
}

}  // namespace
