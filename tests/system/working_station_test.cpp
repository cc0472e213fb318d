// Working a station as an operator does, in a 100x45 tmux pane on a
// recording in which a station calls CQ: a click on its call in the receive
// window fills the call, a word and a click on a field fill another, the
// answer sent by a click on the bar goes out on the DSK line (the trace)
// with the call in it, and a click on Log writes a record that the tests'
// own ADI reader reads back field for field.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsk/band/varicode.h"
#include "modem/protocol.h"
#include "system_test_support.h"
#include "tests/support/adif_test_reader.h"
#include "tests/support/tmux_pane.h"

namespace {

using tolaven_test::lines_of;
using tolaven_test::run_command;
using tolaven_test::tmux_pane;

constexpr char kCall[] = "QA1AAA";

// The 1-based terminal column of byte `at` of a pane line (UTF-8).
int column_of(const std::string& line, std::size_t at) {
  int col = 1;
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  return col;
}

// A left click at a 1-based cell, as the terminal reports it (SGR).
void click(const tmux_pane& pane, int row, int col) {
  pane.bytes("\x1b[<0;" + std::to_string(col) + ";" + std::to_string(row) + "M\x1b[<0;" +
             std::to_string(col) + ";" + std::to_string(row) + "m");
}

// Clicks on `word` in the rows `first` to `last` (1-based) of the pane.
bool click_word(const tmux_pane& pane, const std::string& word, int first, int last) {
  const auto lines = lines_of(pane.screen());
  for (int row = first; row <= last && row <= static_cast<int>(lines.size()); ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row - 1)];
    const std::size_t at = line.find(word);
    if (at == std::string::npos) continue;
    click(pane, row, column_of(line, at) + 1);
    return true;
  }
  return false;
}

// The text the terminal sent to the DSK as Varicode data words ("D", high
// byte, low byte), read from the trace's "> XX" lines.
std::string sent_text(const std::string& trace) {
  std::vector<int> bytes;
  for (const std::string& line : lines_of(trace)) {
    const std::size_t at = line.find(" > ");
    if (at != std::string::npos) bytes.push_back(std::stoi(line.substr(at + 3), nullptr, 16));
  }
  std::string text;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] != tolaven::kCmdData) continue;
    const auto word = static_cast<std::uint16_t>(bytes[i + 1] << 8 | bytes[i + 2]);
    for (int c = 1; c < 128; ++c) {
      if (dsk::band_varicode_word(static_cast<unsigned char>(c)) == word) {
        text += static_cast<char>(c);
        i += 2;
        break;
      }
    }
  }
  return text;
}

std::string field(const adif_test::fields& f, const std::string& name) {
  std::string v;
  adif_test::value(f, name, &v);
  return v;
}

