// The matched filter's running sums: a run of samples taken at once gives
// the same sums, bit for bit, as single updates, across the end of its
// history; and the output is the Hann window's convolution.
#include "dsk/dsp/matched_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsk/dsp/pulse.h"

namespace {

TEST(DspMatchedFilter, RunsGiveTheSumsOfSingleUpdatesAndTheWindowedSum) {
  std::mt19937_64 random(11);
  std::normal_distribution<float> sample(0.0f, 0.5f);
  std::uniform_int_distribution<int> length(0, 40);
  dsk::dsp_matched_filter run;
  dsk::dsp_matched_filter single;
  std::vector<std::complex<float>> taken;
  double worst = 0.0;
  while (taken.size() < 5000) {
    const int n = length(random);
    std::vector<float> x(2 * static_cast<std::size_t>(n));
    for (float& v : x) v = sample(random);
    run.update_run(x.data(), n);
    for (int k = 0; k < n; ++k) {
      const std::complex<float> v(x[2 * static_cast<std::size_t>(k)],
                                  x[2 * static_cast<std::size_t>(k) + 1]);
      single.update(v);
      taken.push_back(v);
    }
    ASSERT_EQ(run.output(), single.output()) << taken.size();
    if (taken.size() < dsk::kPulseLength) continue;
    // sum over m of (1/2 - cos(2 pi m / L)/2) x[newest - m]
    std::complex<double> want;
    for (int m = 0; m < dsk::kPulseLength; ++m)
      want += (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * m / dsk::kPulseLength)) *
              std::complex<double>(taken[taken.size() - 1 - static_cast<std::size_t>(m)]);
    worst = std::max(worst, std::abs(std::complex<double>(run.output()) - want));
  }
  EXPECT_LT(worst, 1e-4);
}

}  // namespace
