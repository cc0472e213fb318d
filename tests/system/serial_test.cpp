// The UART driver and the receive ring.
#include "link/serial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/config.h"
#include "line_fixture.h"

using namespace tolaven;
using namespace tolaven_test;

namespace {

// Checks the serial driver by its UART register accesses, the bytes it sends and the ring it
// fills. Received bytes are queued on a scripted line, and a behaviour callback can answer the
// bytes sent. Tests call initcom themselves, after the inversion flags it uses are set. Bytes
// enter the ring at rxbufinptr and bufcount counts those waiting, while the echo-checking sends
// keep their answers out of it.
class SerialTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    dtrinvert = rtsinvert = 0;
  }
  void receive_one(std::uint8_t b) {
    line->queue_receive(b);
    wait_data_ready();
    getrxdata();
  }
};

}  // namespace

TEST_F(SerialTest, InitcomRegisterWrites) {
  initcom(57600, 2);
  using w = std::pair<int, std::uint8_t>;
  // Bit 0x80 in register 3 opens the divisor latch, so registers 0 and 1 first take the divisor,
  // 115200 / 57600 = 2. Once register 3 is written without that bit, register 1 is the interrupt
  // enable and is set to 0.
  EXPECT_EQ(writes(),
            (std::vector<w>{{3, 0x87}, {0, 0x02}, {1, 0x00}, {3, 0x07}, {1, 0x00}, {4, 0x01}}));
  line->clear_log();
  initcom(1556, 1);
  EXPECT_EQ(writes(),
            (std::vector<w>{{3, 0x83}, {0, 0x4A}, {1, 0x00}, {3, 0x03}, {1, 0x00}, {4, 0x01}}));
  EXPECT_NEAR(line->bits_per_second(), 115200.0 / 74, 1e-9);
  EXPECT_EQ(line->stop_bits(), 1);
  // After the set-up the line status and the receiver buffer are read once.
  const auto& last = line->accesses();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2].port, 0x3F8 + kRegLineStatus);
  EXPECT_EQ(last.back().port, 0x3F8 + kRegData);
  EXPECT_FALSE(last.back().write);
}

TEST_F(SerialTest, FramingDivisorAndModemControl) {
  // Of these stop counts just 2 sets bit 0x04; 0 and 3 give one stop bit. For 50000 baud, 115200 /
  // 50000 = 2.304 is used as 2.
  struct {
    unsigned baud;
    int nstop;
    std::uint8_t lcr;
    std::uint8_t divisor_low;
  } formats[] = {{57600, 0, 0x03, 2},
                 {57600, 3, 0x03, 2},
                 {2400, 2, 0x07, 48},
                 {50000, 1, 0x03, 2},
                 {300, 1, 0x03, 0x80}};
  for (const auto& f : formats) {
    line->clear_log();
    initcom(f.baud, f.nstop);
    EXPECT_EQ(writes_to(3).back(), f.lcr) << f.baud;
    EXPECT_EQ(writes_to(0).front(), f.divisor_low) << f.baud;
  }
  // Relies on 300 baud being the last format, whose writes are still in the log.
  EXPECT_EQ(writes_to(1).front(), 0x01) << "divisor 384's high byte";

  // DTR (0x01) comes up asserted and RTS (0x02) released; each inversion flag flips its own bit.
  struct {
    int dtr_inv;
    int rts_inv;
    std::uint8_t mcr;
  } lines[] = {{0, 0, 0x01}, {1, 0, 0x00}, {0, 1, 0x03}, {1, 1, 0x02}};
  for (const auto& l : lines) {
    dtrinvert = static_cast<std::int16_t>(l.dtr_inv);
    rtsinvert = static_cast<std::int16_t>(l.rts_inv);
    line->clear_log();
    initcom(1556, 1);
    EXPECT_EQ(writes_to(4), (bytes{l.mcr}));
  }
}

TEST_F(SerialTest, RingWrapsAndHolds255) {
  initcom(1556, 1);
  // From 250, the value 5 lands in the last cell, 6 wraps to cell 0, and the pointer ends at 260 -
  // 256 = 4.
  rxbufinptr = rxbufoutptr = 250;
  for (int i = 0; i < 10; ++i) receive_one(static_cast<std::uint8_t>(i));
  EXPECT_EQ(rxbuf[255], 5);
  EXPECT_EQ(rxbuf[0], 6);
  EXPECT_EQ(rxbufinptr, 4);
  EXPECT_EQ(bufcount, 10);
}

TEST_F(SerialTest, The256thWaitingByteIsAnOverrun) {
  initcom(1556, 1);
  for (int i = 0; i < 255; ++i) receive_one(static_cast<std::uint8_t>(i));
  // One more byte would bring rxbufinptr round to rxbufoutptr, the same as in an empty ring.
  EXPECT_EQ(bufcount, 255);
  testing::FLAGS_gtest_death_test_style = "fast";
  // The exit happens in a child process whose stderr is matched, so the child points stdout there
  // first.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        receive_one(0xAA);
      },
      testing::ExitedWithCode(1), "^Internal buffer overrun!!!\n$");
}

TEST_F(SerialTest, SendbyteMovesAWaitingByteIntoTheRingFirst) {
  initcom(1556, 1);
  line->queue_receive(0x5A);
  wait_data_ready();
  line->clear_log();
  sendbyte(0x42);
  EXPECT_EQ(bufcount, 1);
  EXPECT_EQ(rxbuf[0], 0x5A);
  EXPECT_EQ(sent(), (bytes{0x42}));
  // The receive register was read before the byte was written.
  bool read_first = false;
  // Reads and writes share port 0x3F8; the scan stops at the first write, so a later read cannot
  // count.
  for (const auto& a : line->accesses()) {
    if (a.port == 0x3F8 && !a.write) read_first = true;
    if (a.port == 0x3F8 && a.write) break;
  }
  EXPECT_TRUE(read_first);
}

TEST_F(SerialTest, EchoChecks) {
  initcom(57600, 2);
  line->set_behaviour([](scripted_line& l, std::uint8_t b) { l.queue_receive(b); });
  EXPECT_EQ(sendbytewait(0x55), 1);
  EXPECT_EQ(bufcount, 0) << "the echo does not enter the ring";

  line->set_behaviour(
      [](scripted_line& l, std::uint8_t b) { l.queue_receive(static_cast<std::uint8_t>(b ^ 1)); });
  EXPECT_EQ(sendbytewait(0x55), 0);
  EXPECT_EQ(bufcount, 0);

  line->set_behaviour({});
  EXPECT_EQ(sendbytewait(0x55), 0) << "a missing echo ends the wait";

  line->clear_log();
  line->set_behaviour([](scripted_line& l, std::uint8_t b) { l.queue_receive(b); });
  EXPECT_EQ(sendwordwait(0x1234), 1);
  EXPECT_EQ(sent(), (bytes{0x12, 0x34}));

  line->clear_log();
  line->set_behaviour([](scripted_line& l, std::uint8_t) { l.queue_receive(0x00); });
  EXPECT_EQ(sendwordwait(0x1234), 0);
  EXPECT_EQ(sent(), (bytes{0x12})) << "the low byte is not sent after a bad high byte";
}
