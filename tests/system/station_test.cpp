// The real terminal at a station, in tmux, with Hamlib's dummy rig behind
// rigctld as the radio on CAT: PTT follows F2 and the transmit time-out;
// every way the program ends (ESC, SIGINT, SIGTERM, SIGHUP, the board's line
// lost with exit code 1) leaves the rig's PTT released; the serial line's
// settings come back on a signal as on exit code 1; settings and devices
// that cannot work end the program after the version line, before the load.
// The board is tolaven-dsk on a pseudo-terminal reached through a symlink
// with a long by-id-like name; for the line's settings the test holds the
// pseudo-terminal itself and ends the program at the load prompt.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/station/serial_device.h"
#include "system_test_support.h"
#include "tests/support/rig_proxy.h"
#include "tests/support/rigctld_dummy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

using tolaven_test::rigctld_dummy;
using tolaven_test::tmux_pane;

const std::string kTerminal = std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven";
const std::string kBoard = std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven-dsk";

// tolaven-dsk --pty in `dir` (whose TOLAVEN.INI chooses its modem).
class board_process {
 public:
  // Forks the board and takes its pseudo-terminal's path from the first line it prints. Nothing is
  // thrown or reported on failure: with no pipe, no fork, no program or no line in time, path()
  // stays empty, and the caller must check it before use.
  explicit board_process(const std::string& dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    // A failed fork gives -1 and falls through to the parent's code: with the write end closed
    // there, the read meets end of file, path_ stays empty and stop() has nothing to kill.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // The child leaves by _exit, so that it does not run the test process's exit handlers or
      // flush its copied buffers. Its end of the pipe closes with it, which ends the parent's read
      // early instead of at the time limit.
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(kBoard.c_str(), kBoard.c_str(), "--pty", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    // Reads byte by byte so that nothing after the newline is awaited. The 5 s limit is for each
    // byte, not for the line; end of file makes read return 0 and ends the loop too.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 &&
           ::read(out[0], &c, 1) == 1)
      line += c;
    ::close(out[0]);
    // The path is what lies between the 22 characters of the prefix and the newline. For
    // "tolaven-dsk: board on /dev/pts/5\n", 33 characters, that is 33 - 22 - 1 = 10 characters,
    // "/dev/pts/5".
    const std::string prefix = "tolaven-dsk: board on ";
    if (line.starts_with(prefix))
      path_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  }
  ~board_process() { stop(); }
  board_process(const board_process&) = delete;
  board_process& operator=(const board_process&) = delete;

  const std::string& path() const { return path_; }
  // SIGKILL gives the board no chance to close down in order, so for the terminal this is a line
  // lost without notice. waitpid reaps the child and returns only when it is gone, and with it its
  // descriptors.
  void stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop(), and keeps
    // kill from ever getting -1, which would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

// Reads the settings through a descriptor of its own, so it can look while the program has the
// line open. termios2 gives the speed as a plain number in c_ospeed. Gives nullopt when the line
// can't be opened or read.
std::optional<termios2> line_settings(const std::string& path) {
  // O_NOCTTY keeps the line from becoming the test's controlling terminal, whose hang-up would
  // then signal the test; O_NONBLOCK keeps the open from waiting for a carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  termios2 t{};
  const bool ok = ::ioctl(fd, TCGETS2, &t) == 0;
  ::close(fd);
  return ok ? std::optional<termios2>(t) : std::nullopt;
}

// Puts the line in a shell's state: canonical, echo, hang-up on close,
// 9600 bit/s. tolaven-dsk leaves its end raw.
bool set_shell_settings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  termios2 t{};
  bool ok = ::ioctl(fd, TCGETS2, &t) == 0;
  // The speed bits must be cleared before B9600 is put in, since they are a code and not single
  // flags: OR-ing onto an old speed would give a different one. With B9600 there, the kernel sets
  // c_ospeed to 9600 itself.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX)) | B9600 | HUPCL | CREAD | CS8;
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_iflag |= ICRNL;
  // The short circuit keeps a half-empty structure from being written to the line when reading the
  // old settings failed.
  ok = ok && ::ioctl(fd, TCSETS2, &t) == 0;
  ::close(fd);
  return ok;
}

