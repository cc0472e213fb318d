// The running program: the run-time commands, also in the middle of a
// transmission, the transmit buffer's full and empty reports, and the order
// of status and phase bytes on the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dsk_test_host.h"

namespace {

using dsk::board;
using dsk::tx_symbol;
using dsk_test::bench;
using dsk_test::bytes;

constexpr std::uint8_t kFull = board::kFullReport;
constexpr std::uint8_t kEmpty = board::kEmptyReport;
constexpr std::uint8_t kPhase = 0x20;  // the recording modem's phase, bit 0 cleared

bytes data(std::uint16_t word) {
  return {0x44, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

// One character a symbol: K key up, S steady, R reversal.
std::string symbol_text(const std::vector<tx_symbol>& symbols) {
  std::string text;
  for (tx_symbol s : symbols) {
    text += s == tx_symbol::key_up ? 'K' : s == tx_symbol::steady ? 'S' : 'R';
  }
  return text;
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct BoardRunning : ::testing::Test {
  bench b;
  void SetUp() override {
    b.load_shipped();
    ASSERT_EQ(b.board.current(), board::state::running);
    b.modem.symbols.clear();
  }
};

TEST_F(BoardRunning, FrequencyAndEchoCommandsReachTheModem) {
  EXPECT_EQ(b.exchange({0x46, 0x14, 0x80}), bytes{});
  EXPECT_EQ(b.modem.rx_frequency, 0x1480);
  EXPECT_EQ(b.modem.tx_frequency, 5243);  // "F" alone leaves the transmitter
  b.exchange({0x4E});
  EXPECT_EQ(b.modem.tx_frequency, 0x1480);
  b.exchange({0x46, 0x14, 0x76});
  EXPECT_EQ(b.modem.tx_frequency, 0x1480);
  b.exchange({0x4E});
  EXPECT_EQ(b.modem.tx_frequency, 0x1476);

  b.exchange({0x45, 0xFF});
  EXPECT_EQ(b.modem.echo, 1);
  b.exchange({0x45, 0x00});
  EXPECT_EQ(b.modem.echo, 0);
}

TEST_F(BoardRunning, ArgumentBytesAreNeverTakenAsCommands) {
  // Argument bytes that look like commands, and unknown bytes between.
  b.exchange(concat({{0x00, 0x13, 0xFE}, data(0x4642), {0x46, 0x4E, 0x44}, {0x45, 0x42}}));
  EXPECT_EQ(b.board.transmitter().waiting(), 1);
  EXPECT_EQ(b.modem.rx_frequency, 0x4E44);
  EXPECT_EQ(b.modem.tx_frequency, 5243);
  EXPECT_EQ(b.modem.echo, 1);
}

TEST_F(BoardRunning, CommandsInTheMiddleOfATransmission) {
  // The Varicode preamble, then commands between the symbol periods of it.
  b.exchange(concat({data(0x8003), data(0x8003), data(0x0103)}));
  EXPECT_EQ(b.symbols(5), bytes(5, kPhase));
  b.exchange({0x46, 0x14, 0x7B, 0x4E, 0x45, 0xFF});
  EXPECT_EQ(b.symbols(5), bytes(5, kPhase));
  b.exchange(concat({{0x42, 0xFF}, data(0xFFFF), {0x46}}));
  b.symbols(1);
  b.exchange({0x14, 0x80});
  EXPECT_EQ(b.modem.rx_frequency, 0x1480);
  EXPECT_EQ(b.modem.echo, 1);
  b.symbols(40);
  // 32 reversals, then the 13 steady bits, not disturbed by the commands;
  // then idle reversals: the carrier stays on.
  EXPECT_EQ(symbol_text(b.modem.symbols), std::string(32, 'R') + std::string(13, 'S') + "RRRRRR");
}

TEST_F(BoardRunning, StartupWordKeysUpAndTheBoardSendsNothingButPhases) {
  // The host's start-up sequence: nothing is reported, the transmitter stays
  // key up, and one phase byte comes per symbol period.
  EXPECT_EQ(b.exchange(concat(
                {{0x42, 0x00, 0x46, 0x14, 0x7B, 0x4E}, data(0x0008), {0x45, 0xFF, 0x42, 0x00}})),
            bytes{});
  EXPECT_EQ(b.symbols(4), bytes(4, kPhase));
  EXPECT_EQ(symbol_text(b.modem.symbols), "KKKK");
}

TEST_F(BoardRunning, FullReportWhenTheBufferBecomesFull) {
  // Reported once as the 32nd word waits, not for the words after it.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(b.exchange(data(0xFFFF)), bytes{});
  EXPECT_EQ(b.exchange(data(0xFFFF)), bytes{kFull});
  EXPECT_EQ(b.exchange(data(0xFFFF)), bytes{});
  // The words past the threshold are kept: a Morse identification is sent
  // whatever the reports say.
  for (int i = 0; i < 100; ++i) b.exchange(data(0x0011));
  EXPECT_EQ(b.board.transmitter().waiting(), 133);
  EXPECT_EQ(b.board.lost_words(), 0);

  // With "B" 0xFF no full report comes, however full it gets.
  bench other;
  other.load_shipped();
  other.exchange({0x42, 0xFF});
  for (int i = 0; i < 40; ++i) EXPECT_EQ(other.exchange(data(0xFFFF)), bytes{});
}

TEST_F(BoardRunning, FullReportAgainAfterTheBufferHasDrained) {
  for (int i = 0; i < 32; ++i) b.exchange(data(0x0009));
  b.exchange({0x42, 0xFF});
  // 32 one-bit words: the 32nd is taken in the 32nd period.
  const bytes out = b.symbols(33);
  bytes expected(31, kPhase);
  expected.push_back(kEmpty);
  expected.push_back(kPhase);
  expected.push_back(kPhase);
  EXPECT_EQ(out, expected);
  b.exchange({0x42, 0x00});
  for (int i = 0; i < 31; ++i) EXPECT_EQ(b.exchange(data(0x0009)), bytes{});
  EXPECT_EQ(b.exchange(data(0x0009)), bytes{kFull});
}

TEST_F(BoardRunning, EmptyReportOnceTheLastWordHasEnteredTheTransmitter) {
  // A transmission's end: the carrier tail, then "B" 0xFF.
  b.exchange(concat({data(0x001B), data(0xFFFF), data(0xFFFF), data(0x01FF), data(0x0009)}));
  EXPECT_EQ(b.exchange({0x42, 0xFF}), bytes{});
  // 2 + 13 + 13 + 6 bits, then the key-up word enters: the report comes in
  // that period, before its phase byte.
  EXPECT_EQ(b.symbols(34), bytes(34, kPhase));
  EXPECT_EQ(b.symbols(1), (bytes{kEmpty, kPhase}));
  // Only once; then key up.
  EXPECT_EQ(b.symbols(5), bytes(5, kPhase));
  EXPECT_EQ(symbol_text(b.modem.symbols), "RS" + std::string(32, 'S') + "KKKKKK");
}

TEST_F(BoardRunning, EmptyReportAtOnceWhenNothingWaits) {
  EXPECT_EQ(b.exchange({0x42, 0xFF}), bytes{kEmpty});
  // Also while the last word is still being sent.
  b.exchange({0x42, 0x00});
  b.exchange(data(0xFFFF));
  b.symbols(2);
  EXPECT_EQ(b.exchange({0x42, 0xFF}), bytes{kEmpty});
}

TEST_F(BoardRunning, EmptyReportNeverComesInFullMode) {
  b.exchange(data(0x0009));
  EXPECT_EQ(b.symbols(3), bytes(3, kPhase));
}

TEST_F(BoardRunning, StatusBytesAndPhasesInterleaveInTheOrderProduced) {
  b.modem.phases = {0x40, 0x81};  // two phases in one period (a timing slip)
  auto send = [&](const bytes& in) {
    for (std::uint8_t byte : in) b.board.receive(byte, b.now);
  };
  send(concat({data(0x0009), data(0x0009), {0x42, 0xFF}}));
  b.board.symbol_period();
  b.board.symbol_period();  // takes the last word: the report before its phases
  send({0x42, 0x00});
  for (int i = 0; i < 32; ++i) send(data(0x0009));
  b.board.symbol_period();
  EXPECT_EQ(b.port.take(), (bytes{0x40, 0x80, kEmpty, 0x40, 0x80, kFull, 0x40, 0x80}));
}

}  // namespace
