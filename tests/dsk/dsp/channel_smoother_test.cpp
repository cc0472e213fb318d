// The reference measured both ways about each symbol: on a slowly fading
// channel its phase changes follow the channel's with far less noise than
// the symbol before as a reference gives; in noise alone, or where the
// equaliser sees no signal, what the chain gave goes out unchanged; in the
// receiver, on recordings of a slowly fading path, it makes fewer bit
// errors than the differential reference.
#include "dsk/dsp/channel_smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "tests/dsk/dsp/faded.h"

namespace {

using dsk::dsp_channel_smoother;

constexpr auto kPi = std::numbers::pi_v<float>;

float wrap(float a) {
  return a - 2.0f * kPi * std::round(a / (2.0f * kPi));
}

// Symbols through a channel whose gain and phase move slowly (a fade to
// half the amplitude over some seconds, the carrier turning `turn` a
// symbol), with random reversals, at `snr_db` a symbol at full amplitude.
struct channel_run {
  std::vector<dsp_channel_smoother::symbol> symbols;
  std::vector<float> channel_phase;  // with the data: the symbol's true phase
};

channel_run make_run(int count, float turn, double snr_db, float signal, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(
      0.0f, static_cast<float>(std::sqrt(0.5 / std::pow(10.0, snr_db / 10.0))));
  std::bernoulli_distribution reversal(0.5);
  channel_run r;
  float sign = 1.0f;
  for (int k = 0; k < count; ++k) {
    if (reversal(random)) sign = -sign;
    const float t = static_cast<float>(k) / 31.25f;
    const float amplitude = 0.75f + 0.25f * std::cos(2.0f * kPi * 0.1f * t);
    const float phase = turn * static_cast<float>(k) + 0.8f * std::sin(2.0f * kPi * 0.05f * t);
    const std::complex<float> z =
        sign * std::polar(amplitude, phase) + std::complex<float>(noise(random), noise(random));
    r.symbols.push_back(
        {.full = z, .given = z, .signal = signal, .turn = turn, .centre = {}, .fitted = false});
    r.channel_phase.push_back(phase + (sign < 0.0f ? kPi : 0.0f));
  }
  return r;
}

// The smoother over a run, each symbol with the 20 after it, as the
// receiver's queue holds them.
std::vector<float> smooth(const channel_run& r) {
  dsp_channel_smoother s;
  s.reset();
  std::vector<float> phases;
  const int count = static_cast<int>(r.symbols.size());
  for (int k = 0; k + 20 < count; ++k)
    phases.push_back(std::arg(s.execute(&r.symbols[static_cast<std::size_t>(k)], 21)));
  return phases;
}

TEST(DspChannelSmoother, FollowsASlowlyFadingChannelWithLessNoiseThanTheSymbolBefore) {
  // On frequency and with the carrier turning by a tenth of a radian a
  // symbol (half a hertz off), 10 dB a symbol at full amplitude and a fade
  // to half of it: the change of phase given out from one symbol to the
  // next is the channel's change (data included) plus a little of the
  // symbols' own deviation. Fewer bits go wrong than on the change between
  // the raw symbols, and where a bit is right the change scatters far less.
  for (const float turn : {0.0f, 0.1f}) {
    const channel_run r = make_run(1500, turn, 10.0, 1.0f, 7);
    const std::vector<float> out = smooth(r);
    struct scatter {
      double square = 0.0;
      int right = 0;
      int wrong = 0;
      void take(float error) {
        if (std::abs(error) > kPi / 2.0f) {
          ++wrong;
        } else {
          square += error * error;
          ++right;
        }
      }
      double rms() const { return std::sqrt(square / right); }
    } smoothed, raw;
    for (std::size_t k = 40; k < out.size(); ++k) {
      const float truth = wrap(r.channel_phase[k] - r.channel_phase[k - 1]);
      smoothed.take(wrap(out[k] - out[k - 1] - truth));
      raw.take(wrap(std::arg(r.symbols[k].full * std::conj(r.symbols[k - 1].full)) - truth));
    }
    ASSERT_GT(raw.wrong, 10);
    EXPECT_LT(smoothed.wrong, 0.8 * raw.wrong) << "turn " << turn;
    EXPECT_LT(smoothed.rms(), 0.6 * raw.rms()) << "turn " << turn;
  }
}

TEST(DspChannelSmoother, GivesWhatTheChainGaveWithoutASignal) {
  // Noise alone, and a clean signal where the equaliser's measure says
  // there is none: every change of phase given out is that of the values
  // the chain gave.
  struct scenario {
    double snr_db;
    float signal;
  };
  for (const scenario c : {scenario{-30.0, 0.0f}, scenario{20.0, 0.0f}}) {
    const channel_run r = make_run(600, 0.05f, c.snr_db, c.signal, 3);
    const std::vector<float> out = smooth(r);
    for (std::size_t k = 1; k < out.size(); ++k) {
      const float chain = std::arg(r.symbols[k].given * std::conj(r.symbols[k - 1].given));
      ASSERT_NEAR(wrap(out[k] - out[k - 1] - chain), 0.0f, 1e-4f)
          << "symbol " << k << " at " << c.snr_db << " dB";
    }
  }
}

TEST(DspChannelSmoother, ValuesThatAreNotNumbersPassWithoutStoppingIt) {
  // A symbol that is not a number (the chain starts again after one) goes
  // out as it is; a window later the reference is used again, and every
  // value given out after it is finite.
  channel_run r = make_run(800, 0.0f, 20.0, 1.0f, 5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  r.symbols[300].full = r.symbols[300].given = {nan, nan};
  const std::vector<float> out = smooth(r);
  EXPECT_TRUE(std::isnan(out[300]));
  int wrong = 0;
  for (std::size_t k = 301; k < out.size(); ++k) {
    ASSERT_TRUE(std::isfinite(out[k])) << "symbol " << k;
    if (k > 360) {
      const float truth = wrap(r.channel_phase[k] - r.channel_phase[k - 1]);
      wrong += std::abs(wrap(out[k] - out[k - 1] - truth)) > kPi / 2.0f ? 1 : 0;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(DspChannelSmoother, TheReceiverMakesFewerBitErrorsThanTheDifferentialReference) {
  // Recordings on the CCIR good channel (0.5 ms, 0.1 Hz) at 16 dB: the
  // receiver's bit decisions (the terminal's, from consecutive phases) go
  // wrong at least 8% less often than on the differential reference of the
  // same run; with the loop's reference alone they were as often wrong.
  long given_errors = 0;
  long differential_errors = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const dsp_test::faded_transmission t = dsp_test::make_faded(bench::kCcirGood, 16.0, 300, seed);
    dsk::dsp_demodulator rx;
    rx.set_look_back(true);
    rx.set_frequency_hz(1000.0);
    rx.reset(100.0);
    std::vector<std::uint8_t> given;
    std::vector<std::uint8_t> differential;
    std::vector<double> times;
    std::uint8_t phases[8];
    std::uint8_t untracked[8];
    for (std::size_t i = 0; i + dsk::kSamplesPerSymbol <= t.audio.size();
         i += dsk::kSamplesPerSymbol) {
      const int n = rx.execute_block(&t.audio[i], dsk::kSamplesPerSymbol, phases, 8, untracked);
      for (int k = 0; k < n; ++k) {
        given.push_back(phases[k]);
        differential.push_back(untracked[k]);
        times.push_back(rx.last_symbol_time() - (n - 1 - k) * dsk::kSamplesPerSymbol);
      }
    }
    auto reversal = [](const std::vector<std::uint8_t>& v, std::size_t k) {
      return ((static_cast<std::uint16_t>(v[k] - v[k - 1]) + 64) & 0x80) != 0;
    };
    for (std::size_t k = 1; k < given.size(); ++k) {
      const long symbol = std::lround((times[k] - t.start) / dsk::kSamplesPerSymbol) - 1;
      if (symbol < 40 || symbol >= t.text_end) continue;
      const bool sent = t.symbols[static_cast<std::size_t>(symbol)] == dsk::tx_symbol::reversal;
      given_errors += reversal(given, k) != sent ? 1 : 0;
      differential_errors += reversal(differential, k) != sent ? 1 : 0;
    }
  }
  ASSERT_GT(differential_errors, 50);
  EXPECT_LT(static_cast<double>(given_errors), 0.92 * static_cast<double>(differential_errors))
      << given_errors << " against " << differential_errors;
}

}  // namespace
