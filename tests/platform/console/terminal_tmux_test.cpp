// The renderer and the terminal's restore in a real terminal. The test
// starts a private tmux server whose pane runs this test program as a demo
// (TOLAVEN_TERMINAL_DEMO set): it draws the banners and fields of the
// terminal's screen, echoes the key codes it reads, rings the bell on 'g',
// switches to black and white on 'm', and ends by ESC (the
// screen given back), by 'x' (a fatal message and exit code 1) or by SIGTERM.
// The test reads the pane with capture-pane and the modes left behind with
// stty -a, run by the pane's shell after the demo.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/conio.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char kTxBanner[] =
    "\xCD\xB9"
    "Transmitted data"
    "\xCC\xCD\xCD\xB9"
    "F1:Tx track"
    "\xB3"
    "F2:Tx on/off"
    "\xB3"
    "F3:Morse ID"
    "\xB3"
    "F4:Code"
    "\xB3"
    "F5:Sound"
    "\xCC\xCD\xCD\xCD\xCD";
const char kStatusBanner[] =
    "\xCD\xB9"
    "Tuning and status"
    "\xCC\xCD\xB9"
    "F6:File send"
    "\xB3"
    "F7:Capture"
    "\xB3"
    "F8:Echo on/off"
    "\xB3"
    "F9:Toggle DCD"
    "\xCC\xCD\xCD\xCD\xCD\xCD";
const char kTxBannerText[] =
    "═╣Transmitted data╠══╣F1:Tx track│F2:Tx on/off│F3:Morse ID│F4:Code│F5:Sound╠════";
const char kStatusBannerText[] =
    "═╣Tuning and status╠═╣F6:File send│F7:Capture│F8:Echo on/off│F9:Toggle DCD╠═════";

// The demo, in the pane. Draws as the terminal's start-up does, then serves
// keys until ESC or 'x'.
[[noreturn]] void run_demo(const char* dir) {
  std::ofstream(fs::path(dir) / "demo.pid") << getpid() << '\n';
  text_info saved{};
  gettextinfo(&saved);
  textmode(kModeC80);
  textcolor(14);
  textbackground(1);
  clrscr();
  _setcursortype(kNoCursor);
  gotoxy(2, 24);
  putch('T');
  gotoxy(1, 19);
  cputs(kTxBanner);
  gotoxy(1, 22);
  cputs(kStatusBanner);
  gotoxy(5, 23);
  cprintf("Rx freq= %6.1f Hz", 1000.0);
  window(1, 1, 80, 18);
  cputs("receive window \xE0\xE1\r\n");
  window(1, 1, 80, 25);
  for (;;) {
    const int key = getch();
    if (key == 27) {
      textmode(saved.currmode);
      textattr(saved.attribute);
      _setcursortype(kNormalCursor);
      clrscr();
      std::exit(0);
    }
    if (key == 'x') {
      std::printf("Internal buffer overrun!!!\n");
      std::exit(1);
    }
    if (key == 'g') {
      putch(7);
      continue;
    }
    if (key == 'm') {
      // Black and white: the banner again, in the normal attribute.
      textmode(kModeBW80);
      gotoxy(1, 19);
      cputs(kTxBanner);
      continue;
    }
    gotoxy(1, 2);
    if (key == 0) {
      const int scan = getch();
      cprintf("key 0 %d   ", scan);
    } else {
      cprintf("key %d     ", key);
    }
  }
}

class demo_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* dir = std::getenv("TOLAVEN_TERMINAL_DEMO")) run_demo(dir);
  }
};

[[maybe_unused]] ::testing::Environment* const demo_registered =
    ::testing::AddGlobalTestEnvironment(new demo_environment);

std::string quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool tmux_available() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Waits up to ten seconds for `done`, looking every 50 ms.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    poll(nullptr, 0, 50);
  }
  return done();
}

int find_line(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

// One tmux server of our own with the demo in its pane.
class TerminalTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    folder_ = std::make_unique<tolaven_test::temp_dir>("tolaven-tmux");
    dir_ = folder_->path();
    tmux_ = "env -u TMUX LC_ALL=C.UTF-8 tmux -u -S " + quote((dir_ / "socket").string()) +
            " -f /dev/null ";
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string demo = "TOLAVEN_TERMINAL_DEMO=" + quote(dir_.string()) + " " + quote(exe) +
                             " --gtest_filter=ConsoleCp437.Utf8Encoding";
    const std::string script = "echo before-demo; " + demo + "; echo rc=$?; stty -a > " +
                               quote((dir_ / "stty.txt").string()) +
                               "; echo finished; exec sleep 600";
    run(tmux_ + "new-session -d -s demo -x 80 -y 30 " + quote(script));
    ASSERT_TRUE(wait_for([&] { return find_line(pane(), "receive window") >= 0; }))
        << "the demo screen never appeared:\n"
        << run(tmux_ + "capture-pane -p -t demo");
  }

  void TearDown() override {
    if (dir_.empty()) return;
    run(tmux_ + "kill-server 2>/dev/null");
    folder_.reset();
  }

  std::vector<std::string> pane() { return lines_of(run(tmux_ + "capture-pane -p -t demo")); }

  void keys(const std::string& names) { run(tmux_ + "send-keys -t demo " + names); }

  // Waits for the pane's shell to have run stty after the demo; returns its
  // report.
  std::string modes_after_exit() {
    const fs::path stty = dir_ / "stty.txt";
    EXPECT_TRUE(wait_for([&] { return find_line(pane(), "finished") >= 0; }));
    return read_file(stty);
  }

  static void expect_sane(const std::string& stty) {
    ASSERT_FALSE(stty.empty());
    std::stringstream words(stty);
    std::vector<std::string> modes;
    for (std::string word; words >> word;) modes.push_back(word);
    for (const char* mode : {"echo", "icanon", "icrnl", "ixon", "isig"}) {
      EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode << " missing in\n"
                                                                          << stty;
    }
  }

  std::unique_ptr<tolaven_test::temp_dir> folder_;
  fs::path dir_;
  std::string tmux_;
};

