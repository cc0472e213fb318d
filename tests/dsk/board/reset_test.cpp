// Resetting the board: the DTR pulse in either polarity with its 200 ms of
// quiet, the host's repeated handshake tries, and the 0x80 byte that resets
// a board on a line without modem-control lines.
#include <gtest/gtest.h>

#include "tests/support/dsk_test_host.h"

namespace {

using namespace std::chrono_literals;
using dsk::board;
using dsk_test::bench;
using dsk_test::bytes;

TEST(BoardReset, DtrPulseResetsARunningBoardEitherPolarity) {
  for (bool resting : {true, false}) {
    SCOPED_TRACE(resting ? "DTR rests asserted" : "DTR rests released (DTRINVERT)");
    bench b;
    b.set_dtr(resting);
    b.advance(300ms);
    b.load_shipped();
    ASSERT_EQ(b.board.current(), board::state::running);
    b.exchange({0x44, 0xFF, 0xFF});
    b.symbols(3);

    b.set_dtr(!resting);
    EXPECT_EQ(b.board.current(), board::state::quiet);
    b.advance(50ms);
    b.set_dtr(resting);
    // Quiet: no phase bytes, no answer, for 200 ms after the pulse.
    EXPECT_EQ(b.symbols(3), bytes{});
    b.advance(199ms);
    EXPECT_EQ(b.exchange({0x80}), bytes{});
    b.advance(1ms);
    // The handshake that came in the quiet is answered as it ends, and the
    // host's further tries are answered too.
    EXPECT_EQ(b.port.take(), bytes{0x1B});
    EXPECT_EQ(b.exchange({0x80, 0x80}), (bytes{0x1B, 0x1B}));
    EXPECT_EQ(b.port.bits_per_second, 57600.0);
    // The memory is cleared and the transmit buffer gone.
    EXPECT_EQ(b.board.loader().word(dsk::kProgramSpace, dsk::kProgramAddress), 0);
    EXPECT_EQ(b.board.transmitter().waiting(), 0);
    // And it loads again.
    b.exchange(dsk_test::load_bytes(dsk_test::parse_dsk(dsk::program_file_text())));
    EXPECT_EQ(b.board.current(), board::state::running);
  }
}

TEST(BoardReset, AnswersEachOfTheHostsTenTries) {
  bench b;
  EXPECT_EQ(b.exchange(bytes(10, 0x80)), bytes(10, 0x1B));
}

TEST(BoardReset, HandshakeByteResetsOnALineWithoutModemLines) {
  bench b(false);
  b.load_shipped();
  ASSERT_EQ(b.board.current(), board::state::running);
  b.exchange({0x44, 0xFF, 0xFF, 0x44, 0xFF, 0xFF});
  EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
  EXPECT_EQ(b.board.current(), board::state::loading);
  EXPECT_EQ(b.port.bits_per_second, 57600.0);
  EXPECT_EQ(b.symbols(2), bytes{});
  EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
  b.exchange(dsk_test::load_bytes(dsk_test::parse_dsk(dsk::program_file_text())));
  EXPECT_EQ(b.board.current(), board::state::running);
  EXPECT_EQ(b.board.transmitter().waiting(), 0);
}

TEST(BoardReset, HandshakeByteInsideACommandIsAnArgument) {
  bench b(false);
  b.load_shipped();
  // 0x80 as the high byte of a data word, then the host's next try.
  EXPECT_EQ(b.exchange({0x44, 0x80, 0x03}), bytes{});
  EXPECT_EQ(b.board.transmitter().waiting(), 1);
  EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
}

TEST(BoardReset, StalledCommandIsDroppedBeforeTheNextHostsReset) {
  bench b(false);
  b.load_shipped();
  b.exchange({0x46, 0x14});
  b.advance(board::kExchangeTimeout + 1ms);
  EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
}

TEST(BoardReset, HaltedBoardAwakesOnlyByReset) {
  dsk_test::dsk_image unknown = dsk_test::image_of(dsk::program_block{});
  for (bool lines : {true, false}) {
    SCOPED_TRACE(lines ? "with modem lines" : "without modem lines");
    bench b(lines);
    b.load(unknown);
    ASSERT_EQ(b.board.current(), board::state::halted);
    EXPECT_EQ(b.exchange({0x80}), lines ? bytes{} : bytes{0x1B});
    if (lines) {
      b.set_dtr(false);
      b.set_dtr(true);
      b.advance(200ms);
      EXPECT_EQ(b.exchange({0x80}), bytes{0x1B});
    }
  }
}

TEST(BoardReset, WithModemLinesA0x80WhileRunningIsIgnored) {
  bench b;
  b.load_shipped();
  EXPECT_EQ(b.exchange({0x80}), bytes{});
  EXPECT_EQ(b.board.current(), board::state::running);
}

TEST(BoardReset, RtsFollowsToTheModemAndResetsNothing) {
  bench b;
  b.load_shipped();
  b.port.rts = true;
  b.board.lines_changed(b.now);
  EXPECT_EQ(b.modem.rts, 1);
  b.port.rts = false;
  b.board.lines_changed(b.now);
  EXPECT_EQ(b.modem.rts, 0);
  EXPECT_EQ(b.board.current(), board::state::running);
}

}  // namespace
