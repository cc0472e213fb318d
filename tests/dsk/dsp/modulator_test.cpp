// The transmitter's signal: its envelope through reversals and key edges, its
// spectrum, and its carrier frequency.
#include "dsk/dsp/modulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/support/modem_test_support.h"

namespace {

using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;
using modem_test::carrier_amplitude;

constexpr std::uint16_t kWord1000Hz = 5243;
constexpr double kHz1000 = kWord1000Hz * dsk::kHzPerFrequencyUnit;
constexpr double kAmplitude = 0.5;

std::vector<float> modulate(const std::vector<tx_symbol>& symbols,
                            std::uint16_t word = kWord1000Hz) {
  dsk::dsp_modulator m(static_cast<float>(kAmplitude));
  m.set_frequency_word(word);
  std::vector<float> out(symbols.size() * kSamplesPerSymbol);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    m.execute(symbols[i], &out[i * kSamplesPerSymbol]);
  return out;
}

// The carrier's signed amplitude at `n` samples into period `period`.
double envelope(const std::vector<float>& x, int period, int n) {
  return carrier_amplitude(x.data(), period * kSamplesPerSymbol + n, kHz1000).real();
}

TEST(DspModulator, ReversalGoesAsACosineThroughZeroAndSteadyKeepsTheCarrier) {
  const auto x = modulate({tx_symbol::steady, tx_symbol::steady, tx_symbol::reversal,
                           tx_symbol::steady, tx_symbol::steady});
  for (int n = 8; n < kSamplesPerSymbol; n += 8) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(envelope(x, 1, n), kAmplitude, 0.005);
    EXPECT_NEAR(envelope(x, 2, n), kAmplitude * std::cos(std::numbers::pi * n / kSamplesPerSymbol),
                0.01);
    EXPECT_NEAR(envelope(x, 3, n), -kAmplitude, 0.005);
  }
  EXPECT_LT(std::abs(envelope(x, 2, kSamplesPerSymbol / 2)), 0.01);
}

TEST(DspModulator, KeyingEdgesAreRaisedCosinesAndKeyUpIsSilent) {
  const auto x = modulate({tx_symbol::key_up, tx_symbol::key_up, tx_symbol::reversal,
                           tx_symbol::steady, tx_symbol::key_up, tx_symbol::key_up});
  for (int i = 0; i < 2 * kSamplesPerSymbol; ++i) ASSERT_EQ(x[i], 0.0f) << i;
  for (int i = 5 * kSamplesPerSymbol; i < 6 * kSamplesPerSymbol; ++i) ASSERT_EQ(x[i], 0.0f) << i;
  for (int n = 8; n < kSamplesPerSymbol; n += 8) {
    SCOPED_TRACE(n);
    const double c = std::cos(std::numbers::pi * n / kSamplesPerSymbol);
    // The reversal after a key-up is against the carrier's last phase (+),
    // so it comes up with the opposite sign.
    EXPECT_NEAR(envelope(x, 2, n), -kAmplitude * 0.5 * (1.0 - c), 0.01);
    EXPECT_NEAR(envelope(x, 4, n), -kAmplitude * 0.5 * (1.0 + c), 0.01);
  }
}

TEST(DspModulator, KeyingAndReversalsStayWithinTheBand) {
  // Morse-like keying mixed with reversals: 2 on, 2 off, and runs of reversals.
  std::vector<tx_symbol> s;
  for (int i = 0; i < 6; ++i) {
    s.insert(s.end(), {tx_symbol::key_up, tx_symbol::key_up, tx_symbol::steady, tx_symbol::steady,
                       tx_symbol::reversal, tx_symbol::reversal});
  }
  s.insert(s.end(), {tx_symbol::key_up, tx_symbol::key_up});
  const auto x = modulate(s);
  const int n = static_cast<int>(x.size());
  double total = 0.0;
  for (float v : x) total += static_cast<double>(v) * v;
  // Energy within 150 Hz of the carrier, by Parseval over the bins there.
  const double bin_hz = static_cast<double>(dsk::kSampleRate) / n;
  const int lo = static_cast<int>(std::ceil((kHz1000 - 150.0) / bin_hz));
  const int hi = static_cast<int>(std::floor((kHz1000 + 150.0) / bin_hz));
  double inside = 0.0;
  for (int k = lo; k <= hi; ++k) {
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
    std::complex<double> turn = 1.0;
    std::complex<double> sum;
    for (int i = 0; i < n; ++i) {
      sum += static_cast<double>(x[i]) * turn;
      turn *= step;
    }
    inside += 2.0 * std::norm(sum) / n;
  }
  // Hard keying would put about 2% outside; the shaped edges under 0.01%.
  EXPECT_LT(1.0 - inside / total, 1e-4);
}

class DspModulatorCarrier : public testing::TestWithParam<std::uint16_t> {};

TEST_P(DspModulatorCarrier, IsTheFrequencyWordToItsResolution) {
  const std::uint16_t word = GetParam();
  const auto x = modulate(std::vector<tx_symbol>(64, tx_symbol::steady), word);
  const double hz = modem_test::tone_frequency(x.data() + kSamplesPerSymbol,
                                               static_cast<int>(x.size()) - kSamplesPerSymbol);
  EXPECT_NEAR(hz, word * dsk::kHzPerFrequencyUnit, 0.002);
}

// 500 Hz, 1000 Hz and the word next to it, 2000 Hz, 2500 Hz.
INSTANTIATE_TEST_SUITE_P(Words, DspModulatorCarrier,
                         testing::Values(2621, 5243, 5244, 10486, 13107));

}  // namespace
