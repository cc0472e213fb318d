// The whole terminal through the scenario harness: start-up order and bytes,
// the load retry prompt, the key dispatch, transmissions and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "core/main.h"
#include "line_fixture.h"
#include "platform/console/conio.h"
#include "platform/keyboard.h"
#include "system_test_support.h"
#include "tests/support/scenario.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int kEsc = 27;
constexpr int kF1 = kExtendedKey | 0x3B;
constexpr int kF2 = kExtendedKey | 0x3C;
constexpr int kF3 = kExtendedKey | 0x3D;
constexpr int kF4 = kExtendedKey | 0x3E;
constexpr int kF6 = kExtendedKey | 0x40;
constexpr int kF7 = kExtendedKey | 0x41;
constexpr int kF8 = kExtendedKey | 0x42;
constexpr int kF9 = kExtendedKey | 0x43;
constexpr int kUp = kExtendedKey | 0x48;
constexpr int kDown = kExtendedKey | 0x50;

// The start-up bytes at the run-time speed with echo on.
const bytes kStartup = {0x42, 0x00, 0x46, 0x14, 0x7B, 0x4E, 0x44,
                        0x00, 0x08, 0x45, 0xFF, 0x42, 0x00};

scenario terminal(std::vector<scenario_key> keys, const std::string& ini = "",
                  scripted_line::behaviour after_run = {}) {
  scenario s;
  s.program = &tolaven::tolaven_main;
  s.files["TOLAVEN.INI"] = ini;
  s.files["TOLAVEN.COD"] = tolaven_test::shipped_code_table();
  s.files["TOLAVEN.DSK"] = "18000\n:\n";
  s.dsk = scenario_loader_peer(std::move(after_run));
  s.keys = std::move(keys);
  s.time_limit = 30.0;
  return s;
}

// The bytes sent once the line runs at its run-time speed.
bytes run_time_bytes(const scenario_result& r) {
  double since = -1;
  for (const auto& f : r.formats) {
    if (f.bits_per_second < 2000) since = f.time;
  }
  bytes out;
  if (since < 0) return out;
  for (const auto& b : r.sent) {
    if (b.time >= since) out.push_back(b.value);
  }
  return out;
}

bool starts_with(const bytes& b, const bytes& prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

bytes after(const bytes& b, std::size_t n) {
  return bytes(b.begin() + std::min(n, b.size()), b.end());
}

}  // namespace