// The PID the pane's shell wrote, 0 when there is none yet.
pid_t read_pid(const tolaven_test::temp_dir& dir) {
  // stol throws on an empty file or on text that doesn't start with a number, so a file the shell
  // has created but not yet filled also gives 0. Callers must refuse 0 before they signal.
  try {
    return static_cast<pid_t>(std::stol(dir.read("pid")));
  } catch (...) {
    return 0;
  }
}

// The program in the pane, its PID in the file "pid".
std::string terminal_command(const tolaven_test::temp_dir& dir) {
  // exec replaces the shell without changing the PID, so the number written by echo is the
  // terminal program's own. Without it, the signal would go to the shell instead.
  dir.write("run.sh", "echo $$ > pid\nexec " + kTerminal + "\n");
  return "sh run.sh";
}

}  // namespace

TEST(Station, CatPttFollowsF2AndTheTimeOut) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  rigctld_dummy rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  tolaven_test::temp_dir dir("tolaven-station");
  tolaven_test::write_terminal_folder(
      dir, "DSKLINE=soft\nDSKAIR=symbols\nPTT=CAT\nRIGCTLD=" + rig.address() + "\nTXTIMEOUT=3\n");
  // Keys the rig before the program starts. Otherwise the "0" read after the start would only show
  // that the rig had been idle, not that the program released it.
  ASSERT_EQ(rig.ask("T 1"), "RPRT 0");

  tmux_pane pane(dir.path().string(), kTerminal, "station");
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  EXPECT_EQ(rig.ask("t"), "0") << "released at the start";

  pane.keys("F2");
  EXPECT_EQ(rig.wait_ptt("1", 5), "1");
  pane.keys("F2");
  // The carrier tail goes out first; PTT drops with the empty report.
  EXPECT_EQ(rig.wait_ptt("0", 10), "0");
  EXPECT_TRUE(pane.wait_for("PTT ON", 5, false)) << pane.screen();

  // This second transmission is never ended by a key: only TXTIMEOUT=3 can bring the PTT down
  // again.
  pane.keys("F2");
  EXPECT_EQ(rig.wait_ptt("1", 5), "1");
  ASSERT_TRUE(pane.wait_for("TX TIMEOUT", 10)) << pane.screen();
  EXPECT_EQ(rig.wait_ptt("0", 10), "0");
  EXPECT_TRUE(pane.wait_for("PTT ON", 5, false)) << pane.screen();

  pane.keys("Escape");
  EXPECT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
}