TEST_F(TerminalTmux, DrawsTheScreenReadsKeysAndGivesTheShellScreenBackOnEsc) {
  const std::vector<std::string> screen = pane();
  ASSERT_GE(screen.size(), 25u);
  EXPECT_EQ(screen[0], "receive window αß");
  EXPECT_EQ(screen[18], kTxBannerText);
  EXPECT_EQ(screen[21], kStatusBannerText);
  EXPECT_EQ(screen[22], "    Rx freq= 1000.0 Hz");
  EXPECT_EQ(screen[23], " T");
  EXPECT_EQ(find_line(screen, "before-demo"), -1);  // the alternate screen

  // Colours: yellow on blue, the default colours of the screen.
  const std::string coloured = run(tmux_ + "capture-pane -p -e -t demo");
  EXPECT_NE(coloured.find("44m"), std::string::npos) << coloured;
  EXPECT_TRUE(coloured.find("93m") != std::string::npos ||
              coloured.find("33m") != std::string::npos)
      << coloured;

  for (const auto& [key, want] :
       std::vector<std::pair<std::string, std::string>>{{"F1", "key 0 59"},
                                                        {"F9", "key 0 67"},
                                                        {"Up", "key 0 72"},
                                                        {"Down", "key 0 80"},
                                                        {"Home", "key 0 71"},
                                                        {"NPage", "key 0 81"},
                                                        {"a", "key 97"},
                                                        {"Enter", "key 13"},
                                                        {"BSpace", "key 8"}}) {
    keys(key);
    const std::string& shown = want;  // clang 14 captures no structured binding
    EXPECT_TRUE(wait_for([&] { return pane()[1] == shown; }))
        << key << " shows " << pane()[1] << " instead of " << want;
  }

  // The bell reaches the terminal (tmux flags the window).
  EXPECT_EQ(run(tmux_ + "display -p -t demo '#{window_bell_flag}'"), "0\n");
  keys("g");
  EXPECT_TRUE(wait_for([&] {
    return run(tmux_ + "display -p -t demo '#{window_bell_flag}'") == "1\n";
  })) << "no bell";

  keys("m");
  EXPECT_TRUE(wait_for([&] { return pane()[0].empty(); }));
  const std::vector<std::string> mono = pane();
  EXPECT_EQ(mono[18], kTxBannerText);
  EXPECT_EQ(mono[21], "");
  const std::string plain = run(tmux_ + "capture-pane -p -e -t demo");
  EXPECT_EQ(plain.find("44m"), std::string::npos) << plain;

  keys("Escape");
  const std::string stty = modes_after_exit();
  expect_sane(stty);
  const std::vector<std::string> after = pane();
  EXPECT_GE(find_line(after, "before-demo"), 0);
  EXPECT_GE(find_line(after, "rc=0"), 0);
  EXPECT_EQ(find_line(after, "Transmitted data"), -1);
}

TEST_F(TerminalTmux, ExitCodeOneLeavesTheScreenWithTheMessageBelow) {
  keys("x");
  const std::string stty = modes_after_exit();
  expect_sane(stty);
  const std::vector<std::string> after = pane();
  const int banner = find_line(after, kStatusBannerText);
  const int message = find_line(after, "Internal buffer overrun!!!");
  ASSERT_GE(banner, 0);
  EXPECT_GE(find_line(after, kTxBannerText), 0);
  EXPECT_GT(message, banner + 2) << "message above the status rows";
  EXPECT_GE(find_line(after, "rc=1"), 0);
}

// Each handled signal ends the demo with the terminal given back and the
// signal's own exit status.
class TerminalTmuxSignal : public TerminalTmux, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalTmuxSignal, GivesTheTerminalBack) {
  std::string pid_text;
  ASSERT_TRUE(wait_for([&] {
    pid_text = read_file(dir_ / "demo.pid");
    return !pid_text.empty();
  }));
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  ASSERT_EQ(kill(pid, GetParam()), 0);
  const std::string stty = modes_after_exit();
  expect_sane(stty);
  const std::vector<std::string> after = pane();
  EXPECT_GE(find_line(after, "rc=" + std::to_string(128 + GetParam())), 0);
  EXPECT_GE(find_line(after, "before-demo"), 0);
  EXPECT_EQ(find_line(after, "Transmitted data"), -1);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalTmuxSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

}  // namespace
