// The 8250 register model over the scripted line, under the virtual clock:
// register semantics, line operations, pacing, the single receive register.
#include <gtest/gtest.h>

#include <vector>

#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "platform/uart/scripted_line.h"

namespace {

constexpr int kBase = 0x2F8;
constexpr int kData = kBase + 0;
constexpr int kIer = kBase + 1;
constexpr int kLcr = kBase + 3;
constexpr int kMcr = kBase + 4;
constexpr int kLsr = kBase + 5;
constexpr unsigned char kDataReady = 0x01;
constexpr unsigned char kOverrun = 0x02;
constexpr unsigned char kTxEmpty = 0x20;

class UartModel : public ::testing::Test {
 protected:
  void SetUp() override {
    port_map_reset();
    virtual_clock_enable(true);
    line = scripted_line_install(kBase);
  }
  void TearDown() override {
    port_map_reset();
    virtual_clock_enable(false);
  }

  // The port set-up as the terminal does it.
  void program(unsigned divisor, unsigned char framing, unsigned char mcr) {
    outportb(kLcr, framing | 0x80);
    outportb(kData, static_cast<unsigned char>(divisor & 0xFF));
    outportb(kIer, static_cast<unsigned char>(divisor >> 8));
    outportb(kLcr, framing);
    outportb(kIer, 0);
    outportb(kMcr, mcr);
  }

  void send(unsigned char byte) {
    while (!(inportb(kLsr) & kTxEmpty)) {
    }
    outportb(kData, byte);
  }