TEST(WorkingAStation, FromACqToTheLogWithTheMouse) {
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tolaven_test::temp_workdir dir;
  // A station on 1000 Hz calling CQ, over after over.
  ASSERT_TRUE(tolaven_test::write_overs_recording(
      dir.file("cq.wav"), 240.0, {{1000.0, "cq cq de QA1AAA QA1AAA qth Lindholm pse k", 0.5}}, 7));
  tolaven_test::write_terminal_folder(
      dir,
      "DSKLINE=soft\nWAVIN=cq.wav\nCODE=V\nFREQ=1000\nMYCALL=QZ1TOL\n"
      "TRACE=trace.txt\nCONTROL=ctl.sock\nLOGSUBMODE=BPSK\n");
  std::ifstream mac(std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.MAC");
  dir.write("TOLAVEN.MAC", std::string(std::istreambuf_iterator<char>(mac), {}));

  tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven", "work", 100,
                 45);
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  ASSERT_TRUE(pane.wait_for(" CQ   ANS ", 5)) << pane.screen();
  // The bar before anything is filled: the answer needs the call. The over
  // in the receive window (rows 1-18): the band view's line shows the same
  // text, at times before the receive window does.
  ASSERT_TRUE(pane.wait_for_in_rows("pse k", 1, 18, 40)) << pane.screen();
  ASSERT_TRUE(click_word(pane, " ANS ", 26, 45));
  ASSERT_TRUE(pane.wait_for("ANS not sent: needs CALL", 5)) << pane.screen();

  // The call from the receive window (rows 1-18), the QTH by a word and a
  // click on its field.
  ASSERT_TRUE(click_word(pane, kCall, 1, 18)) << pane.screen();
  ASSERT_TRUE(pane.wait_for(std::string("CALL ") + kCall + "  ON ", 5)) << pane.screen();
  ASSERT_TRUE(click_word(pane, "Lindholm", 1, 18)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("\"Lindholm\": click the field", 5)) << pane.screen();
  ASSERT_TRUE(click_word(pane, "QTH -", 26, 45)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("QTH Lindholm", 5)) << pane.screen();
  // A name beyond ASCII and a comment with brackets, from the keyboard's
  // companion.
  const std::string ctl = "cd / && " + std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven-ctl -s " +
                          dir.file("ctl.sock") + " ";
  EXPECT_EQ(std::system((ctl + "set NAME 'Åsa' >/dev/null").c_str()), 0);
  EXPECT_EQ(std::system((ctl + "set NOTE 'a <b> and c>d' >/dev/null").c_str()), 0);
  EXPECT_EQ(std::system((ctl + "set SENT 599 >/dev/null").c_str()), 0);
  ASSERT_TRUE(pane.wait_for("NAME Åsa", 5)) << pane.screen();

  // The answer: on the air with the call in it, and PTT dropped after it.
  ASSERT_TRUE(click_word(pane, " ANS ", 26, 45));
  ASSERT_TRUE(pane.wait_for("ANS sent", 5)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("PTT ON", 10)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("PTT ON", 60, false)) << pane.screen();
  const std::string on_air = sent_text(dir.read("trace.txt"));
  EXPECT_NE(on_air.find("QA1AAA QA1AAA de QZ1TOL QZ1TOL QZ1TOL pse kn\r"), std::string::npos)
      << on_air;

  // My own call in the echo of the answer is not the other station's.
  ASSERT_TRUE(pane.wait_for("de QZ1TOL", 5)) << pane.screen();
  ASSERT_TRUE(click_word(pane, "QZ1TOL", 1, 18)) << pane.screen();
  EXPECT_FALSE(pane.wait_for("CALL QZ1TOL", 2)) << pane.screen();

  ASSERT_TRUE(click_word(pane, " Log", 26, 45));
  ASSERT_TRUE(pane.wait_for(std::string(kCall) + " logged", 5)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("CALL -  NAME -", 5)) << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();

  const adif_test::document log = adif_test::parse(dir.read("TOLAVEN.ADI"));
  EXPECT_TRUE(log.has_header);
  EXPECT_FALSE(log.trailing_garbage);
  ASSERT_EQ(log.records.size(), 1u);
  const adif_test::fields& r = log.records[0];
  EXPECT_EQ(field(r, "CALL"), kCall);
  EXPECT_EQ(field(r, "QTH"), "Lindholm");
  EXPECT_EQ(field(r, "NAME"), "Asa");
  EXPECT_EQ(field(r, "COMMENT"), "a <b> and c>d");
  EXPECT_EQ(field(r, "RST_SENT"), "599");
  EXPECT_EQ(field(r, "MODE"), "PSK");
  EXPECT_EQ(field(r, "SUBMODE"), "BPSK");
  EXPECT_EQ(field(r, "STATION_CALLSIGN"), "QZ1TOL");
  EXPECT_EQ(field(r, "FREQ"), "") << "no CAT, no frequency on the air";
  EXPECT_EQ(field(r, "TIME_ON").size(), 6u);
}

}  // namespace
