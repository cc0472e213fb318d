// The board's symbol clock: 31.25 periods a second without drift, however
// unevenly it is read, and a fresh start after a long stall.
#include "dsk/board/symbol_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using dsk::symbol_clock;

TEST(SymbolClock, CountsPeriodsWithoutDrift) {
  symbol_clock clock;
  const symbol_clock::clock::time_point start{1000s};
  clock.reset(start);
  EXPECT_EQ(symbol_clock::kPeriod, 32ms);
  int periods = 0;
  // Read at odd moments for a minute: 1875 periods exactly.
  for (auto t = start; t <= start + 60s; t += 7ms + 130us) periods += clock.execute(t);
  periods += clock.execute(start + 60s);
  EXPECT_EQ(periods, 1875);
  EXPECT_EQ(clock.next(), start + 60s + 32ms);
}

TEST(SymbolClock, CatchesUpAShortDelayAndRestartsAfterAStall) {
  symbol_clock clock;
  const symbol_clock::clock::time_point start{1000s};
  clock.reset(start);
  EXPECT_EQ(clock.execute(start + 31ms), 0);
  EXPECT_EQ(clock.execute(start + 100ms), 3);
  EXPECT_EQ(clock.execute(start + 100ms + 5s), 1);
  EXPECT_EQ(clock.next(), start + 100ms + 5s + 32ms);
}

}  // namespace