TEST(Station, EveryWayOutReleasesPtt) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  // One rig serves all the cases, so a case that left it keyed would also spoil the next one's
  // wait for "1". The board and the folder are made anew each time, since a case may kill the
  // board.
  rigctld_dummy rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";

  struct way_out {
    const char* name;
    int signal;  // 0: ESC, or the board's line lost with lose_line
    bool lose_line;
    const char* exit;  // what the pane shows after the program
  };
  // After a signal the expected code is 128 plus the signal's number: SIGINT is 2 and gives 130,
  // SIGABRT 6 gives 134, SIGTERM 15 gives 143, SIGHUP 1 gives 129.
  const way_out ways[] = {
      {"ESC", 0, false, "EXIT=0"},
      {"SIGINT", SIGINT, false, "EXIT=130"},
      {"SIGTERM", SIGTERM, false, "EXIT=143"},
      {"SIGABRT (a crash)", SIGABRT, false, "EXIT=134"},
      {"SIGHUP", SIGHUP, false, "EXIT=129"},
      {"line lost", 0, true, "EXIT=1"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    tolaven_test::temp_dir dir("tolaven-way-out");
    board_process board(dir.path().string());
    ASSERT_FALSE(board.path().empty());
    const std::string link = dir.file("usb-FTDI_FT232R_USB_UART_A10K3QXZ-if00-port0");
    std::filesystem::create_symlink(board.path(), link);
    tolaven_test::write_terminal_folder(
        dir, "DSKLINE=" + link + "\nDSKAIR=symbols\nPTT=CAT\nRIGCTLD=" + rig.address() +
                 "\nTXTIMEOUT=0\n");

    tmux_pane pane(dir.path().string(), terminal_command(dir), "station");
    ASSERT_TRUE(pane.wait_for("ECHO ON", 20)) << pane.screen();
    pane.keys("F2");
    // The rig must be seen keyed before the program is ended, or the "0" at the end would prove
    // nothing.
    ASSERT_EQ(rig.wait_ptt("1", 5), "1");

    if (way.lose_line) {
      board.stop();
    } else if (way.signal != 0) {
      const pid_t pid = read_pid(dir);
      ASSERT_GT(pid, 1) << "no PID to signal";  // never kill(-1) or kill(0)
      ::kill(pid, way.signal);
    } else {
      pane.keys("Escape");
    }
    EXPECT_TRUE(pane.wait_for(way.exit, 10)) << pane.screen();
    // Asked once, without waiting: the release has to be done by the time the exit code is on the
    // screen.
    EXPECT_EQ(rig.ask("t"), "0");
    if (way.lose_line) {
      std::string text = pane.screen();
      // The pane breaks long lines at its width, and the message holds a long path; taking out the
      // newlines joins it again so that find can match it whole.
      std::erase(text, '\n');
      // Hung up or lost, as the kernel tells it.
      const bool told = text.find("Serial line " + link + " was hung up") != std::string::npos ||
                        text.find("Serial line " + link + " was lost") != std::string::npos;
      EXPECT_TRUE(told) << text;
    }
  }
}

TEST(Station, ACatLinkLostWhileKeyedIsToldAtOnceAndEndsTheProgram) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using mode = tolaven_test::rig_proxy::mode;
  struct case_t {
    const char* name;
    mode fault;
    const char* outcome;
    const char* rig_after;
  };
  // rig_after is the true state of the rig. After a drop the program gets through on a new
  // connection and releases it; with a silent or garbled link the release has no effect, the rig
  // stays at "1", and the message must say so.
  const case_t cases[] = {
      {"dropped", mode::drop, "PTT was released through a new connection", "0"},
      {"silent", mode::silent, "the radio may still be transmitting", "1"},
      {"garbage", mode::garbage, "the radio may still be transmitting", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, because two of the three leave theirs keyed.
    rigctld_dummy rig;
    if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
    // The program reaches the rig only through the proxy, while the test asks rigctld directly. So
    // the link can be broken for the program and the rig's real state still be read.
    tolaven_test::rig_proxy proxy(rig.port());
    ASSERT_TRUE(proxy.ok());
    tolaven_test::temp_dir dir("tolaven-cat-lost");
    tolaven_test::write_terminal_folder(dir, "DSKLINE=soft\nDSKAIR=symbols\nPTT=CAT\nRIGCTLD=" +
                                                 proxy.address() + "\nTXTIMEOUT=0\n");
    tmux_pane pane(dir.path().string(), kTerminal, "station");
    ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
    pane.keys("F2");
    ASSERT_EQ(rig.wait_ptt("1", 5), "1");

    proxy.set_mode(c.fault);
    EXPECT_TRUE(pane.wait_for("PTT LINK LOST", 4)) << pane.screen();
    EXPECT_TRUE(pane.wait_for("EXIT=1", 10)) << pane.screen();
    std::string text = pane.screen();
    std::erase(text, '\n');
    EXPECT_NE(text.find("PTT via CAT: the rigctld at " + proxy.address()), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.outcome), std::string::npos) << text;
    EXPECT_EQ(rig.ask("t"), c.rig_after);
  }
}

