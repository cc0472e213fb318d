// Capture of received text: periods append, every byte reaches the file at
// once, and a capture that can no longer be written stops and says so.
#include "ui/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/console/access.h"
#include "receive/receive.h"
#include "system_test_support.h"
#include "ui/screen.h"

using namespace tolaven;
using tolaven_test::temp_workdir;

namespace {

void receive_text(const std::string& s) {
  for (char c : s) dispchar(c, &rxwin);
}

std::string capture_field() {
  return console_row_bytes(24).substr(49, 7);
}

class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    console_use_terminal(false);
    console_reset();
    capture = 0;
    cap_fp = nullptr;
    rxwin = {1, 1, 80, 18, 1, 1};
  }
  void TearDown() override {
    if (capture) toggle_capture();
  }
};

}  // namespace

TEST_F(CaptureTest, PeriodsAppendAndBytesArriveAtOnce) {
  temp_workdir dir;
  dir.write("CAPTURE.TXT", "old ");
  dcd = -1;
  toggle_capture();
  ASSERT_NE(capture, 0);
  EXPECT_EQ(capture_field(), "CAPTURE");
  receive_text("one\r");
  // Nothing waits in a buffer: the file has it while capture is still on.
  EXPECT_EQ(dir.read("CAPTURE.TXT"), "old one\r");

  dcd = 0;
  receive_text("not shown");
  toggle_capture();
  EXPECT_EQ(capture_field(), "       ");

  dcd = -1;
  receive_text("between");
  toggle_capture();
  receive_text("two");
  toggle_capture();
  EXPECT_EQ(dir.read("CAPTURE.TXT"), "old one\rtwo");
}

TEST_F(CaptureTest, AFailedWriteStopsTheCapture) {
  temp_workdir dir;
  ASSERT_EQ(::symlink("/dev/full", (dir.path() / "CAPTURE.TXT").c_str()), 0);
  dcd = -1;
  toggle_capture();
  ASSERT_NE(capture, 0);
  receive_text("x");
  EXPECT_EQ(capture, 0);
  EXPECT_EQ(cap_fp, nullptr);
  EXPECT_EQ(capture_field(), "       ");
  receive_text("y");  // no write is tried on the closed file
  EXPECT_EQ(capture, 0);
}

TEST_F(CaptureTest, AFileThatCannotBeOpenedLeavesCaptureOff) {
  temp_workdir dir;
  std::filesystem::create_directory(dir.path() / "CAPTURE.TXT");
  toggle_capture();
  EXPECT_EQ(capture, 0);
  EXPECT_EQ(capture_field(), "       ");
}
