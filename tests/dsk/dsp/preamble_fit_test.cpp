// The carrier fit over a run of reversals: the turn, the phase and the run's
// start found from symbols alone; noise and steady carrier refused.
#include "dsk/dsp/preamble_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

// `lead` symbols of noise alone, then `run` reversals of unit size turning
// `turn` radians a symbol from phase `phase` at the first, in noise of
// `sigma` a dimension.
std::vector<std::complex<float>> reversals(int lead, int run, float turn, float phase, float sigma,
                                           std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  std::vector<std::complex<float>> out;
  for (int k = 0; k < lead + run; ++k) {
    std::complex<float> z(noise(random), noise(random));
    const int i = k - lead;
    if (i >= 0)
      z += ((i & 1) ? -1.0f : 1.0f) * std::polar(1.0f, phase + turn * static_cast<float>(i));
    out.push_back(z);
  }
  return out;
}

TEST(DspPreambleFit, FindsTheTurnPhaseAndStartOfARun) {
  // Turns of 0, 2 and 4 Hz either way at 31.25 symbols/s; clean and in the
  // noise of Eb/N0 9 dB; the fit told only of the last 6 symbols.
  struct fit_case {
    float turn;
    float sigma;
  };
  const fit_case cases[] = {{0.0f, 0.0f},  {0.40f, 0.0f},  {-0.80f, 0.0f},
                            {0.0f, 0.25f}, {0.40f, 0.25f}, {-0.80f, 0.25f}};
  for (const fit_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.turn << " rad, sigma " << c.sigma);
    const auto symbols = reversals(5, 14, c.turn, 1.0f, c.sigma, 3);
    dsk::dsp_preamble_fit fit;
    ASSERT_TRUE(fit.execute(symbols, 6));
    // Noise before the run may fall on the pattern; no symbol of the run is
    // left out.
    EXPECT_LE(fit.first(), 5);
    if (c.sigma == 0.0f) {
      EXPECT_EQ(fit.first(), 5);
    }
    EXPECT_NEAR(fit.turn(), c.turn, 0.001f + 0.1f * c.sigma);
    for (int k = 5; k < static_cast<int>(symbols.size()); ++k) {
      const std::complex<float> sent = ((k - 5) & 1 ? -1.0f : 1.0f) *
                                       std::polar(1.0f, 1.0f + c.turn * static_cast<float>(k - 5));
      const std::complex<float> got = fit.decision(k) * fit.carrier(k);
      EXPECT_LT(std::abs(std::arg(got * std::conj(sent))), 0.001f + 1.4f * c.sigma) << k;
    }
  }
}

TEST(DspPreambleFit, FindsTheTurnOfALongRunAtTheWeakestSignal) {
  // 24 reversals at Eb/N0 5 dB, 2 Hz off: the turn within a fraction of what
  // the changes between neighbours give there (about 0.06 rad), so that the
  // carrier holds to the run's ends.
  const float sigma = std::sqrt(0.5f / std::pow(10.0f, 0.5f));
  double squares = 0.0;
  int fitted = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    dsk::dsp_preamble_fit fit;
    if (!fit.execute(reversals(4, 24, 0.4f, 0.5f, sigma, seed), 12)) continue;
    ++fitted;
    squares += std::pow(fit.turn() - 0.4f, 2.0f);
  }
  EXPECT_GE(fitted, 190);
  EXPECT_LT(std::sqrt(squares / std::max(fitted, 1)), 0.02);
}

TEST(DspPreambleFit, SearchesTheStartOfARunTheSwingHasOnlyJustShown) {
  // 16 reversals at Eb/N0 5 dB after 12 symbols of noise, of which the swing
  // has shown only the last three: too few to fit a turn from, so without
  // the search the run is found in about a quarter of the draws; with it,
  // in nearly all, and mostly its start with it.
  const float sigma = std::sqrt(0.5f / std::pow(10.0f, 0.5f));
  int plain = 0;
  int searched = 0;
  int started = 0;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    const auto symbols = reversals(12, 16, 0.2f, 0.5f, sigma, seed);
    dsk::dsp_preamble_fit fit;
    plain += fit.execute(symbols, 3) ? 1 : 0;
    if (!fit.execute(symbols, 3, dsk::dsp_preamble_fit::kFirst, true)) continue;
    ++searched;
    started += std::abs(fit.first() - 12) <= 1 ? 1 : 0;
  }
  EXPECT_LE(plain, 45);
  EXPECT_GE(searched, 78);
  EXPECT_GE(started, searched * 3 / 4);
}

