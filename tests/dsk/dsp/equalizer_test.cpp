// The equaliser at the true symbol centres of a synthetic signal: it takes
// the neighbours' overlap out (a sixth of each at the matched filter), also
// where the carrier turns from one symbol to the next, and takes it out only
// where there is a signal.
#include "dsk/dsp/equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "tests/dsk/dsp/baseband.h"

namespace {

using dsk::kSamplesPerSymbol;

TEST(DspEqualizer, TakesTheNeighboursOutAtAnyOffset) {
  // Without overlap every symbol of random data has the same size, and its
  // phase, its sign taken out, turns by the offset: within 2% (the matched
  // filter's centres spread by nearly a third) and 0.05 radian. The turn the
  // equaliser follows, from centres that still hold their neighbours, comes
  // out some 3% short, which moves the neighbours it takes out by less
  // than a degree.
  for (double offset : {0.0, 3.0, -3.0, 6.0}) {
    SCOPED_TRACE(testing::Message() << offset << " Hz");
    const auto b = dsp_test::transmit(1000.0 + offset, 1000.0, 32, 400, 4 * kSamplesPerSymbol,
                                      std::numeric_limits<double>::infinity(), 3);
    const double turn = 2.0 * std::numbers::pi * offset * kSamplesPerSymbol / dsk::kSampleRate;
    dsk::dsp_equalizer eq;
    double least = 1e9, most = 0.0, centre_least = 1e9, centre_most = 0.0, worst_turn = 0.0;
    std::complex<float> last{};
    for (std::size_t i = 0; i < b.symbols.size(); ++i) {
      eq.execute(b.filtered[b.centre(i)]);
      if (i < 100) continue;
      const std::size_t k = i - dsk::dsp_equalizer::kDelay;  // the symbol given
      const std::complex<float> z = eq.full();
      const double c = std::abs(b.filtered[b.centre(k)]);
      least = std::min(least, static_cast<double>(std::abs(z)));
      most = std::max(most, static_cast<double>(std::abs(z)));
      centre_least = std::min(centre_least, c);
      centre_most = std::max(centre_most, c);
      const float sign = b.symbols[k] == dsk::tx_symbol::reversal ? -1.0f : 1.0f;
      if (i > 100)
        worst_turn = std::max(worst_turn, std::abs(std::arg(sign * z * std::conj(last)) - turn));
      last = z;
    }
    EXPECT_LT((most - least) / (most + least), 0.02);
    EXPECT_GT((centre_most - centre_least) / (centre_most + centre_least), 0.25);
    EXPECT_LT(worst_turn, 0.05);
    EXPECT_NEAR(eq.turn(), turn, 0.05 * std::abs(turn) + 0.005);
    EXPECT_GT(eq.weight(), 0.99f);
  }
}

TEST(DspEqualizer, LeavesTheNeighboursInForNoiseAlone) {
  // Taken out, the neighbours' noise would lean every symbol towards a
  // reversal of the one before.
  std::mt19937_64 random(4);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  dsk::dsp_equalizer eq;
  double weight = 0.0;
  for (int i = 0; i < 4100; ++i) {
    eq.execute({noise(random), noise(random)});
    if (i >= 100) weight += eq.weight();
  }
  EXPECT_LT(weight / 4000.0, 0.3);  // measured 0.2; 1 with a signal
}

}  // namespace
