// The resampler on tones: from the usual sound card rates down to 8000
// samples a second it keeps the modem's passband flat and in tune, and
// takes out what would fold into it from above 4 kHz.
#include "dsk/dsp/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

constexpr double kOut = 8000.0;

// The tone `hz` at `rate`, a second of it at amplitude 0.5, through the
// resampler to 8000 a second.
std::vector<float> resampled(double rate, double hz) {
  const auto n = static_cast<std::size_t>(rate);
  std::vector<float> in(n);
  for (std::size_t i = 0; i < n; ++i)
    in[i] = static_cast<float>(
        0.5 * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  dsk::resampler r(rate, kOut);
  std::vector<float> out(static_cast<std::size_t>(kOut) + 4096);
  std::size_t made = r.execute(in.data(), in.size(), out.data(), out.size()).produced;
  made += r.execute(nullptr, 0, out.data() + made, out.size() - made).produced;
  out.resize(made);
  return out;
}

// The amplitude of the tone `hz` in the middle half of `x`.
double amplitude_at(const std::vector<float>& x, double hz) {
  const std::size_t from = x.size() / 4;
  const std::size_t to = 3 * x.size() / 4;
  std::complex<double> sum;
  for (std::size_t i = from; i < to; ++i)
    sum += static_cast<double>(x[i]) *
           std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / kOut);
  return 2.0 * std::abs(sum) / static_cast<double>(to - from);
}

// The root mean square of the middle half of `x`.
double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (std::size_t i = x.size() / 4; i < 3 * x.size() / 4; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(x.size() / 2));
}

TEST(DspResampler, KeepsThePassbandAndTakesOutWhatWouldFold) {
  for (double rate : {44100.0, 48000.0, 11025.0, 96000.0}) {
    for (double hz : {200.0, 1000.0, 2500.0, 3000.0}) {
      SCOPED_TRACE(testing::Message() << rate << " to 8000, " << hz << " Hz");
      const auto out = resampled(rate, hz);
      EXPECT_NEAR(static_cast<double>(out.size()), kOut, 8.0);
      // In tune: all of the tone at its own frequency, flat within 0.1 dB.
      EXPECT_NEAR(20.0 * std::log10(amplitude_at(out, hz) / 0.5), 0.0, 0.1);
      EXPECT_NEAR(amplitude_at(out, hz) / std::sqrt(2.0), rms(out), 0.001);
    }
    if (rate > 2.0 * 4800.0) {
      // A tone at 4.8 kHz would fold to 3.2 kHz: 60 dB down at least.
      SCOPED_TRACE(testing::Message() << rate << " to 8000, 4800 Hz");
      EXPECT_LT(rms(resampled(rate, 4800.0)), 0.5 / std::sqrt(2.0) * 1e-3);
    }
  }
}

}  // namespace
