// The band view as its users meet it: the real program in a 100x45 tmux pane
// on the software DSK, hearing a recording of two stations. The 80x25 screen
// stays as it is at the top left, the band view appears below it, a click on
// a station's line (the terminal's SGR mouse report, sent as bytes) tunes
// the terminal there and its text arrives in the receive window; resized to
// 80x25 the band view is gone and the screen is the same, and it comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsk/audio/wav.h"
#include "dsk/dsp/modulator.h"
#include "system_test_support.h"
#include "tests/support/modem_test_support.h"
#include "tests/support/tmux_pane.h"

namespace {

using tolaven_test::lines_of;
using tolaven_test::run_command;
using tolaven_test::tmux_pane;

int line_with(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
  }
  return -1;
}

// The first `cols` characters (UTF-8 code points) of a line, without the
// blanks at its end.
std::string first_columns(const std::string& line, int cols) {
  std::string out;
  int n = 0;
  for (std::size_t i = 0; i < line.size() && n < cols; ++n) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    out += line.substr(i, len);
    i += len;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool have_tmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

TEST(BandView, BelowTheScreenAndAClickTunesToAStation) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tolaven_test::temp_workdir dir;
  // Two stations taking turns with short overs: one at 700 Hz, one at 1500.4 Hz.
  ASSERT_TRUE(tolaven_test::write_overs_recording(
      dir.file("band.wav"), 240.0,
      {{700.0, "alpha de qa1aaa qa1aaa k", 0.5}, {1500.4, "bravo de qb2bbb qb2bbb hello k", 1.5}},
      5));
  tolaven_test::write_terminal_folder(dir, "DSKLINE=soft\nWAVIN=band.wav\nCODE=V\nFREQ=1000\n");

  tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven", "band", 100,
                 45);
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("qb2bbb", 20)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("qa1aaa", 20)) << pane.screen();

  // The 80x25 screen at the top left, as in an 80x25 terminal; the band
  // view below it, nothing beside it.
  auto lines = lines_of(pane.screen());
  ASSERT_GE(lines.size(), 45u);
  EXPECT_EQ(first_columns(lines[18], 100),
            "═╣Transmitted data╠══╣F1:Tx track│F2:Tx on/off│F3:Morse ID│F4:Code│F5:Sound╠════");
  EXPECT_EQ(first_columns(lines[21], 100),
            "═╣Tuning and status╠═╣F6:File send│F7:Capture│F8:Echo on/off│F9:Toggle DCD╠═════");
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(first_columns(lines[static_cast<std::size_t>(row)], 100),
              first_columns(lines[static_cast<std::size_t>(row)], 80))
        << "row " << row + 1 << " has cells beyond column 80";
  }
  EXPECT_EQ(line_with(lines, "qb2bbb"), line_with(lines, "1500.", 25)) << pane.screen();
  EXPECT_NE(line_with(lines, "1000", 25), -1) << "the scale";
  EXPECT_EQ(line_with(lines, "qb2bbb"), line_with(lines, "qb2bbb", 25))
      << "no text in the receive window before tuning:\n"
      << pane.screen();
  const std::string status_before = first_columns(lines[22], 100) + first_columns(lines[23], 100);

  // The screen keeps its own colours (yellow on blue) beside the view.
  const auto coloured = lines_of(pane.screen(true));
  EXPECT_EQ(coloured[18].rfind("\x1b[93m\x1b[44m═╣Transmitted data", 0), 0u) << coloured[18];
  EXPECT_EQ(coloured[21].rfind("\x1b[93m\x1b[44m═╣Tuning and status", 0), 0u) << coloured[21];
  pane.resize(80, 25);
  ASSERT_TRUE(pane.wait_for("1500.", 5, false)) << pane.screen();
  const auto small = lines_of(pane.screen());
  ASSERT_EQ(small.size(), 25u) << pane.screen();
  EXPECT_EQ(first_columns(small[18], 80), first_columns(lines[18], 80));
  pane.resize(100, 45);
  ASSERT_TRUE(pane.wait_for("1500.", 5)) << pane.screen();

  // A click on the second station's line tunes there; its next over
  // arrives in the receive window.
  lines = lines_of(pane.screen());
  const int station = line_with(lines, "1500.", 25);
  ASSERT_GT(station, 25) << pane.screen();
  pane.bytes("\x1b[<0;40;" + std::to_string(station + 1) + "M\x1b[<0;40;" +
             std::to_string(station + 1) + "m");
  ASSERT_TRUE(pane.wait_for("Rx freq= 1500.", 5)) << pane.screen();
  const auto tuned = lines_of(pane.screen());
  EXPECT_NE(first_columns(tuned[22], 100) + first_columns(tuned[23], 100), status_before);
  const auto in_window = [&] {
    const auto now = lines_of(pane.screen());
    for (int row = 0; row < 18; ++row) {
      if (now[static_cast<std::size_t>(row)].find("qb2bbb") != std::string::npos) return true;
    }
    return false;
  };
  bool arrived = false;
  for (int i = 0; i < 300 && !arrived; ++i) {
    arrived = in_window();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(arrived) << pane.screen();
  // The click was no key: nothing was sent or shown in the transmit window.
  const auto after = lines_of(pane.screen());
  EXPECT_EQ(first_columns(after[19], 80), "");
  EXPECT_EQ(first_columns(after[20], 80), "");
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
}

}  // namespace