TEST(MainLoop, StartsUpAndEndsOnEsc) {
  const auto r = run_scenario(terminal({{kEsc}}));
  EXPECT_TRUE(r.ended_with(0)) << r.output;
  EXPECT_EQ(r.output.rfind("TOLAVEN.EXE Version 2.32 26-Aug-1997\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("Resetting DSK... OK\n"), std::string::npos);
  EXPECT_NE(r.output.find("Loading... Done. \n"), std::string::npos);
  EXPECT_NE(r.output.find("Loading code tables...\n"), std::string::npos);
  EXPECT_EQ(run_time_bytes(r), kStartup);
  // The screen is given back: the mode found at start, cleared, cursor shown.
  EXPECT_EQ(r.screen.mode, kModePlain);
  EXPECT_TRUE(r.screen.cursor_visible);
}

TEST(MainLoop, ScreenAfterStartUp) {
  const auto r = run_scenario(terminal({}, "CODE=V\nECHO=0\n"));
  ASSERT_EQ(r.how, scenario_result::ending::timed_out);
  const auto bytes_sent = run_time_bytes(r);
  EXPECT_TRUE(starts_with(
      bytes_sent, {0x42, 0x00, 0x46, 0x14, 0x7B, 0x4E, 0x44, 0x00, 0x08, 0x45, 0x00, 0x42, 0x00}));
  EXPECT_NE(r.screen_text.find("Rx freq= 1000.0 Hz"), std::string::npos);
  EXPECT_NE(r.screen_text.find("Tx freq= 1000.0 Hz Fix"), std::string::npos);
  EXPECT_NE(r.screen_text.find("VARICODE"), std::string::npos);
  EXPECT_EQ(r.screen_text.find("ECHO ON"), std::string::npos);
  EXPECT_NE(r.screen_text.find("Transmitted data"), std::string::npos);
  EXPECT_EQ(r.screen.mode, kModeC80);
  EXPECT_FALSE(r.screen.cursor_visible);
}

// Makes a directory of the name in the scenario's working directory, in
// place of the file.
std::function<void(scripted_line&)> directory_named(std::string name) {
  return [name](scripted_line&) { ::mkdir(name.c_str(), 0700); };
}

TEST(MainLoop, MissingFilesEndWithCodeOne) {
  // A configuration that cannot be read is as good as none.
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "missing");
    scenario no_config = terminal({});
    no_config.files.erase("TOLAVEN.INI");
    if (directory) no_config.setup = directory_named("TOLAVEN.INI");
    const auto r = run_scenario(no_config);
    EXPECT_TRUE(r.ended_with(1));
    EXPECT_EQ(r.output,
              "TOLAVEN.EXE Version 2.32 26-Aug-1997\nCan't open configuration file TOLAVEN.INI");
    EXPECT_TRUE(r.sent.empty());
  }

  scenario no_table = terminal({});
  no_table.files.erase("TOLAVEN.COD");
  const auto r = run_scenario(no_table);
  EXPECT_TRUE(r.ended_with(1));
  EXPECT_NE(r.output.find("Can't open code table file TOLAVEN.COD\n"), std::string::npos);
  EXPECT_EQ(r.screen.mode, kModePlain) << "the screen was never set up";
}

TEST(MainLoop, LoadRetryPrompt) {
  const std::string prompt =
      "\n\nFailed to load DSK: Load file does not exist\nPress R to retry, any other key to "
      "abort.\n";
  // A load file that cannot be read, missing or a directory: after each reset
  // nothing more is sent, no closing write either.
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "missing");
    scenario s = terminal({{'r'}, {'R'}, {'x'}});
    s.files.erase("TOLAVEN.DSK");
    if (directory) s.setup = directory_named("TOLAVEN.DSK");
    const auto r = run_scenario(s);
    EXPECT_TRUE(r.ended_with(1));
    std::size_t prompts = 0;
    for (auto p = r.output.find(prompt); p != std::string::npos; p = r.output.find(prompt, p + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, 3u) << r.output;
    EXPECT_EQ(r.keys_delivered, 3u);
    EXPECT_EQ(r.screen.mode, kModePlain);
    const auto sent = r.sent_bytes();
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](std::uint8_t b) { return b == 0x80; }));
  }

  // An extended key gives 0 first and aborts too; a retry that finds the
  // file goes on to the run.
  scenario s = terminal({{kF1}});
  s.files.erase("TOLAVEN.DSK");
  EXPECT_TRUE(run_scenario(s).ended_with(1));
}

TEST(MainLoop, FileSendTakesOnlyRegularFiles) {
  // A FIFO without a writer and the terminal would block the open or the
  // reads; like a directory they are files that cannot be opened: file send
  // stays off without a message, and the next key (F7) is answered.
  for (const std::string name : {"fifo", "folder", "/dev/tty"}) {
    SCOPED_TRACE(name);
    std::vector<scenario_key> keys = {{kF6}};
    for (auto k : scenario_text_keys(name + "\r")) keys.push_back(k);
    keys.push_back({kF7});
    scenario s = terminal(keys);
    s.setup = [](scripted_line&) {
      ::mkfifo("fifo", 0600);
      ::mkdir("folder", 0700);
    };
    s.time_limit = 5.0;
    s.real_time_limit = 10.0;
    const auto r = run_scenario(s);
    ASSERT_FALSE(r.real_time_out) << "the terminal stopped answering";
    EXPECT_EQ(r.keys_delivered, keys.size());
    EXPECT_EQ(r.screen_text.find("FILE SEND"), std::string::npos) << r.screen_text;
    EXPECT_EQ(r.screen_text.find("File to send?"), std::string::npos) << r.screen_text;
    EXPECT_NE(r.screen_text.find("CAPTURE"), std::string::npos) << r.screen_text;
  }
}

