// Received symbol processing: phase change, frequency correction, the
// once-a-second resend, the tuning indicator, the bit decision and DCD.
#include "receive/receive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "coding/text_mode.h"
#include "line_fixture.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "modem/protocol.h"
#include "modem/transmit.h"
#include "platform/console/access.h"
#include "platform/process/virtual_clock.h"
#include "system_test_support.h"

using namespace tolaven;
using namespace tolaven_test;

namespace {

class ReceiveTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    initcom(1556, 1);
    ptton = 0;
    vlcode = 0;
    txtrack = 0;
    freq = 1000.0;
    // A known starting point: phase 128 after one reversal, so that the
    // carrier detector's register is neither all zeros nor all ones for the
    // next 15 symbols and leaves a forced dcd alone.
    for (int i = 0; i < 17; ++i) take(0);
    take(128);
    line->clear_log();
  }

  // Puts one byte into the ring and processes it.
  void take(std::uint8_t b) {
    rxbuf[static_cast<std::size_t>(rxbufinptr)] = b;
    rxbufinptr = static_cast<std::int16_t>((rxbufinptr + 1) % 256);
    ++bufcount;
    receive();
  }

  static char cell(int col, int row) {
    return console_row_bytes(row)[static_cast<std::size_t>(col - 1)];
  }
  // The ring cell that shows the mark, as (column, row); (0, 0) if none.
  static std::pair<int, int> mark() {
    std::pair<int, int> at{0, 0};
    int marks = 0;
    for (int row = 23; row <= 25; ++row) {
      for (int col = 1; col <= 3; ++col) {
        if (cell(col, row) == '*') {
          at = {col, row};
          ++marks;
        }
      }
    }
    return marks == 1 ? at : std::pair<int, int>{0, 0};
  }
};

}  // namespace

TEST_F(ReceiveTest, PhaseChangeIndicatorAndDecision) {
  dcd = -1;  // correction on
  struct {
    std::uint8_t change;
    int col, row;
    double dfreq;
  } cases[] = {
      {0, 2, 23, 0.0},      {128, 2, 25, 0.0},  {64, 1, 24, 0.0},    {62, 1, 24, 124e-4},
      {192, 3, 24, 0.0},    {14, 2, 23, 28e-4}, {16, 1, 23, 32e-4},  {238, 3, 23, -36e-4},
      {240, 2, 23, -32e-4}, {2, 2, 23, 4e-4},   {126, 2, 25, -4e-4}, {130, 2, 25, 4e-4},
      {254, 2, 23, -4e-4},
  };
  std::uint8_t phase = 128;
  for (const auto& c : cases) {
    const double before = freq;
    phase = static_cast<std::uint8_t>(phase + c.change);
    take(phase);
    EXPECT_EQ(mark(), (std::pair<int, int>{c.col, c.row})) << int(c.change);
    EXPECT_NEAR(freq - before, c.dfreq, 1e-12) << int(c.change);
  }
  EXPECT_EQ(cell(2, 24), ' ') << "the centre is painted by the screen set-up, not here";
}

TEST_F(ReceiveTest, WrapOfThePhaseAndStatusBytesBetween) {
  dcd = -1;
  take(128 + 126);
  const double before = freq;
  take(0x07);  // a full report between two phase bytes
  EXPECT_EQ(dsp_buf_full, -1);
  take(2);  // compared with 254: a change of 4
  EXPECT_NEAR(freq - before, 8e-4, 1e-12);
  EXPECT_EQ(mark(), (std::pair<int, int>{2, 23}));
}

TEST_F(ReceiveTest, CorrectionGatedByPttAndDcd) {
  dcd = 0;
  double before = freq;
  take(128 + 4);
  EXPECT_EQ(freq, before) << "no correction without carrier";
  dcd = -1;
  ptton = -1;
  take(128 + 8);
  EXPECT_EQ(freq, before) << "no correction while keyed";
  ptton = 0;
  take(128 + 12);
  EXPECT_NEAR(freq - before, 8e-4, 1e-12);
}

TEST_F(ReceiveTest, OnceASecondResendFollowsTheClockWhileKeyed) {
  dcd = 0;
  virtual_clock_advance(1.0);
  take(0);
  EXPECT_EQ(sent(), (bytes{0x46, 0x14, 0x7B})) << "the first symbol of a new second";
  line->clear_log();
  take(0);
  EXPECT_TRUE(sent().empty()) << "once a second";

  ptton = -1;
  virtual_clock_advance(1.0);
  take(0);
  EXPECT_TRUE(sent().empty()) << "no resend while keyed";
  ptton = 0;
  take(0);
  EXPECT_TRUE(sent().empty()) << "the keyed symbol took that second";
  virtual_clock_advance(1.0);
  txtrack = 1;
  take(0);
  EXPECT_EQ(sent(), (bytes{0x46, 0x14, 0x7B, 0x4E})) << "tracking adds N";
}

TEST_F(ReceiveTest, CarrierDetectHysteresisAndOverride) {
  std::uint8_t phase = 128;
  auto reversal = [&] { take(phase = static_cast<std::uint8_t>(phase + 128)); };
  auto steady = [&] { take(phase); };
  auto dcd_field = [] { return screen_cells(65, 24, 7); };

  for (int i = 0; i < 16; ++i) steady();
  EXPECT_EQ(dcd_field(), "DCD OFF");
  for (int i = 0; i < 15; ++i) reversal();
  EXPECT_EQ(dcd, 0);
  reversal();
  EXPECT_EQ(dcd, -1);
  EXPECT_EQ(dcd_field(), "DCD ON ");
  steady();
  for (int i = 0; i < 15; ++i) reversal();
  EXPECT_EQ(dcd, -1) << "a mixture keeps the state";
  for (int i = 0; i < 15; ++i) steady();
  EXPECT_EQ(dcd, -1);
  steady();
  EXPECT_EQ(dcd, 0);
  EXPECT_EQ(dcd_field(), "DCD OFF");

  // F9's manual state holds until the register is all ones or all zeros again.
  reversal();
  dcd = !dcd;
  showdcd();
  EXPECT_EQ(dcd_field(), "DCD ON ");
  for (int i = 0; i < 10; ++i) steady();
  EXPECT_EQ(dcd, 1);
  for (int i = 0; i < 6; ++i) steady();
  EXPECT_EQ(dcd, 0);
}

TEST_F(ReceiveTest, UnderrunEndsTheProgram) {
  testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        bufcount = -1;
        rxbufinptr = static_cast<std::int16_t>(rxbufoutptr + 1);
        receive();
      },
      testing::ExitedWithCode(1), "^Internal buffer underrun!\n$");
}