namespace {

TEST(BandView, SaysWhatItNeedsOrStaysOff) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct row {
    const char* ini;
    const char* shown;  // the view's first line, empty for none
  };
  const row rows[] = {
      {"DSKLINE=soft\nDSKAIR=symbols\n", "Band view: needs the software DSK's audio"},
      {"DSKLINE=soft\nDSKAIR=band\nBANDVIEW=0\n", ""},
  };
  for (const row& r : rows) {
    tolaven_test::temp_workdir dir;
    tolaven_test::write_terminal_folder(dir, r.ini);
    tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven", "band",
                   100, 45);
    ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto lines = lines_of(pane.screen());
    ASSERT_GE(lines.size(), 26u);
    EXPECT_EQ(lines[25].substr(0, std::string(r.shown).size()), r.shown) << r.ini;
    for (std::size_t i = r.shown[0] != 0 ? 26 : 25; i < lines.size(); ++i)
      EXPECT_EQ(first_columns(lines[i], 100), "") << r.ini;
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
  }
}

}  // namespace

namespace {

// Columns to spare but no rows: the signals' lines beside the screen, and a
// click on one tunes there.
TEST(BandView, BesideTheScreenInAWideTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tolaven_test::temp_workdir dir;
  tolaven_test::write_terminal_folder(
      dir, "DSKLINE=soft\nDSKAIR=band\nBAND_SNR=10\nBAND_SEED=3\nCODE=V\nFREQ=1500\n");
  tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven", "band", 110,
                 25);
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  // The station near 1000 Hz calls within seconds of the start: its line,
  // beyond column 80, begins with its frequency.
  int row = -1;
  double hz = 0.0;
  for (int i = 0; i < 300 && row < 0; ++i) {
    const auto lines = lines_of(pane.screen());
    for (int r = 0; r < 25 && r < static_cast<int>(lines.size()) && row < 0; ++r) {
      const std::string& l = lines[static_cast<std::size_t>(r)];
      const std::string head = first_columns(l, 80);
      if (first_columns(l, 110).size() <= head.size()) continue;
      std::string beyond = first_columns(l, 110).substr(head.size());
      if (beyond.find("dB") == std::string::npos) continue;
      const std::size_t digit = beyond.find_first_of("0123456789");
      const double f = std::stod(beyond.substr(digit));
      if (std::abs(f - 1000.0) < 10.0) {
        row = r;
        hz = f;
      }
    }
    if (row < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(row, 0) << pane.screen();
  const auto lines = lines_of(pane.screen());
  EXPECT_EQ(first_columns(lines[18], 110),
            "═╣Transmitted data╠══╣F1:Tx track│F2:Tx on/off│F3:Morse ID│F4:Code│F5:Sound╠════");
  pane.bytes("\x1b[<0;100;" + std::to_string(row + 1) + "M");
  ASSERT_TRUE(pane.wait_for("Rx freq= 1500.0", 5, false)) << pane.screen();
  const std::string status = lines_of(pane.screen())[22];
  const std::size_t at = status.find("Rx freq=");
  ASSERT_NE(at, std::string::npos) << status;
  EXPECT_NEAR(std::stod(status.substr(at + 8)), hz, 1.0) << status;
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
}

}  // namespace

namespace {

// A bad band view setting ends the program as every bad setting does: the
// message in the terminal, exit code 1, and no screen ever drawn. With a
// real board as with the software DSK.
TEST(BandView, ABadSettingEndsTheProgramBeforeTheScreen) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct row {
    const char* settings;
    const char* said;
  };
  const row rows[] = {
      {"BANDVIEW_LOW=2000\nBANDVIEW_HIGH=2050\n",
       "BANDVIEW_HIGH=2050: at least 100 Hz above BANDVIEW_LOW=2000"},
      {"BANDVIEW_LOW=5000\n", "BANDVIEW_LOW=5000: a frequency from 0 to 4000 Hz"},
      {"BANDVIEW=2\n", "BANDVIEW=2: 0 (off) or 1 (on)"},
      {"BANDVIEW_HIGH=lots\n", "BANDVIEW_HIGH=lots: a frequency from 0 to 4000 Hz"},
  };
  for (const char* line : {"DSKLINE=soft\n", "DSKLINE=/dev/null\n"}) {
    for (const row& r : rows) {
      tolaven_test::temp_workdir dir;
      dir.write("TOLAVEN.INI", std::string(line) + r.settings);
      dir.write("TOLAVEN.COD", tolaven_test::shipped_code_table());
      tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven", "band",
                     100, 45);
      ASSERT_TRUE(pane.wait_for("EXIT=1", 10)) << r.settings << pane.screen();
      const std::string shown = pane.screen();
      EXPECT_NE(shown.find(r.said), std::string::npos) << shown;
      EXPECT_EQ(shown.find("Tuning and status"), std::string::npos) << shown;
    }
  }
}

}  // namespace

