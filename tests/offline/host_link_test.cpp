// The terminal run offline: each host_link starts from the terminal's own
// start-up state, whatever the one before it in the process left.
#include "offline/host_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dsk/band/varicode.h"
#include "dsk/board/tx_word.h"

namespace {

// Phase bytes for `reversals` reversals then the words of `text`, each
// symbol turned on by `drift` (a station a little off frequency).
std::vector<std::uint8_t> phases_for(int reversals, const std::string& text, int drift) {
  std::vector<dsk::tx_symbol> symbols(static_cast<std::size_t>(reversals),
                                      dsk::tx_symbol::reversal);
  for (char c : text) {
    dsk::tx_symbol s[dsk::kMaxWordBits];
    const int n = dsk::word_symbols(dsk::band_varicode_word(static_cast<unsigned char>(c)), s);
    symbols.insert(symbols.end(), s, s + n);
  }
  std::vector<std::uint8_t> out;
  std::uint8_t phase = 0;
  for (dsk::tx_symbol s : symbols) {
    phase = static_cast<std::uint8_t>(phase + drift + (s == dsk::tx_symbol::reversal ? 128 : 0));
    out.push_back(phase & 0xFE);
  }
  return out;
}

struct heard {
  std::vector<bool> carrier;
  std::vector<double> freq;
  std::string text;
};

heard hear(const std::vector<std::uint8_t>& phases) {
  modem_host::host_link host(true, 1000.0);
  heard h;
  double seconds = 0.0;
  for (std::uint8_t p : phases) {
    seconds += modem_host::kSecondsPerSymbol;
    host.receive(p, seconds);
    h.carrier.push_back(host.carrier());
    h.freq.push_back(host.freq());
  }
  h.text = host.take_text();
  return h;
}

TEST(HostLink, StartsAsTheTerminalDoesWhateverCameBefore) {
  // The same signal heard first, then after a recording that left the
  // carrier detector full of reversals, a character half received and a
  // phase far from nought: the terminal must make the same of it.
  const std::vector<std::uint8_t> signal = phases_for(20, "the quick brown fox", 3);
  const heard first = hear(signal);
  ASSERT_NE(first.text.find("quick"), std::string::npos) << first.text;
  std::vector<std::uint8_t> before = phases_for(40, "de QX7TOL", -5);
  for (int k = 0; k < 20; ++k) before.push_back(static_cast<std::uint8_t>(before.back() + 128));
  before.push_back(static_cast<std::uint8_t>(before.back() + 128 + 70));
  hear(before);
  const heard again = hear(signal);
  EXPECT_EQ(again.carrier, first.carrier);
  EXPECT_EQ(again.freq, first.freq);
  EXPECT_EQ(again.text, first.text);
}

}  // namespace
