// The matched filter's running sums: runs of samples taken at once (summed
// in single precision) and single updates give the Hann window's
// convolution, across the end of the history and after the sums have been
// formed again from the window, many times over.
#include "dsk/dsp/matched_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsk/dsp/pulse.h"

namespace {

// sum over m of (1/2 - cos(2 pi m / L)/2) x[newest - m]
std::complex<double> windowed(const std::vector<std::complex<float>>& taken) {
  std::complex<double> sum;
  for (int m = 0; m < dsk::kPulseLength; ++m)
    sum += (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * m / dsk::kPulseLength)) *
           std::complex<double>(taken[taken.size() - 1 - static_cast<std::size_t>(m)]);
  return sum;
}

TEST(DspMatchedFilter, RunsAndSingleUpdatesGiveTheWindowedSum) {
  std::mt19937_64 random(11);
  std::normal_distribution<float> sample(0.0f, 0.5f);
  std::uniform_int_distribution<int> length(0, 40);
  dsk::dsp_matched_filter filter;
  std::vector<std::complex<float>> taken;
  double worst = 0.0;
  int checked = 0;
  // Past several re-formings of the sums; checked now and then.
  while (taken.size() < 5 * dsk::dsp_matched_filter::kResum) {
    const int n = length(random);
    std::vector<float> x(2 * static_cast<std::size_t>(n));
    for (float& v : x) v = sample(random);
    for (int k = 0; k < n; ++k)
      taken.emplace_back(x[2 * static_cast<std::size_t>(k)],
                         x[2 * static_cast<std::size_t>(k) + 1]);
    filter.update_run(x.data(), n);
    if (n % 3 == 0) {
      const std::complex<float> v(sample(random), sample(random));
      filter.update(v);
      taken.push_back(v);
    }
    if (taken.size() < dsk::kPulseLength || (taken.size() > 5000 && taken.size() % 61 != 0))
      continue;
    worst = std::max(worst, std::abs(std::complex<double>(filter.output()) - windowed(taken)));
    ++checked;
  }
  EXPECT_GT(checked, 300);
  // The output of this noise is about 7: a few parts in 10^6 of it.
  EXPECT_LT(worst, 5e-5);
}

}  // namespace
