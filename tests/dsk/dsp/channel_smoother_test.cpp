// The channel's smoother: on a known slowly fading channel its phases follow
// the channel far closer than each symbol's own; in the receiver on faded
// recordings the terminal's bit decisions on its phases go wrong less often
// than on the differential reference, and less often still for the fades'
// symbols decided again; and in noise alone the differential reference
// comes out.
#include "dsk/dsp/channel_smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/dsk/dsp/faded.h"

namespace {

using dsk::dsp_channel_smoother;
using dsk::kSamplesPerSymbol;

float wrap(float a) {
  constexpr auto kPi = std::numbers::pi_v<float>;
  return a - 2.0f * kPi * std::round(a / (2.0f * kPi));
}

TEST(DspChannelSmoother, FollowsASlowlyFadingChannel) {
  // The gain swings between 0.7 and 1.3 and its phase wanders by half a
  // radian over some ten seconds on top of the offset's turn; a symbol's
  // noise is 6 dB below the mean. The phase given is the reference's plus
  // a third of the symbol's own deviation: with the reference right, it
  // lies within about a third of the symbol's own scatter of the channel,
  // and the bits decided from one phase to the next go wrong about half as
  // often as against the symbol before.
  constexpr int kSymbols = 20000;
  constexpr int kAhead = 20;
  constexpr float kTurn = 0.03f;
  constexpr auto kPi = std::numbers::pi_v<float>;
  std::mt19937_64 random(11);
  std::bernoulli_distribution coin(0.5);
  std::normal_distribution<float> noise(0.0f, std::sqrt(0.25f / 2.0f));
  std::vector<std::complex<float>> sent(kSymbols + kAhead);
  std::vector<dsp_channel_smoother::symbol> symbols(kSymbols + kAhead);
  for (int k = 0; k < kSymbols + kAhead; ++k) {
    const auto at = static_cast<float>(k);
    const float size = 1.0f + 0.3f * std::sin(2.0f * kPi * at / 400.0f);
    const float phase = kTurn * at + 0.5f * std::sin(2.0f * kPi * at / 300.0f);
    sent[k] = std::polar(size, phase) * (coin(random) ? 1.0f : -1.0f);
    symbols[k] = {.value = sent[k] + std::complex<float>(noise(random), noise(random)),
                  .centre = {},
                  .centred = false,
                  .turn = kTurn,
                  .signal = 1.0f,
                  .preamble = false};
  }
  dsp_channel_smoother smoother;
  double given = 0.0;
  double own = 0.0;
  long right = 0;
  long given_bits = 0;
  long differential_bits = 0;
  float last = 0.0f;
  for (int k = 0; k < kSymbols; ++k) {
    const float out = std::arg(smoother.execute(&symbols[k], kAhead + 1, symbols[k].value));
    if (k >= 100) {
      const bool reversal = std::real(sent[k] * std::conj(sent[k - 1])) < 0.0f;
      given_bits += (std::abs(wrap(out - last)) > kPi / 2.0f) != reversal;
      differential_bits +=
          (std::real(symbols[k].value * std::conj(symbols[k - 1].value)) < 0.0f) != reversal;
      const float error = wrap(out - std::arg(sent[k]));
      if (std::abs(error) < kPi / 2.0f) {
        given += error * error;
        own += std::norm(std::arg(symbols[k].value * std::conj(sent[k])));
        ++right;
      }
    }
    last = out;
  }
  EXPECT_GT(right, kSymbols * 98 / 100);
  EXPECT_LT(std::sqrt(given / static_cast<double>(right)),
            0.5 * std::sqrt(own / static_cast<double>(right)));
  EXPECT_GT(differential_bits, 100);
  EXPECT_LT(given_bits, differential_bits * 7 / 10);
  EXPECT_GT(smoother.weight(), 0.99f);
}

// The terminal's bit decisions on the phases given and on the differential
// ones, against what was sent, over the text of one recording.
struct decisions {
  long bits = 0;
  long given = 0;
  long differential = 0;
};
decisions decide(const dsp_test::faded_transmission& t) {
  modem_test::host_receiver host;
  modem_test::host_receiver plain;
  dsk::dsp_demodulator rx;
  rx.set_look_back(true);
  rx.set_frequency_word(host.word());
  rx.reset(100.0);
  decisions d;
  long symbols = 0;
  std::uint8_t phases[8];
  std::uint8_t differential[8];
  for (std::size_t i = 0; i + kSamplesPerSymbol <= t.audio.size(); i += kSamplesPerSymbol) {
    const int n = rx.execute_block(&t.audio[i], kSamplesPerSymbol, phases, 8, differential);
    for (int k = 0; k < n; ++k) {
      const double centre = rx.last_symbol_time() - (n - 1 - k) * kSamplesPerSymbol;
      const long symbol = std::lround((centre - t.start) / kSamplesPerSymbol) - 1;
      const bool given = host.take(phases[k]) != 0;
      const bool plain_bit = plain.take(differential[k]) != 0;
      if (symbol >= 64 && symbol < t.text_end) {
        const bool sent = t.symbols[symbol] == dsk::tx_symbol::reversal;
        ++d.bits;
        d.given += given != sent;
        d.differential += plain_bit != sent;
      }
      if (++symbols % 31 == 0) rx.set_frequency_word(host.word());
    }
  }
  return d;
}

TEST(DspChannelSmoother, MakesFewerBitErrorsThanTheDifferentialReferenceInFading) {
  // CCIR good and moderate recordings at 14-18 dB: the reference smoothed
  // over the waiting symbols is cleaner than the symbol before.
  // (The tracker alone, giving way to the differential reference in the
  // fades, comes within 2% of it here.)
  struct channel_case {
    const bench::watterson_channel* channel;
    double ebn0_db;
  };
  decisions sum;
  for (const channel_case c :
       {channel_case{&bench::kCcirGood, 14.0}, channel_case{&bench::kCcirGood, 18.0},
        channel_case{&bench::kCcirModerate, 16.0}}) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      const decisions d = decide(dsp_test::make_faded(*c.channel, c.ebn0_db, 300, seed));
      sum.bits += d.bits;
      sum.given += d.given;
      sum.differential += d.differential;
    }
  }
  EXPECT_GT(sum.bits, 30000);
  EXPECT_GT(sum.differential, 300);
  EXPECT_LT(sum.given, sum.differential * 9 / 10);
}

