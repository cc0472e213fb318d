// The symbol-level channel: with echo on, reversals and steady symbols come
// back as phase changes of 128 and 0 plus the drift of the frequency error;
// with echo off or the key up, the phases are noise.
#include "dsk/modems/symbol_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using dsk::tx_symbol;

int phase_of(dsk::symbol_channel& ch, tx_symbol sym) {
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  EXPECT_EQ(ch.run_symbol(sym, phases), 1);
  EXPECT_EQ(phases[0] & 1, 0);
  return phases[0];
}

// The phase change between two bytes, -128..127.
int change(int from, int to) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(to - from));
}

TEST(SymbolChannel, EchoTurnsSymbolsIntoPhaseChanges) {
  dsk::symbol_channel ch;
  ch.set_rx_frequency(5243);
  ch.set_tx_frequency(5243);
  ch.set_echo(true);
  EXPECT_FALSE(ch.paced());
  int last = phase_of(ch, tx_symbol::steady);
  for (int i = 0; i < 200; ++i) {
    const bool reverse = i % 3 == 0;
    const int now = phase_of(ch, reverse ? tx_symbol::reversal : tx_symbol::steady);
    const int d = change(last, now);
    // Within a few units of 0 or of 128 (the drift of 0.25 Hz is 2 units).
    if (reverse) {
      EXPECT_GE(std::abs(d), 122) << i;
    } else {
      EXPECT_LE(std::abs(d), 6) << i;
    }
    last = now;
  }
}

TEST(SymbolChannel, DriftFollowsTheFrequencyError) {
  dsk::symbol_channel ch;
  ch.set_echo(true);
  // Transmitter 10 Hz (52 units) above the receiver: the phase advances by
  // about 10 / 31.25 cycles a symbol, 82 units; 0.25 Hz of channel offset
  // adds 2.
  ch.set_rx_frequency(5243);
  ch.set_tx_frequency(5243 + 52);
  EXPECT_NEAR(ch.drift_per_symbol(), (52 * dsk::kHzPerFrequencyUnit + 0.25) / 31.25 * 256, 1e-9);
  double total = 0;
  int last = phase_of(ch, tx_symbol::steady);
  for (int i = 0; i < 100; ++i) {
    const int now = phase_of(ch, tx_symbol::steady);
    total += change(last, now);
    last = now;
  }
  EXPECT_NEAR(total / 100, ch.drift_per_symbol(), 1.0);
  // Across the wrap of the frequency word the error is still small.
  ch.set_rx_frequency(0xFFFF);
  ch.set_tx_frequency(0x0001);
  EXPECT_NEAR(ch.drift_per_symbol(), (2 * dsk::kHzPerFrequencyUnit + 0.25) / 31.25 * 256, 1e-9);
}

TEST(SymbolChannel, NoiseWithoutEchoOrWithTheKeyUp) {
  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "key up" : "echo off");
    dsk::symbol_channel ch;
    ch.set_echo(echo);
    std::set<int> seen;
    int near_zero_changes = 0;
    int last = phase_of(ch, echo ? tx_symbol::key_up : tx_symbol::steady);
    for (int i = 0; i < 1000; ++i) {
      const int now = phase_of(ch, echo ? tx_symbol::key_up : tx_symbol::steady);
      seen.insert(now);
      near_zero_changes += std::abs(change(last, now)) <= 6;
      last = now;
    }
    // Spread over the circle, not a carrier: about 7 in 128 changes are
    // near 0 by chance.
    EXPECT_GT(seen.size(), 100u);
    EXPECT_LT(near_zero_changes, 150);
  }
}

}  // namespace
