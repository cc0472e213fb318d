// The look-back over the matched filter's output of a synthetic signal with
// noise: between its points, 16 samples apart, it gives the output within a
// fraction of a percent of the signal's size, for the last 32 symbols and
// no further.
#include "dsk/dsp/look_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/dsk/dsp/baseband.h"

namespace {

using dsk::kSamplesPerSymbol;

TEST(DspLookBack, InterpolatesTheFilterOutputBetweenItsPoints) {
  for (double offset : {0.0, 6.0}) {
    SCOPED_TRACE(testing::Message() << offset << " Hz");
    const auto b = dsp_test::transmit(1000.0 + offset, 1000.0, 32, 200, 100, 8.0, 9);
    dsk::dsp_look_back look;
    std::mt19937_64 random(3);
    double worst = 0.0;
    double size = 0.0;
    int checked = 0;
    for (std::size_t i = 0; i < b.filtered.size(); ++i) {
      if (i % dsk::dsp_look_back::kSpacing == 0)
        look.take(static_cast<std::int64_t>(i), b.filtered[i]);
      if (i < 100 * kSamplesPerSymbol || i % 97 != 0) continue;
      // Any time in the last 32 symbols, but for the points at its ends.
      const double newest = static_cast<double>(i - i % dsk::dsp_look_back::kSpacing);
      const double span = dsk::dsp_look_back::kSymbols * kSamplesPerSymbol;
      std::uniform_real_distribution<double> when(newest - span + 3 * dsk::dsp_look_back::kSpacing,
                                                  newest - 2 * dsk::dsp_look_back::kSpacing);
      const double t = when(random);
      ASSERT_TRUE(look.holds(t)) << t;
      EXPECT_FALSE(look.holds(newest - span - dsk::dsp_look_back::kSpacing));
      EXPECT_FALSE(look.holds(newest));
      // The truth between two samples, linearly: the output moves little in
      // one sample.
      const auto whole = static_cast<std::size_t>(t);
      const auto f = static_cast<float>(t - static_cast<double>(whole));
      const std::complex<float> truth = b.filtered[whole] * (1.0f - f) + b.filtered[whole + 1] * f;
      worst = std::max(worst, static_cast<double>(std::abs(look.at(t) - truth)));
      size = std::max(size, static_cast<double>(std::abs(truth)));
      ++checked;
    }
    EXPECT_GT(checked, 300);
    EXPECT_LT(worst, 0.005 * size);
  }
}

}  // namespace