  std::shared_ptr<scripted_line> line;
};

TEST_F(UartModel, SetUpBecomesLineFormatAndLevels) {
  struct case_t {
    unsigned divisor;
    unsigned char framing;
    double bits_per_second;
    int stop_bits;
  };
  const std::vector<case_t> cases = {
      {2, 0x07, 57600.0, 2},
      {74, 0x03, 115200.0 / 74, 1},
      {48, 0x07, 2400.0, 2},
      {0x0180, 0x03, 300.0, 1},  // a divisor above 255 uses the high latch byte
  };
  for (const auto& c : cases) {
    program(c.divisor, c.framing, 0x01);
    EXPECT_DOUBLE_EQ(line->bits_per_second(), c.bits_per_second) << c.divisor;
    EXPECT_EQ(line->stop_bits(), c.stop_bits) << c.divisor;
    // The latch reads back while DLAB is set; without DLAB offset 1 is the
    // interrupt enable register again.
    outportb(kLcr, c.framing | 0x80);
    EXPECT_EQ(inportb(kData), c.divisor & 0xFF);
    EXPECT_EQ(inportb(kIer), c.divisor >> 8);
    outportb(kLcr, c.framing);
    EXPECT_EQ(inportb(kIer), 0);
  }
  // The line format changes only when DLAB is cleared: one entry per case.
  ASSERT_EQ(line->formats().size(), cases.size());
  EXPECT_EQ(line->formats()[0].stop_bits, 2);

  // DTR and RTS follow modem-control bits 0 and 1; a write that changes
  // neither is no line change.
  outportb(kMcr, 0x03);
  outportb(kMcr, 0x0B);
  outportb(kMcr, 0x02);
  EXPECT_EQ(inportb(kMcr), 0x02);
  ASSERT_EQ(line->controls().size(), 3u);  // DTR on at set-up, RTS on, DTR off
  EXPECT_TRUE(line->controls()[0].dtr);
  EXPECT_FALSE(line->controls()[0].rts);
  EXPECT_TRUE(line->controls()[1].rts);
  EXPECT_FALSE(line->controls()[2].dtr);
  EXPECT_TRUE(line->controls()[2].rts);
}

TEST_F(UartModel, TransmitterIsBusyForOneCharacterTime) {
  program(74, 0x03, 0x01);
  const double char_time = 10.0 / (115200.0 / 74);
  send('A');
  EXPECT_FALSE(inportb(kLsr) & kTxEmpty);
  send('B');
  send('C');
  ASSERT_EQ(line->sent_bytes(), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  const auto& sent = line->sent();
  // Under the virtual clock the wait for the transmitter ends right when it
  // frees, give or take the few register accesses in between.
  EXPECT_NEAR(sent[1].time - sent[0].time, char_time, 5e-6);
  EXPECT_NEAR(sent[2].time - sent[1].time, char_time, 5e-6);

  // Two stop bits make a character 11 bits long.
  program(2, 0x07, 0x01);
  send('D');
  send('E');
  EXPECT_NEAR(sent[4].time - sent[3].time, 11.0 / 57600, 5e-6);
}

TEST_F(UartModel, ReceiveRegisterHoldsOneByteAndGivesItAgain) {
  program(74, 0x03, 0x01);
  const double char_time = 10.0 / (115200.0 / 74);
  line->queue_receive(0x42);
  EXPECT_FALSE(inportb(kLsr) & kDataReady);  // still crossing the line
  virtual_clock_advance(char_time);
  EXPECT_TRUE(inportb(kLsr) & kDataReady);
  EXPECT_EQ(inportb(kData), 0x42);
  EXPECT_FALSE(inportb(kLsr) & kDataReady);
  EXPECT_EQ(inportb(kData), 0x42);  // read twice, the same byte again

  // Bytes queued together come in one character time apart, so a host that
  // polls in time takes them all.
  const std::vector<std::uint8_t> burst = {1, 2, 3, 4};
  line->queue_receive(burst);
  std::vector<std::uint8_t> got;
  for (int polls = 0; polls < 100 && got.size() < burst.size(); ++polls) {
    virtual_clock_advance(char_time / 2);
    if (inportb(kLsr) & kDataReady) got.push_back(inportb(kData));
  }
  EXPECT_EQ(got, burst);

  // A host that does not look in time finds only the last byte, and the
  // overrun bit, which reading the line status clears.
  line->queue_receive(burst);
  virtual_clock_advance(char_time * 5);
  const unsigned char status = inportb(kLsr);
  EXPECT_TRUE(status & kDataReady);
  EXPECT_TRUE(status & kOverrun);
  EXPECT_FALSE(inportb(kLsr) & kOverrun);
  EXPECT_EQ(inportb(kData), 4);
  EXPECT_EQ(line->pending_receive(), 0u);
}

TEST_F(UartModel, BehaviourRepliesAfterTheRoundTrip) {
  program(2, 0x07, 0x01);
  const double char_time = 11.0 / 57600;
  line->set_behaviour([](scripted_line& l, std::uint8_t byte) {
    l.queue_receive(byte == 0x80 ? std::uint8_t{0x1B} : byte);
  });
  const double start = platform_now();
  send(0x80);
  double ready_at = 0.0;
  while (!(inportb(kLsr) & kDataReady)) ready_at = platform_now();
  EXPECT_EQ(inportb(kData), 0x1B);
  // Out one character time, back another.
  EXPECT_NEAR(ready_at - start, 2 * char_time, 5e-6);

  // Timed bytes come in at their time, before bytes queued for later.
  line->queue_receive_at(platform_now() + 0.100, 0x22);
  line->queue_receive_at(platform_now() + 0.050, 0x11);
  virtual_clock_advance(0.060);
  EXPECT_EQ(inportb(kData), 0x11);
  virtual_clock_advance(0.060);
  EXPECT_EQ(inportb(kData), 0x22);
}

TEST_F(UartModel, RecordsAccessesAndFoldsPollingLoops) {
  program(74, 0x03, 0x01);
  line->clear_log();
  send('x');
  send('y');
  const auto& acc = line->accesses();
  ASSERT_GE(acc.size(), 4u);
  EXPECT_FALSE(acc[0].write);
  EXPECT_EQ(acc[0].port, kLsr);
  EXPECT_TRUE(acc[1].write);
  EXPECT_EQ(acc[1].port, kData);
  EXPECT_EQ(acc[1].value, 'x');
  EXPECT_TRUE(acc.back().write);
  EXPECT_EQ(acc.back().value, 'y');

  // A polling loop of reads that return one value is one entry with a count.
  virtual_clock_advance(0.1);
  const std::size_t before = acc.size();
  for (int i = 0; i < 100; ++i) inportb(kLsr);
  ASSERT_EQ(acc.size(), before + 1);
  EXPECT_EQ(acc.back().repeat, 100u);
  EXPECT_EQ(acc.back().value, 0x60);

  // Addresses outside the four UARTs read as an empty bus and are not
  // recorded.
  EXPECT_EQ(inportb(0x378), 0xFF);
  outportb(0x378, 1);
  EXPECT_EQ(line->accesses().size(), acc.size());
}

}  // namespace