namespace {

// One long over a station, from `first_s`, with one preamble at its start.
void add_over(std::vector<float>& audio, double hz, const std::string& text, double first_s) {
  dsk::dsp_modulator m(0.15f);
  m.set_frequency_hz(hz);
  auto at = static_cast<std::size_t>(first_s * dsk::kSampleRate);
  float period[dsk::kSamplesPerSymbol];
  for (dsk::tx_symbol sym : modem_test::varicode_symbols(text)) {
    m.execute(sym, period);
    for (float v : period) {
      if (at < audio.size()) audio[at++] += v;
    }
  }
}

// The row (0-based) of the band view's line of the signal near `hz`, -1 for
// none.
int line_of_signal(const std::vector<std::string>& lines, double hz) {
  for (int r = 27; r < static_cast<int>(lines.size()); ++r) {
    const std::string& l = lines[static_cast<std::size_t>(r)];
    if (l.find("dB") == std::string::npos) continue;
    const std::size_t digit = l.find_first_of("0123456789");
    if (digit == std::string::npos || digit > 4) continue;
    if (std::abs(std::stod(l.substr(digit)) - hz) < 5.0) return r;
  }
  return -1;
}

int wait_for_line(const tmux_pane& pane, double hz, double seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    const int row = line_of_signal(lines_of(pane.screen()), hz);
    if (row >= 0) return row;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// An operator at 100x45: a station in the middle of a long over keeps its
// line's row when a station below it in frequency appears; a click on its
// line opens the receive window at once (no preamble follows); both R and T
// show while they stand on one frequency, and the waterfall, with its time
// marks, fills the rows the lines leave.
TEST(BandView, LinesStayPutAndAClickOnASendingStationOpensTheWindow) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tolaven_test::temp_workdir dir;
  std::vector<float> audio(static_cast<std::size_t>(120.0 * dsk::kSampleRate), 0.0f);
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "zulu de qz9zzz the weather is fine here ";
  add_over(audio, 1500.4, long_text, 0.5);
  add_over(audio, 600.0, "yankee de qy8yyy qy8yyy qy8yyy pse k", 14.0);
  std::mt19937_64 random(9);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (float& v : audio) v += noise(random);
  {
    dsk::wav_sink out(dir.file("band.wav"));
    ASSERT_EQ(out.write(audio.data(), static_cast<int>(audio.size())), dsk::audio_status::ok);
  }
  tolaven_test::write_terminal_folder(dir, "DSKLINE=soft\nWAVIN=band.wav\nCODE=V\nFREQ=1000\n");
  tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven", "band", 100,
                 45);
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();

  const int first = wait_for_line(pane, 1500.4, 12);
  ASSERT_GE(first, 27) << pane.screen();
  auto lines = lines_of(pane.screen());
  // Receive and transmit both at 1000 Hz: both markers on the scale.
  EXPECT_NE(lines[26].find('R'), std::string::npos) << lines[26];
  EXPECT_NE(lines[26].find('T'), std::string::npos) << lines[26];
  // One line, at the bottom; the waterfall takes every row above it.
  EXPECT_EQ(first, 44) << pane.screen();
  EXPECT_NE(pane.screen().find("-1s"), std::string::npos) << pane.screen();

  ASSERT_GE(wait_for_line(pane, 600.0, 20), 27) << pane.screen();
  lines = lines_of(pane.screen());
  EXPECT_EQ(line_of_signal(lines, 1500.4), first) << "the first line moved:\n" << pane.screen();
  EXPECT_NE(line_of_signal(lines, 600.0), first);

  const auto in_window = [&](const std::string& text) {
    const auto now = lines_of(pane.screen());
    for (int row = 0; row < 18; ++row) {
      if (now[static_cast<std::size_t>(row)].find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_FALSE(in_window("qz9zzz")) << pane.screen();
  pane.bytes("\x1b[<0;50;" + std::to_string(first + 1) + "M\x1b[<0;50;" +
             std::to_string(first + 1) + "m");
  ASSERT_TRUE(pane.wait_for("Rx freq= 1500.", 5)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("DCD ON", 5)) << pane.screen();
  bool arrived = false;
  for (int i = 0; i < 100 && !arrived; ++i) {
    arrived = in_window("qz9zzz");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(arrived) << "the station's text within 10 s of the click:\n" << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
}

}  // namespace