TEST(MainLoop, FunctionKeysAndArrows) {
  const auto r = run_scenario(
      terminal({{kUp}, {kDown}, {kDown}, {kF1}, {kUp}, {kF1}, {kF4}, {kF8}, {kF9}, {kEsc}}));
  ASSERT_TRUE(r.ended_with(0));
  // No phase bytes come, so there is no once-a-second resend in between.
  const bytes expected = {0x46, 0x14, 0x80, 0x46, 0x14, 0x7B, 0x46, 0x14,
                          0x76, 0x4E, 0x46, 0x14, 0x7B, 0x4E, 0x45, 0x00};
  EXPECT_EQ(after(run_time_bytes(r), kStartup.size()), expected);
}

TEST(MainLoop, OtherExtendedKeysDoNothing) {
  std::vector<scenario_key> keys;
  for (int scan : {0x44, 0x47, 0x49, 0x4B, 0x4D, 0x4F, 0x51, 0x52, 0x53, 0x01, 0x85}) {
    keys.push_back({kExtendedKey | scan});
  }
  keys.push_back({'a'});  // a plain key with transmission off: consumed, nothing sent
  keys.push_back({kEsc});
  const auto r = run_scenario(terminal(keys));
  ASSERT_TRUE(r.ended_with(0));
  EXPECT_EQ(run_time_bytes(r), kStartup);
}

// A DSK after the run: reports its buffer empty at once after "B" 0xFF.
scripted_line::behaviour empty_reporting_dsk() {
  auto last = std::make_shared<int>(-1);
  return [last](scripted_line& l, std::uint8_t b) {
    if (*last == 0x42 && b == 0xFF) l.queue_receive(0x03);
    *last = b;
  };
}

TEST(MainLoop, TransmissionWithPttAndRelease) {
  std::vector<scenario_key> keys = {{kF2}};
  for (auto k : scenario_text_keys("Hi")) keys.push_back(k);
  keys.push_back({kF2});
  keys.push_back({kEsc, 5.0});
  const auto r = run_scenario(terminal(keys, "", empty_reporting_dsk()));
  ASSERT_TRUE(r.ended_with(0));
  const auto b = after(run_time_bytes(r), kStartup.size());
  std::vector<unsigned> words = tolaven_test::data_words(b);
  const std::vector<unsigned> expected = {
      0xFFFE, 0xFFFE, 0x01FE, ('H' << 3) | 0x0C02u, ('i' << 3) | 0x0C02u, 0xFFFF,
      0xFFFF, 0x01FF, 0x0009};
  EXPECT_EQ(words, expected);
  // RTS: keyed by F2, released after the empty report, once.
  int keyed = 0, released = 0;
  for (std::size_t i = 1; i < r.controls.size(); ++i) {
    if (r.controls[i].rts && !r.controls[i - 1].rts) ++keyed;
    if (!r.controls[i].rts && r.controls[i - 1].rts) ++released;
  }
  EXPECT_EQ(keyed, 1);
  EXPECT_EQ(released, 1);
  // The release is followed by "B" 0x00 twice: the report's and the release's.
  const bytes tail = {0x42, 0xFF, 0x42, 0x00, 0x42, 0x00};
  std::string s(b.begin(), b.end());
  EXPECT_NE(s.find(std::string(tail.begin(), tail.end())), std::string::npos);
}