TEST(DspChannelSmoother, WakesForASignalAfterLongNoise) {
  // Two minutes of noise alone, in which the filters sleep, and then a
  // transmission on CCIR good and moderate paths: it is read from its
  // first characters, and the reference, started afresh as the signal
  // comes into the window, is still cleaner than the symbol before.
  constexpr int kNoiseSymbols = 3750;
  decisions sum;
  int read_from_start = 0;
  int recordings = 0;
  for (const bench::watterson_channel* channel : {&bench::kCcirGood, &bench::kCcirModerate}) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const dsp_test::faded_transmission t =
          dsp_test::make_faded(*channel, 16.0, 200, seed, 16, kNoiseSymbols);
      const decisions d = decide(t);
      sum.bits += d.bits;
      sum.given += d.given;
      sum.differential += d.differential;
      const std::string shown = dsp_test::receive_faded(t).shown;
      read_from_start += shown.find(t.text.substr(0, 8)) != std::string::npos;
      ++recordings;
    }
  }
  EXPECT_GE(read_from_start, recordings - 1);
  EXPECT_GT(sum.bits, 10000);
  EXPECT_GT(sum.differential, 100);
  EXPECT_LT(sum.given, sum.differential * 9 / 10);
}

TEST(DspChannelSmoother, DecidesAFadesSymbolsAgainAgainstItsOwnEstimate) {
  // CCIR moderate recordings at 16 and 20 dB, twelve of each: where a
  // window holds a fade its symbols are decided again against the
  // smoothed estimate without their own observation and the filter runs
  // over them once more. With one pass the phases given make 484 bit
  // errors here, with the second 455.
  decisions sum;
  for (const double ebn0_db : {16.0, 20.0}) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      const decisions d = decide(dsp_test::make_faded(bench::kCcirModerate, ebn0_db, 300, seed));
      sum.bits += d.bits;
      sum.given += d.given;
      sum.differential += d.differential;
    }
  }
  EXPECT_GT(sum.bits, 45000);
  EXPECT_GT(sum.differential, 550);
  EXPECT_LT(sum.given, 470);
}

TEST(DspChannelSmoother, GivesTheDifferentialReferenceInNoiseAlone) {
  // Ten minutes of noise through the receiver as the terminal runs it: its
  // phases are those against its own oscillator.
  std::mt19937_64 random(23);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  dsk::dsp_demodulator rx;
  rx.set_look_back(true);
  rx.set_frequency_word(5243);
  rx.reset();
  std::vector<float> period(kSamplesPerSymbol);
  std::uint8_t phases[8];
  std::uint8_t differential[8];
  long total = 0;
  long same = 0;
  for (int i = 0; i < 18750; ++i) {
    for (float& v : period) v = noise(random);
    const int n = rx.execute_block(period.data(), kSamplesPerSymbol, phases, 8, differential);
    for (int k = 0; k < n; ++k) same += phases[k] == differential[k];
    total += n;
  }
  EXPECT_GT(total, 18000);
  // (The tracker itself takes over in a few symbols of a hundred.)
  EXPECT_GE(same, total - total / 40);
}

}  // namespace

TEST(DspChannelSmoother, LeavesAStrongSteadySignalToTheChainAndTakesOverBeforeAFade) {
  // A steady carrier 30 dB over the noise: the symbol before is reference
  // enough, and what the chain gives comes out as it is. Then the signal
  // falls by 20 dB; the window sees the fall twenty symbols before its
  // first symbol is given out, and by then the reference decides the
  // output in full.
  constexpr int kStrong = 600;
  constexpr int kWeak = 200;
  constexpr int kAhead = 20;
  std::mt19937_64 random(5);
  std::bernoulli_distribution coin(0.5);
  std::normal_distribution<float> noise(0.0f, std::sqrt(0.001f / 2.0f));
  std::vector<dsp_channel_smoother::symbol> symbols(kStrong + kWeak + kAhead);
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    const float size = k < kStrong ? 1.0f : 0.1f;
    const std::complex<float> sent = std::polar(size, 0.4f) * (coin(random) ? 1.0f : -1.0f);
    symbols[k] = {.value = sent + std::complex<float>(noise(random), noise(random)),
                  .centre = {},
                  .centred = false,
                  .turn = 0.0f,
                  .signal = 1.0f,
                  .preamble = false};
  }
  dsp_channel_smoother smoother;
  int left = 0;
  for (int k = 0; k < kStrong; ++k) {
    const std::complex<float> given = symbols[k].value * std::complex<float>(0.0f, 1.0f);
    const std::complex<float> out = smoother.execute(&symbols[k], kAhead + 1, given);
    if (k >= 200 && k < kStrong - kAhead - 1) left += out == given && smoother.weight() == 0.0f;
  }
  EXPECT_EQ(left, kStrong - kAhead - 1 - 200);
  EXPECT_EQ(smoother.weight(), 1.0f);
  for (int k = kStrong; k < kStrong + kWeak; ++k) {
    smoother.execute(&symbols[k], kAhead + 1, symbols[k].value);
    EXPECT_GT(smoother.weight(), 0.99f) << k;
  }
}
