// The oscillator's mixer: a block mixed at once gives the very values of
// single steps, for any frequency and any block length, and each value is
// exp(-j phase) within the table's interpolation error.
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
        ASSERT_EQ(out[2 * static_cast<std::size_t>(k)], want.real()) << n << " " << k;
        ASSERT_EQ(out[2 * static_cast<std::size_t>(k) + 1], want.imag()) << n << " " << k;
      }
      EXPECT_EQ(out[2 * in.size()], -7.0f) << "wrote past the block";
    }
    EXPECT_EQ(block.execute_down(), single.execute_down());
  }
}

TEST(DspNco, MixerIsExpOfMinusThePhase) {
  dsk::dsp_nco nco;
  const std::uint16_t word = 5243;  // about 1000 Hz
  nco.set_frequency_word(word);
  const double cycles_per_sample = word * dsk::dsp_nco::kIncrementPerUnit / 4294967296.0;
  const float one = 1.0f;
  double worst = 0.0;
  for (int k = 0; k < 20000; ++k) {
    float out[2];
    nco.mix_down(&one, 1, out);
    const double phase = 2.0 * std::numbers::pi * std::fmod(k * cycles_per_sample, 1.0);
    worst =
        std::max(worst, std::abs(std::complex<double>(out[0], out[1]) - std::polar(1.0, -phase)));
  }
  EXPECT_LT(worst, 1e-5);
}

}  // namespace