TEST(Station, EscEndsWithinTheReleaseWaitWhenTheRigNeverConfirms) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  using mode = tolaven_test::rig_proxy::mode;
  struct case_t {
    const char* name;
    mode fault;
    bool kill_rig;
  };
  const case_t cases[] = {{"silent", mode::silent, false},
                          {"garbage", mode::garbage, false},
                          {"rigctld killed", mode::forward, true}};
  // The rig's PTT is not asked at the end, as it is in the test above: in the last case there is
  // no rigctld left to answer. The message on the screen is what counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rigctld_dummy rig;
    if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
    tolaven_test::rig_proxy proxy(rig.port());
    ASSERT_TRUE(proxy.ok());
    tolaven_test::temp_dir dir("tolaven-cat-esc");
    tolaven_test::write_terminal_folder(dir, "DSKLINE=soft\nDSKAIR=symbols\nPTT=CAT\nRIGCTLD=" +
                                                 proxy.address() + "\nTXTIMEOUT=0\n");
    tmux_pane pane(dir.path().string(), kTerminal, "station");
    ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
    pane.keys("F2");
    ASSERT_EQ(rig.wait_ptt("1", 5), "1");
    if (c.kill_rig)
      rig.kill();
    else
      proxy.set_mode(c.fault);
    // Taken before the key is sent, so the 4.5 s checked below cover the key's way through tmux as
    // well as the program's release wait.
    const auto esc = std::chrono::steady_clock::now();
    pane.keys("Escape");
    // The README's release wait is 3 s; the rest is the pane's own pace.
    EXPECT_TRUE(pane.wait_for("EXIT=", 4.5)) << pane.screen();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - esc).count(), 4.5);
    std::string text = pane.screen();
    std::erase(text, '\n');
    EXPECT_NE(text.find("the radio may still be transmitting"), std::string::npos) << text;
  }
}

TEST(Station, TheLineSettingsComeBackOnSignalsAsOnExitCodeOne) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct way_out {
    const char* name;
    int signal;  // 0: a key at the load prompt (exit code 1)
    const char* exit;
  };
  const way_out ways[] = {{"key", 0, "EXIT=1"},
                          {"SIGINT", SIGINT, "EXIT=130"},
                          {"SIGTERM", SIGTERM, "EXIT=143"},
                          {"SIGHUP", SIGHUP, "EXIT=129"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    tolaven_test::temp_dir dir("tolaven-line-back");
    // No board answers: the load fails and the program waits at its prompt
    // with the line set up for the load.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The test keeps the master open until the settings have been compared, since closing it would
    // hang up the line. It never reads or writes it, so the load gets no answer.
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const std::string link = dir.file("usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0");
    std::filesystem::create_symlink(slave, link);
    tolaven_test::write_terminal_folder(dir, "DSKLINE=" + link + "\n");
    ASSERT_TRUE(set_shell_settings(slave));
    // Read back from the kernel rather than taken from what was asked for, so the comparison at
    // the end is with what the line really held.
    const auto before = line_settings(slave);
    ASSERT_TRUE(before);

    tmux_pane pane(dir.path().string(), terminal_command(dir), "station");
    ASSERT_TRUE(pane.wait_for("Press R to retry", 20)) << pane.screen();
    // Shows that the program did change the line: 9600 bit/s with echo has become 57600 raw.
    // Without this check, a program that never touched the settings would pass the comparison
    // below.
    const auto loading = line_settings(slave);
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->c_lflag & (ICANON | ECHO), 0u) << "the program runs the line raw";
    EXPECT_EQ(loading->c_ospeed, 57600u);

    if (way.signal != 0) {
      const pid_t pid = read_pid(dir);
      ASSERT_GT(pid, 1) << "no PID to signal";  // never kill(-1) or kill(0)
      ::kill(pid, way.signal);
    } else {
      pane.keys("x");
    }
    EXPECT_TRUE(pane.wait_for(way.exit, 10)) << pane.screen();
    // Read only once the exit code is on the screen, when the program is gone and can't change the
    // line any more.
    const auto after = line_settings(slave);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->c_cflag, before->c_cflag);
    EXPECT_EQ(after->c_iflag, before->c_iflag);
    EXPECT_EQ(after->c_lflag, before->c_lflag);
    EXPECT_EQ(after->c_ospeed, before->c_ospeed);
    ::close(master);
  }
}