TEST(MainLoop, FullBufferDropsTypedKeysButNotFunctionKeys) {
  // The DSK reports full as soon as the preamble's first word comes.
  auto words = std::make_shared<int>(0);
  scripted_line::behaviour dsk = [words](scripted_line& l, std::uint8_t b) {
    if (b == 0x44 && ++*words == 1) l.queue_receive(0x07);
  };
  std::vector<scenario_key> keys = {{kF2}, {'x', 1.0}, {kF3, 2.0}};
  scenario s = terminal(keys, "", dsk);
  s.time_limit = 4.0;
  const auto r = run_scenario(s);
  ASSERT_EQ(r.how, scenario_result::ending::timed_out);
  const auto w = tolaven_test::data_words(after(run_time_bytes(r), kStartup.size()));
  EXPECT_EQ(std::count(w.begin(), w.end(), ('x' << 3) | 0x0C02u), 0);
  // F3 still queues the announcement, the tail and the Morse words.
  EXPECT_NE(std::find(w.begin(), w.end(), 0x8001u), w.end());
  EXPECT_NE(r.screen_text.find("BUFFER FULL!"), std::string::npos);

  // ESC ends the program even while the buffer is full and a transmission on.
  const auto ended = run_scenario(terminal({{kF2}, {kEsc, 1.0}}, "", dsk));
  EXPECT_TRUE(ended.ended_with(0));
}

TEST(MainLoop, FileByteGoesBeforeTheKeyOfTheSamePass) {
  // The DSK types a key while the file's first byte is being sent, so that
  // the pass that sends it also finds a key waiting: the file byte goes
  // first, then the key, then the next pass's file byte.
  scripted_line::behaviour dsk = [](scripted_line&, std::uint8_t b) {
    static int data = 0;
    if (b == 0x44 && ++data == 5) keyboard_inject('k');  // the start-up word is the first
  };
  std::vector<scenario_key> keys = {{kF2}, {kF6}};
  for (auto k : scenario_text_keys("f.txt\r")) keys.push_back(k);
  scenario s = terminal(keys, "", dsk);
  s.files["f.txt"] = "ab";
  s.time_limit = 5.0;
  const auto r = run_scenario(s);
  ASSERT_EQ(r.how, scenario_result::ending::timed_out);
  const auto w = tolaven_test::data_words(after(run_time_bytes(r), kStartup.size()));
  const std::vector<unsigned> expected = {
      0xFFFE, 0xFFFE, 0x01FE, ('a' << 3) | 0x0C02u, ('k' << 3) | 0x0C02u, ('b' << 3) | 0x0C02u};
  EXPECT_EQ(w, expected);
  EXPECT_NE(r.screen_text.find("akb"), std::string::npos) << r.screen_text;
}

TEST(MainLoop, ATraceThatCannotBeWrittenIsReportedAtOnceInFreeCells) {
  // The same run with a trace that fails at its first line and without one:
  // the terminal runs on (F7 is answered), and its screen differs only in
  // the free cells of row 25, columns 5 to 29.
  scenario plain = terminal({{kF7}});
  scenario full = terminal({{kF7}}, "TRACE=/dev/full\n");
  plain.time_limit = full.time_limit = 5.0;
  const auto without = run_scenario(plain);
  const auto with = run_scenario(full);
  ASSERT_EQ(with.keys_delivered, 1u);
  EXPECT_TRUE(with.files.count("CAPTURE.TXT"));
  EXPECT_NE(with.screen_text.find("TRACE WRITE FAILED"), std::string::npos) << with.screen_text;
  for (int row = 0; row < kConsoleHeight; ++row) {
    for (int col = 0; col < kConsoleWidth; ++col) {
      if (row == 24 && col >= 4 && col < 29) continue;
      ASSERT_EQ(with.screen.chars[row][col], without.screen.chars[row][col]) << row << "," << col;
      ASSERT_EQ(with.screen.attrs[row][col], without.screen.attrs[row][col]) << row << "," << col;
    }
  }
  EXPECT_EQ(with.sent_bytes(), without.sent_bytes());
}
