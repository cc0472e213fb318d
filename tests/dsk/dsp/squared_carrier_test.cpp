// The squared baseband's line on synthetic signals: the carrier within 0.3 Hz
// from anywhere in the reach, also beyond the half symbol rate that the
// doubled phase change from symbol to symbol can tell apart, in a preamble
// that has only just begun and in text; from one of a preamble's lines, the
// carrier beyond the reach; beside a neighbour 9 dB stronger; and nothing in
// noise alone.
#include "dsk/dsp/squared_carrier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dsk/dsp/modulator.h"
#include "tests/support/modem_test_support.h"

namespace {

using dsk::kSamplesPerSymbol;

constexpr long kPeriods = 64;  // as the browser gives it
constexpr float kAmplitude = 0.1f;

struct station {
  double hz;
  long first_period;  // negative: keyed that many periods before the audio
  float gain = 1.0f;
};

// `kPeriods` of the stations' Varicode transmissions (preamble, then text)
// in white noise for `ebn0_db` at gain 1.
std::vector<float> audio(const std::vector<station>& stations, double ebn0_db, unsigned seed) {
  std::vector<float> out(static_cast<std::size_t>(kPeriods * kSamplesPerSymbol), 0.0f);
  const std::string text =
      "cq cq de qx7tol qx7tol pse k the quick brown fox jumps over the lazy dog 0123456789 "
      "the quick brown fox jumps over the lazy dog 0123456789 pse k";
  for (const station& s : stations) {
    dsk::dsp_modulator m(kAmplitude * s.gain);
    m.set_frequency_hz(s.hz);
    float period[kSamplesPerSymbol];
    long p = s.first_period;
    for (dsk::tx_symbol sym : modem_test::varicode_symbols(text)) {
      if (p >= kPeriods) break;
      m.execute(sym, period);
      if (p >= 0)
        for (int n = 0; n < kSamplesPerSymbol; ++n) out[p * kSamplesPerSymbol + n] += period[n];
      ++p;
    }
  }
  // Eb/N0 = (a^2 / 2) T / (sigma^2 / (fs / 2)), T = 256 / fs.
  const double sigma = kAmplitude * std::sqrt(64.0 / std::pow(10.0, ebn0_db / 10.0));
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (float& v : out) v += static_cast<float>(noise(random));
  return out;
}

dsk::dsp_squared_carrier searched(double hz, const std::vector<float>& a) {
  dsk::dsp_squared_carrier square(hz);
  for (long p = 0; p < kPeriods; ++p) square.execute(&a[p * kSamplesPerSymbol]);
  return square;
}

TEST(SquaredCarrier, FindsTheCarrierFromAnywhereInItsReach) {
  const double hz = 1500.37;
  struct span {
    const char* what;
    long first_period;
  };
  // 40 periods: the preamble and its closing word; -300: text all along.
  for (const span& s : {span{"preamble just begun", kPeriods - 40}, span{"text", -300}}) {
    const auto a = audio({{hz, s.first_period}}, 10.0, 3);
    for (double off : {-11.0, -8.2, -4.0, 0.0, 5.5, 8.2, 11.0}) {
      const auto square = searched(hz - off, a);
      EXPECT_TRUE(square.found()) << s.what << ", " << off << " Hz off: ratio " << square.ratio();
      EXPECT_NEAR(square.carrier_hz(), hz, 0.3) << s.what << ", " << off << " Hz off";
    }
  }
}

TEST(SquaredCarrier, TakesTheCarrierForAPreamblesLineItStartedOn) {
  // Started on the preamble's upper or lower line, or past it, the line
  // found is that one; its twin half the symbol rate away is the carrier.
  // The line, at a quarter of the carrier's power, must stand out itself:
  // over these 40 periods it does at 12 dB.
  const double hz = 1500.37;
  const auto a = audio({{hz, kPeriods - 40}}, 12.0, 6);
  for (double off : {-17.0, -15.6, 15.6, 18.5}) {
    const auto square = searched(hz + off, a);
    EXPECT_TRUE(square.found()) << off << " Hz off: ratio " << square.ratio();
    EXPECT_NEAR(square.carrier_hz(), hz, 0.3) << off << " Hz off";
  }
}

TEST(SquaredCarrier, FindsAWeakerSignalBesideAStrongerNeighbour) {
  // The neighbour 48 Hz above, 9 dB stronger, sends text all along; the
  // search starts off towards it, as the average would place the weaker.
  const double hz = 1210.6;
  for (unsigned seed : {4u, 5u}) {
    const auto a = audio({{hz, kPeriods - 40}, {hz + 48.0, -200, 2.8f}}, 10.0, seed);
    for (double off : {0.0, 6.0, 8.2}) {
      const auto square = searched(hz + off, a);
      EXPECT_TRUE(square.found()) << seed << ", " << off << " Hz off: ratio " << square.ratio();
      EXPECT_NEAR(square.carrier_hz(), hz, 0.3) << seed << ", " << off << " Hz off";
    }
  }
}

TEST(SquaredCarrier, FindsNothingInNoiseAlone) {
  int found = 0;
  for (unsigned seed = 10; seed < 30; ++seed) {
    const auto a = audio({}, 10.0, seed);
    for (double hz : {500.0, 1500.0, 2500.0}) found += searched(hz, a).found() ? 1 : 0;
  }
  EXPECT_EQ(found, 0);
}

}  // namespace