TEST(Station, SettingsAndDevicesThatCannotWorkEndBeforeTheLoad) {
  tolaven_test::temp_dir dir("tolaven-station-start");
  // A pseudo-terminal that this test holds, as another program would.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string held =
      dir.file("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
  std::filesystem::create_symlink(::ptsname(master), held);
  std::string error;
  // Holds the line in this very process, which is why the expected message names getpid(). The
  // holder has to stay alive through the loop, or the line would no longer be in use.
  auto holder = serial_device::open(held, 0, &error);
  ASSERT_TRUE(holder) << error;

  const std::string missing = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3QXZ-if00-port0";
  struct case_t {
    std::string ini;
    std::string message;
  };
  // Each message is compared as the beginning of the output after the version line. Entries that
  // end in " (" or ": " leave open what follows, such as the name of the holding process or the
  // system's reason.
  const case_t cases[] = {
      {"DSKLINE=" + missing + "\n", "Can't open serial line " + missing + ": no such device."},
      {"DSKLINE=" + held + "\n",
       "Serial line " + held + " is in use by PID " + std::to_string(::getpid()) + " ("},
      {"DSKLINE=soft\nPTT=RTS\nPTTLINE=" + missing + "\n",
       "Can't open serial line " + missing + ": no such device."},
      {"DSKLINE=soft\nPTT=CAT\n", "PTT=CAT needs RIG= (and RIGDEVICE=) or RIGCTLD=host:port"},
      {"DSKLINE=soft\nPTT=CAT\nRIGCTLD=127.0.0.1:1\n",
       "Can't reach the rigctld at 127.0.0.1:1 for PTT via CAT: "},
      {"DSKLINE=soft\nTXTIMEOUT=ten\n", "TXTIMEOUT=ten: whole seconds"},
      // Outputs that nobody reads must not hold up the start, and a PTT
      // device must be what it claims.
      {"DSKLINE=soft\nTRACE=fifo\n", "Can't open trace file fifo: a FIFO, not a file"},
      {"DSKLINE=soft\nWAVOUT=fifo\n", "software DSK: fifo: a FIFO, not a file"},
      {"DSKLINE=soft\nPTT=CM108:fifo\n", "Can't use fifo as the PTT device: it is not a hidraw"},
      {"DSKLINE=soft\nPTT=CM108:TOLAVEN.COD\n",
       "Can't use TOLAVEN.COD as the PTT device: it is not a hidraw device"},
      {"DSKLINE=soft\nPTTLINE=/dev/null\n",
       "Can't use /dev/null as the PTT line: it is not a serial line"},
      {"DSKLINE=soft\nPTTLINE=fifo\n", "Can't use fifo as the PTT line: it is not a serial line"},
  };
  // Nobody ever opens this FIFO for reading, so a plain open for writing would block, and
  // run_command would wait with it.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const auto& c : cases) {
    tolaven_test::write_terminal_folder(dir, c.ini);
    // The cd makes the relative names in the settings, fifo and TOLAVEN.COD, mean the files in
    // this folder. Input from /dev/null means no key can be typed, so the program must end by
    // itself.
    const std::string out = tolaven_test::run_command("cd " + dir.path().string() + " && " +
                                                      kTerminal + " </dev/null; echo EXIT=$?");
    const std::string version = "TOLAVEN.EXE Version 2.32 26-Aug-1997\n";
    EXPECT_TRUE(out.starts_with(version + c.message)) << c.ini << out;
    // One case names the code table itself as the PTT device; the file must come through
    // unchanged, not written to as if it were a device.
    EXPECT_EQ(dir.read("TOLAVEN.COD"), tolaven_test::shipped_code_table()) << c.ini;
    EXPECT_TRUE(out.ends_with("\nEXIT=1\n")) << c.ini << out;
    EXPECT_EQ(out.find("Resetting DSK"), std::string::npos) << c.ini << out;
  }
  ::close(master);
}
