// The terminal as its users meet it: the real program in a tmux pane on the
// software DSK's symbol channel, driven by keys. A transmission with echo on
// comes back through the DSK's receiver into the receive window and the
// capture file; PTT drops only after the DSK's empty report; a file is sent;
// F3 ends with the Morse identification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system_test_support.h"
#include "tests/support/tmux_pane.h"

namespace {

using tolaven_test::have_tmux;
using tolaven_test::lines_of;
using tolaven_test::tmux_pane;

// The index of the first trace line at or after `from` that ends with `what`.
std::size_t find_event(const std::vector<std::string>& trace, const std::string& what,
                       std::size_t from = 0) {
  for (std::size_t i = from; i < trace.size(); ++i) {
    const auto& l = trace[i];
    if (l.size() >= what.size() && l.compare(l.size() - what.size(), what.size(), what) == 0) {
      return i;
    }
  }
  return trace.size();
}

}  // namespace

TEST(EndToEnd, TransmitEchoFileSendCaptureAndMorseOnTheSoftwareDsk) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tolaven_test::temp_workdir dir;
  tolaven_test::write_terminal_folder(
      dir, "DSKLINE=soft\nDSKAIR=symbols\nCODE=V\nID=\"de tst\"\nTRACE=trace.txt\n");
  dir.write("msg.txt", "  file text\r");

  tmux_pane pane(dir.path().string(), std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven");
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  pane.keys("F7 F2");
  ASSERT_TRUE(pane.wait_for("PTT ON", 5)) << pane.screen();
  pane.keys("hello");
  // Wait until the DSK has sent it back, before the prompt stops reception.
  ASSERT_TRUE(pane.wait_for("hello", 15)) << pane.screen();
  pane.keys("F6");
  ASSERT_TRUE(pane.wait_for("File to send?:", 5)) << pane.screen();
  pane.keys("msg.txt Enter");
  ASSERT_TRUE(pane.wait_for("file text", 20)) << pane.screen();
  ASSERT_TRUE(pane.wait_for("FILE SEND", 5, false)) << pane.screen();
  pane.keys("F3");
  ASSERT_TRUE(pane.wait_for("TRANSMITTING", 5, false)) << pane.screen();
  // The carrier tail and the Morse words take some seconds on the air.
  ASSERT_TRUE(pane.wait_for("PTT ON", 40, false)) << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();

  const std::string captured = dir.read("CAPTURE.TXT");
  EXPECT_NE(captured.find("hello"), std::string::npos) << captured;
  EXPECT_NE(captured.find("file text"), std::string::npos) << captured;
  EXPECT_NE(captured.find("+CW+"), std::string::npos) << captured;

  // PTT: keyed once, released once, after the DSK's empty report was read.
  const auto trace = lines_of(dir.read("trace.txt"));
  const std::size_t keyed = find_event(trace, "RTS 1");
  const std::size_t report = find_event(trace, "< 03", keyed);
  const std::size_t released = find_event(trace, "RTS 0", keyed);
  ASSERT_LT(keyed, trace.size());
  ASSERT_LT(released, trace.size());
  EXPECT_LT(report, released) << "PTT dropped before the empty report";
  EXPECT_EQ(find_event(trace, "RTS 1", keyed + 1), trace.size()) << "keyed once";
  // F3 queued the Morse word space "D" 0x80 0x01 before the release. Bytes
  // read from the DSK may stand between the bytes sent.
  std::string sent;
  for (std::size_t i = keyed; i < released; ++i) {
    const auto at = trace[i].find(" > ");
    if (at != std::string::npos) sent += trace[i].substr(at + 3) + " ";
  }
  const bool word_space = sent.find("44 80 01 ") != std::string::npos;
  EXPECT_TRUE(word_space);
}
