// The oscillator's mixer: a block mixed at once gives the values of single
// steps within the table's error and leaves the phase where they leave it,
// for any frequency and any block length; and each value is exp(-j phase)
// within that error.
#include "dsk/dsp/nco.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsk/dsp/signal_format.h"

namespace {

TEST(DspNco, MixingABlockGivesTheValuesOfSingleSteps) {
  double worst = 0.0;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (const double hz : {0.0, 0.19, 1000.0, 1234.567, 3999.9, -250.0}) {
    SCOPED_TRACE(testing::Message() << hz << " Hz");
    dsk::dsp_nco block;
    dsk::dsp_nco single;
    block.set_frequency_hz(hz);
    single.set_frequency_hz(hz);
    // Lengths that leave every remainder of four, and the first phases of
    // each after the one before.
    for (const int n : {1, 4, 7, 256, 2, 0, 33, 255, 3}) {
      std::vector<float> in(static_cast<std::size_t>(n));
      for (float& v : in) v = sample(random);
      std::vector<float> out(2 * in.size() + 2, -7.0f);
      block.mix_down(in.data(), n, out.data());
      for (int k = 0; k < n; ++k) {
        const std::complex<float> want = in[static_cast<std::size_t>(k)] * single.execute_down();
        const std::complex<float> got(out[2 * static_cast<std::size_t>(k)],
                                      out[2 * static_cast<std::size_t>(k) + 1]);
        worst = std::max(worst, static_cast<double>(std::abs(got - want)));
      }
      EXPECT_EQ(out[2 * in.size()], -7.0f) << "wrote past the block";
    }
    EXPECT_EQ(block.execute_down(), single.execute_down());
  }
  EXPECT_LT(worst, 1e-5);
}

TEST(DspNco, MixerIsExpOfMinusThePhase) {
  for (const std::uint16_t word : {std::uint16_t{5243}, std::uint16_t{20001}}) {
    SCOPED_TRACE(word);
    dsk::dsp_nco nco;
    nco.set_frequency_word(word);
    const double cycles_per_sample = word * dsk::dsp_nco::kIncrementPerUnit / 4294967296.0;
    const std::vector<float> ones(256, 1.0f);
    std::vector<float> out(2 * ones.size());
    double worst = 0.0;
    long k = 0;
    // Blocks as the receiver mixes them, and odd ones.
    for (int block = 0; block < 400; ++block) {
      const int n = block % 5 == 4 ? 37 : 256;
      nco.mix_down(ones.data(), n, out.data());
      for (int i = 0; i < n; ++i, ++k) {
        const double cycles = std::fmod(static_cast<double>(k) * cycles_per_sample, 1.0);
        const std::complex<double> want = std::polar(1.0, -2.0 * std::numbers::pi * cycles);
        const std::complex<double> got(out[2 * static_cast<std::size_t>(i)],
                                       out[2 * static_cast<std::size_t>(i) + 1]);
        worst = std::max(worst, std::abs(got - want));
      }
    }
    EXPECT_LT(worst, 1e-5);
  }
}

}  // namespace
