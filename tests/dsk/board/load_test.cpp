// The board's load protocol: handshake, echoed load blocks into both memory
// spaces, the closing write, the run command, and the start or refusal of
// the loaded program.
#include <gtest/gtest.h>

#include "tests/support/dsk_test_host.h"

namespace {

using dsk::board;
using dsk_test::bench;
using dsk_test::bytes;

TEST(BoardLoad, EchoesEveryLoadByteAndStoresTheWords) {
  bench b;
  EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
  EXPECT_EQ(b.port.bits_per_second, 57600.0);
  EXPECT_EQ(b.port.stop_bits, 2);

  // 90100B1234B56787ABCD and an 'M' record of three words at FFFF, which
  // wraps round to 0000 and 0001.
  bytes blocks;
  dsk_test::put_block(blocks, 3, 0x0100, {0x1234, 0x5678});
  dsk_test::put_block(blocks, 2, 0xFFFF, {0xAAAA, 0xBBBB, 0xCCCC});
  for (std::uint8_t byte : blocks) EXPECT_EQ(b.exchange({byte}), bytes{byte});
  EXPECT_EQ(b.board.loader().word(3, 0x0100), 0x1234);
  EXPECT_EQ(b.board.loader().word(3, 0x0101), 0x5678);
  EXPECT_EQ(b.board.loader().word(2, 0x0100), 0x0000);
  EXPECT_EQ(b.board.loader().word(2, 0xFFFF), 0xAAAA);
  EXPECT_EQ(b.board.loader().word(2, 0x0000), 0xBBBB);
  EXPECT_EQ(b.board.loader().word(2, 0x0001), 0xCCCC);

  // The closing write: one word 2 to address 4 of space 2.
  const bytes closing{0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(b.exchange(closing), closing);
  EXPECT_EQ(b.board.loader().word(2, 0x0004), 2);
  EXPECT_EQ(b.board.current(), board::state::loading);
}

TEST(BoardLoad, RunCommandEchoesThreeBytesThenStartsTheShippedProgram) {
  bench b;
  b.exchange({0x80});
  const dsk_test::dsk_image image = dsk_test::parse_dsk(dsk::program_file_text());
  bytes load = dsk_test::load_bytes(image);
  const bytes run(load.end() - 4, load.end());
  load.resize(load.size() - 4);
  EXPECT_EQ(b.exchange(load), load);

  EXPECT_EQ(run, (bytes{0x05, 0x01, 0x00, 0x00}));
  EXPECT_EQ(b.exchange({run[0], run[1], run[2]}), (bytes{0x05, 0x01, 0x00}));
  EXPECT_EQ(b.board.current(), board::state::loading);
  EXPECT_EQ(b.exchange({run[3]}), bytes{});
  EXPECT_EQ(b.board.current(), board::state::running);
  EXPECT_DOUBLE_EQ(b.port.bits_per_second, 115200.0 / 74);
  EXPECT_EQ(b.port.stop_bits, 1);
  // The program's start state: 1000 Hz both ways, echo off.
  EXPECT_EQ(b.modem.rx_frequency, 5243);
  EXPECT_EQ(b.modem.tx_frequency, 5243);
  EXPECT_EQ(b.modem.echo, 0);
  // Running: a phase byte every symbol period, bit 0 cleared.
  EXPECT_EQ(b.symbols(2), (bytes{0x20, 0x20}));
}

TEST(BoardLoad, RefusesAProgramItDoesNotKnowAndStaysSilent) {
  const dsk::program_block good = dsk::program_block_of({});
  // The block with one word changed, the checksum made good again unless
  // `fix_sum` is false.
  auto with = [&](int index, std::uint16_t value, bool fix_sum = true) {
    dsk::program_block block = good;
    if (fix_sum)
      block[dsk::kWordChecksum] =
          static_cast<std::uint16_t>(block[dsk::kWordChecksum] + block[index] - value);
    block[index] = value;
    return block;
  };
  struct refusal {
    const char* what;
    dsk_test::dsk_image image;
  };
  const refusal cases[] = {
      {"wrong magic", dsk_test::image_of(with(dsk::kWordMagic, 0x1234))},
      {"unknown version", dsk_test::image_of(with(dsk::kWordVersion, 2))},
      {"wrong checksum", dsk_test::image_of(with(dsk::kWordTxFullWords, 33, false))},
      {"another sample rate", dsk_test::image_of(with(dsk::kWordSampleRate, 9600))},
      {"full above the capacity", dsk_test::image_of(with(dsk::kWordTxFullWords, 1025))},
      {"no run-time divisor", dsk_test::image_of(with(dsk::kWordRunDivisor, 0))},
      {"another entry address", dsk_test::image_of(good, 0x0101)},
      {"nothing loaded", dsk_test::dsk_image{dsk::kProgramAddress, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench b;
    b.exchange({0x80});
    const bytes load = dsk_test::load_bytes(c.image);
    const bytes sent = b.exchange(load);
    // The run command is echoed as the protocol says, and nothing more.
    EXPECT_EQ(sent, bytes(load.begin(), load.end() - 1));
    EXPECT_EQ(b.board.current(), board::state::halted);
    EXPECT_EQ(b.symbols(5), bytes{});
    EXPECT_EQ(b.exchange({0x42, 0xFF, 0x44, 0x00, 0x08, 0x05, 0x02}), bytes{});
    EXPECT_EQ(b.modem.rx_frequency, -1);
  }
}

TEST(BoardLoad, AcceptsBlocksInAnyOrderAndAProgramLoadedTwice) {
  // The block loaded as two records, the later one first, then the whole
  // block again over it.
  const dsk::program_block block = dsk::program_block_of({});
  dsk_test::dsk_image image;
  image.entry = dsk::kProgramAddress;
  image.records.push_back({2, static_cast<std::uint16_t>(dsk::kProgramAddress + 5),
                           std::vector<std::uint16_t>(block.begin() + 5, block.end())});
  image.records.push_back(
      {2, dsk::kProgramAddress, std::vector<std::uint16_t>(block.begin(), block.begin() + 5)});
  image.records.push_back(
      {2, dsk::kProgramAddress, std::vector<std::uint16_t>(block.begin(), block.end())});
  bench b;
  b.load(image);
  EXPECT_EQ(b.board.current(), board::state::running);
}

TEST(BoardLoad, DropsAStalledBlockSoThatTheNextHandshakeIsAnswered) {
  // A host that died halfway through a block: the block's count would take
  // the next host's reset bytes as data words.
  bench b(false);
  b.exchange({0x80});
  EXPECT_EQ(b.exchange({0x02, 0x10, 0x00, 0x00, 0xFF, 0x12}),
            (bytes{0x02, 0x10, 0x00, 0x00, 0xFF, 0x12}));
  b.advance(board::kExchangeTimeout / 2);
  EXPECT_EQ(b.exchange({0x34}), bytes{0x34});  // still in the block
  b.advance(board::kExchangeTimeout + std::chrono::milliseconds(1));
  EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
  EXPECT_EQ(b.board.loader().word(2, 0x1000), 0x1234);  // what came stays stored
}

TEST(BoardLoad, IgnoresBytesOutsideTheProtocol) {
  bench b;
  // Before the handshake nothing but 0x80 is answered.
  EXPECT_EQ(b.exchange({0x02, 0x05, 0x1B, 0x00}), bytes{});
  b.exchange({0x80});
  // After it, bytes that start no exchange are not echoed.
  EXPECT_EQ(b.exchange({0x00, 0x01, 0x04, 0x42, 0xFF}), bytes{});
  EXPECT_EQ(b.exchange({0x03, 0x00, 0x00, 0x00, 0x00, 0xBE, 0xEF}),
            (bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0xBE, 0xEF}));
}

}  // namespace