TEST(DspPreambleFit, NoiseSearchedForARunIsSeldomTaken) {
  // The look-back's 28 symbols of noise alone, searched for a run of any
  // start and told its last three are one, as at every centre the swing
  // shows three reversals in noise: the evidence bar refuses nearly all.
  int taken = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    dsk::dsp_preamble_fit fit;
    taken += fit.execute(reversals(28, 0, 0.0f, 0.0f, 1.0f, seed), 3, dsk::dsp_preamble_fit::kFirst,
                         true)
                 ? 1
                 : 0;
  }
  EXPECT_LE(taken, 20);
}

TEST(DspPreambleFit, TakesTheSpectrumsGreatestPeak) {
  // Runs of several lengths (one longer than the coarse search takes, so
  // searched point by point) at turns up to near the most taken, clean and
  // at Eb/N0 9 dB, where no symbol is decided against the pattern: the
  // fitted turn gathers the run at least as well as any point of the fit's
  // own grid, the spectrum taken here in double precision; and the run
  // taken has the evidence asked.
  const int runs[] = {8, 13, 24, 31, 100};
  const float turns[] = {0.0f, 0.4f, -0.9f, 1.15f, -1.15f};
  for (int run : runs) {
    for (float turn : turns) {
      for (float sigma : {0.0f, 0.25f}) {
        SCOPED_TRACE(testing::Message()
                     << run << " reversals, " << turn << " rad, sigma " << sigma);
        const auto symbols = reversals(6, run, turn, 0.7f, sigma, 5);
        dsk::dsp_preamble_fit fit;
        ASSERT_TRUE(fit.execute(symbols, 3, dsk::dsp_preamble_fit::kFirst, true));
        EXPECT_GE(fit.evidence(), dsk::dsp_preamble_fit::kFirst.evidence);
        const int last = static_cast<int>(symbols.size()) - 1;
        const int n = last - fit.first() + 1;
        auto size = [&](double w) {
          std::complex<double> sum{};
          for (int k = fit.first(); k <= last; ++k)
            sum += static_cast<double>(fit.decision(k)) *
                   std::complex<double>(symbols[static_cast<std::size_t>(k)]) *
                   std::polar(1.0, w * (last - k));
          return std::abs(sum);
        };
        const double step = std::numbers::pi / (4.0 * n);
        const int points = static_cast<int>(std::ceil(dsk::dsp_preamble_fit::kMaxTurn / step)) + 1;
        double most = 0.0;
        for (int i = -points; i <= points; ++i) most = std::max(most, size(i * step));
        EXPECT_GE(size(fit.turn()), 0.999 * most);
      }
    }
  }
}

TEST(DspPreambleFit, RefusesNoiseAndARunTooShort) {
  // Noise alone now and then falls on a pattern over a few symbols; the
  // receiver asks only where the power swing shows a run.
  dsk::dsp_preamble_fit fit;
  int taken = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed)
    taken += fit.execute(reversals(12, 0, 0.0f, 0.0f, 1.0f, seed), 6) ? 1 : 0;
  EXPECT_LE(taken, 6);
  EXPECT_FALSE(fit.execute(reversals(0, 4, 0.0f, 0.0f, 0.0f, 1), 4));
  EXPECT_FALSE(fit.execute({}, 6));
  // A steady carrier (text whose power happens to swing) is no run of
  // reversals.
  EXPECT_FALSE(fit.execute(std::vector<std::complex<float>>(14, std::polar(1.0f, 0.3f)), 6));
}

}  // namespace
