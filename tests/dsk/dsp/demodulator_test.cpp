// The receiver on synthetic signals: the sense of its phase, its symbol
// timing from any start, clean decoding, and its bit error rate in noise.
#include "dsk/dsp/demodulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsk/dsp/modulator.h"
#include "dsk/dsp/resampler.h"
#include "tests/support/modem_test_support.h"

namespace {

using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;

constexpr std::uint16_t kWord1000Hz = 5243;
constexpr double kHz1000 = kWord1000Hz * dsk::kHzPerFrequencyUnit;

struct transmission {
  std::vector<tx_symbol> symbols;
  std::vector<float> audio;
  double energy_per_symbol = 0.0;
};

// A preamble of reversals, then `count` random symbols, on `hz`, starting
// `delay` samples into the audio.
transmission transmit(double hz, int count, int delay, std::uint64_t seed) {
  transmission t;
  t.symbols.assign(40, tx_symbol::reversal);
  std::mt19937_64 random(seed);
  std::bernoulli_distribution coin(0.5);
  for (int i = 0; i < count; ++i)
    t.symbols.push_back(coin(random) ? tx_symbol::reversal : tx_symbol::steady);
  dsk::dsp_modulator m(0.5f);
  m.set_frequency_hz(hz);
  t.audio.assign(static_cast<std::size_t>(delay), 0.0f);
  std::vector<float> period(kSamplesPerSymbol);
  double energy = 0.0;
  for (std::size_t i = 0; i < t.symbols.size(); ++i) {
    m.execute(t.symbols[i], period.data());
    if (i >= 40)
      for (float v : period) energy += static_cast<double>(v) * v;
    t.audio.insert(t.audio.end(), period.begin(), period.end());
  }
  t.audio.resize(t.audio.size() + 8 * kSamplesPerSymbol, 0.0f);
  t.energy_per_symbol = energy / count;
  return t;
}

std::vector<std::uint8_t> receive(dsk::dsp_demodulator& d, const std::vector<float>& audio) {
  std::vector<std::uint8_t> phases;
  std::uint8_t got[8];
  for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol) {
    const int n = d.execute_block(&audio[i], kSamplesPerSymbol, got, 8);
    phases.insert(phases.end(), got, got + n);
  }
  return phases;
}

// Bit decisions as the terminal makes them, compared with what was sent
// after the first `skip` symbols, at the alignment that fits best.
struct errors {
  long bits = 0;
  long wrong = 0;
};
errors count_errors(const std::vector<tx_symbol>& sent, const std::vector<std::uint8_t>& phases,
                    std::size_t skip) {
  std::vector<bool> reversal;
  for (std::size_t i = 1; i < phases.size(); ++i)
    reversal.push_back(((static_cast<std::uint16_t>(phases[i] - phases[i - 1]) + 64) & 0x80) != 0);
  errors best{0, -1};
  for (long lag = -32; lag <= 32; ++lag) {
    errors e;
    for (std::size_t i = skip; i < sent.size(); ++i) {
      const long j = static_cast<long>(i) + lag - 1;
      if (j < 0 || j >= static_cast<long>(reversal.size())) continue;
      ++e.bits;
      e.wrong += reversal[j] != (sent[i] == tx_symbol::reversal);
    }
    if (best.wrong < 0 || e.wrong < best.wrong) best = e;
  }
  return best;
}

// The mean change of phase from one byte to the next, in 1/256 cycle.
double mean_turn(const std::vector<std::uint8_t>& phases) {
  double turned = 0.0;
  for (std::size_t i = 1; i < phases.size(); ++i)
    turned += static_cast<std::int8_t>(static_cast<std::uint8_t>(phases[i] - phases[i - 1]));
  return turned / static_cast<double>(phases.size() - 1);
}

TEST(DspDemodulator, PhaseAdvancesForASignalAboveTheReceiveFrequency) {
  // Offsets in hertz; 1 Hz turns the phase 256/31.25 = 8.192 units a symbol.
  for (double offset : {1.0, -1.0, 3.0, -5.0, 0.0}) {
    SCOPED_TRACE(offset);
    dsk::dsp_modulator m(0.5f);
    m.set_frequency_hz(kHz1000 + offset);
    dsk::dsp_demodulator d;
    d.set_frequency_word(kWord1000Hz);
    d.reset();
    std::vector<float> period(kSamplesPerSymbol);
    std::vector<std::uint8_t> phases;
    std::uint8_t got[8];
    for (int i = 0; i < 200; ++i) {
      m.execute(i < 40 ? tx_symbol::reversal : tx_symbol::steady, period.data());
      const int n = d.execute_block(period.data(), kSamplesPerSymbol, got, 8);
      if (i >= 60) phases.insert(phases.end(), got, got + n);
    }
    EXPECT_NEAR(mean_turn(phases), 8.192 * offset, 0.15);
  }
}

TEST(DspDemodulator, RetuningByFrequencyWordStopsTheTurn) {
  // A signal 5 units (0.95 Hz) above; once "F" names its word it stands still.
  dsk::dsp_modulator m(0.5f);
  m.set_frequency_word(kWord1000Hz + 5);
  dsk::dsp_demodulator d;
  d.set_frequency_word(kWord1000Hz);
  d.reset();
  std::vector<float> period(kSamplesPerSymbol);
  std::uint8_t got[8];
  std::vector<std::uint8_t> before, after;
  for (int i = 0; i < 240; ++i) {
    if (i == 120) d.set_frequency_word(kWord1000Hz + 5);
    m.execute(i < 40 ? tx_symbol::reversal : tx_symbol::steady, period.data());
    const int n = d.execute_block(period.data(), kSamplesPerSymbol, got, 8);
    auto& into = i < 120 ? before : after;
    if ((i > 60 && i < 120) || i > 140) into.insert(into.end(), got, got + n);
  }
  EXPECT_NEAR(mean_turn(before), 5 * dsk::kHzPerFrequencyUnit * 8.192, 0.15);
  EXPECT_NEAR(mean_turn(after), 0.0, 0.05);
}

TEST(DspDemodulator, FindsTheSymbolCentresWithinTheFirstReversals) {
  // Starts from the true centre to half a symbol off (the hardest), on
  // frequency and 4 Hz off: from the eighth reversal of the preamble to the
  // end of the signal the centres lie within a few samples of 256.
  for (double offset : {0.0, 4.0}) {
    for (int start : {0, 64, 128, 200, 250}) {
      SCOPED_TRACE(testing::Message() << offset << " Hz, start " << start);
      const int delay = 1000;  // the first symbol centre lies here in the audio
      const auto t = transmit(kHz1000 + offset, 200, delay, 7);
      dsk::dsp_demodulator d;
      d.set_frequency_word(kWord1000Hz);
      d.reset(start);
      std::uint8_t got[8];
      int checked = 0;
      for (std::size_t i = 0; i + kSamplesPerSymbol <= t.audio.size(); i += kSamplesPerSymbol) {
        if (d.execute_block(&t.audio[i], kSamplesPerSymbol, got, 8) == 0) continue;
        const double at = d.last_symbol_time() - delay;
        if (at < 8 * kSamplesPerSymbol ||
            at > static_cast<double>(t.symbols.size() - 2) * kSamplesPerSymbol)
          continue;
        double off = std::fmod(at, kSamplesPerSymbol);
        if (off > kSamplesPerSymbol / 2) off -= kSamplesPerSymbol;
        ASSERT_LT(std::abs(off), 6.0) << at / kSamplesPerSymbol;
        ++checked;
      }
      EXPECT_GT(checked, 220);
    }
  }
}

TEST(DspDemodulator, FollowsASoundCardClock300PartsPerMillionOff) {
  // Three minutes of text from a card whose clock runs 300 ppm fast: the
  // symbols drift by more than a whole symbol over the transmission.
  std::string text;
  while (text.size() < 1400) text += "the quick brown fox jumps over the lazy dog 0123456789 ";
  for (double ppm : {300.0, -300.0}) {
    SCOPED_TRACE(ppm);
    const auto sent = modem_test::varicode_audio(text, kWord1000Hz);
    dsk::resampler card(dsk::kSampleRate, dsk::kSampleRate * (1.0 + ppm * 1e-6));
    std::vector<float> heard(sent.size() + 4096);
    std::size_t made = card.execute(sent.data(), sent.size(), heard.data(), heard.size()).produced;
    made += card.execute(nullptr, 0, heard.data() + made, heard.size() - made).produced;
    heard.resize(made);
    EXPECT_NE(modem_test::decode_audio(heard.data(), heard.size(), kWord1000Hz, true).find(text),
              std::string::npos);
  }
}

TEST(DspDemodulator, DecodesACleanSignalWithoutErrors) {
  // Offsets well inside a quarter cycle per symbol (7.8 Hz), random timing.
  for (double offset : {0.0, 3.0, -3.0, 5.0}) {
    for (bool look_back : {false, true}) {
      SCOPED_TRACE(testing::Message() << offset << " Hz, look-back " << look_back);
      auto t = transmit(kHz1000 + offset, 3000, 77, 11);
      // Silence after, as long as the look-back, so that its symbols come out.
      t.audio.resize(t.audio.size() + dsk::dsp_demodulator::kLookBackSymbols * kSamplesPerSymbol,
                     0.0f);
      dsk::dsp_demodulator d;
      d.set_look_back(look_back);
      d.set_frequency_word(kWord1000Hz);
      d.reset(180);
      const errors e = count_errors(t.symbols, receive(d, t.audio), 40);
      EXPECT_GT(e.bits, 2990);
      EXPECT_EQ(e.wrong, 0);
    }
  }
}

TEST(DspDemodulator, BitErrorRateBeatsDifferentialDetection) {
  // At Eb/N0 = 7 dB differential detection can do no better than
  // 0.5 exp(-Eb/N0) = 3.3e-3; with the carrier tracked, the terminal's own
  // decision on the phase bytes comes near the bound of coherent detection of
  // differentially encoded symbols, 2Q(sqrt(2 Eb/N0)) = 1.5e-3, and cannot
  // pass it.
  const double ebn0 = std::pow(10.0, 7.0 / 10.0);
  auto t = transmit(kHz1000, 40000, 123, 3);
  const double sigma = std::sqrt(t.energy_per_symbol / ebn0 / 2.0);
  std::mt19937_64 random(5);
  std::normal_distribution<double> noise(0.0, sigma);
  for (float& v : t.audio) v += static_cast<float>(noise(random));
  dsk::dsp_demodulator d;
  d.set_frequency_word(kWord1000Hz);
  d.reset(40);
  const errors e = count_errors(t.symbols, receive(d, t.audio), 100);
  const double ber = static_cast<double>(e.wrong) / static_cast<double>(e.bits);
  const double differential = 0.5 * std::exp(-ebn0);
  const double coherent = std::erfc(std::sqrt(ebn0));
  EXPECT_LT(ber, 0.8 * differential);
  EXPECT_GT(ber, 0.8 * coherent);
}

TEST(DspDemodulator, TracksTheCarrierOnlyWhereTrackingHolds) {
  // The share of symbols given against the tracked reference: nearly all of
  // a steady signal in noise, none of noise alone, and little of a signal
  // that fades deeply once a second (two equal paths 1 Hz apart), where the
  // differential reference comes out by itself.
  struct channel {
    const char* name;
    double amplitude;  // of each path
    double second_hz;  // the second path's offset; 0 for one path
    double ebn0_db;    // of the whole signal
    double least;
    double most;
  };
  const channel cases[] = {{"steady", 0.5, 0.0, 8.0, 0.9, 1.0},
                           {"noise alone", 0.0, 0.0, 8.0, 0.0, 0.05},
                           {"two paths", 0.25, 1.0, 25.0, 0.0, 0.3}};
  for (const channel& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(17);
    std::bernoulli_distribution coin(0.5);
    dsk::dsp_modulator first(static_cast<float>(c.amplitude));
    dsk::dsp_modulator second(static_cast<float>(c.amplitude));
    first.set_frequency_hz(kHz1000 + 0.5);
    second.set_frequency_hz(kHz1000 + 0.5 + c.second_hz);
    const double energy_per_symbol = 0.5 * 0.5 / 2.0 * 0.75 * kSamplesPerSymbol;
    std::normal_distribution<double> noise(
        0.0, std::sqrt(energy_per_symbol / std::pow(10.0, c.ebn0_db / 10.0) / 2.0));
    dsk::dsp_demodulator d;
    d.set_frequency_word(kWord1000Hz);
    d.reset(60);
    std::vector<float> a(kSamplesPerSymbol);
    std::vector<float> b(kSamplesPerSymbol);
    std::uint8_t got[8];
    double tracking = 0.0;
    int counted = 0;
    for (int i = 0; i < 3000; ++i) {
      const tx_symbol s = i < 32 || coin(random) ? tx_symbol::reversal : tx_symbol::steady;
      first.execute(s, a.data());
      second.execute(s, b.data());
      for (int k = 0; k < kSamplesPerSymbol; ++k)
        a[k] += (c.second_hz > 0.0 ? b[k] : 0.0f) + static_cast<float>(noise(random));
      d.execute_block(a.data(), kSamplesPerSymbol, got, 8);
      if (i >= 200) {
        tracking += d.tracking();
        ++counted;
      }
    }
    tracking /= counted;
    EXPECT_GE(tracking, c.least);
    EXPECT_LE(tracking, c.most);
  }
}

TEST(DspDemodulator, StartsAgainAfterASampleThatIsNotAFiniteSignal) {
  // One bad sample in the middle of clean random symbols: the receiver goes
  // on giving a phase byte a symbol and decodes without errors soon after.
  const float cases[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e10f, -3e38f};
  for (const float c : cases) {
    SCOPED_TRACE(c);
    auto t = transmit(kHz1000 + 1.0, 1200, 77, 21);
    const std::size_t at = 500 * kSamplesPerSymbol + 31;
    t.audio[at] = c;
    dsk::dsp_demodulator d;
    d.set_frequency_word(kWord1000Hz);
    d.reset(100);
    const auto phases = receive(d, t.audio);
    EXPECT_NEAR(static_cast<double>(phases.size()), static_cast<double>(t.audio.size()) / 256.0,
                8.0);
    EXPECT_EQ(d.restarts(), 1);
    const errors e = count_errors(t.symbols, phases, 600);
    EXPECT_GT(e.bits, 600);
    EXPECT_EQ(e.wrong, 0);
  }
}

TEST(DspDemodulator, GivesOnePhaseBytePerSymbolInNoiseAndSilence) {
  // The terminal's receive side advances only as phase bytes arrive.
  std::mt19937_64 random(9);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  dsk::dsp_demodulator d;
  d.set_frequency_word(kWord1000Hz);
  d.reset();
  std::vector<float> period(kSamplesPerSymbol);
  std::uint8_t got[8];
  long total = 0;
  for (int i = 0; i < 2000; ++i) {
    for (float& v : period) v = i < 1000 ? noise(random) : 0.0f;
    const int n = d.execute_block(period.data(), kSamplesPerSymbol, got, 8);
    for (int k = 0; k < n; ++k) ASSERT_EQ(got[k] & 1, 0);
    total += n;
  }
  EXPECT_NEAR(static_cast<double>(total), 2000.0, 20.0);
}

TEST(DspDemodulator, NoiseAloneLeansToSteadySymbols) {
  // In ten minutes of noise fewer than half the symbols may look like phase
  // reversals: the terminal's carrier detect, which 16 reversals in a row put
  // on and 16 steady symbols take off, then drops soon after a false start
  // instead of staying on and showing noise as text.
  std::mt19937_64 random(13);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  dsk::dsp_demodulator d;
  d.set_frequency_word(kWord1000Hz);
  d.reset();
  modem_test::host_receiver host;
  host.correct = false;
  std::vector<float> period(kSamplesPerSymbol);
  std::uint8_t got[8];
  long symbols = 0;
  long reversals = 0;
  for (int i = 0; i < 18750; ++i) {
    for (float& v : period) v = noise(random);
    const int n = d.execute_block(period.data(), kSamplesPerSymbol, got, 8);
    for (int k = 0; k < n; ++k) {
      reversals += host.take(got[k]) != 0;
      ++symbols;
    }
  }
  const double share = static_cast<double>(reversals) / static_cast<double>(symbols);
  EXPECT_GT(share, 0.35);
  EXPECT_LT(share, 0.48);
}

TEST(DspDemodulator, GivesTheDifferentialPhaseBesideTheTrackedOne) {
  // With tracking on, every symbol's differential phase is the byte a
  // receiver with tracking off gives, while the tracked bytes differ from
  // it in most symbols.
  const double ebn0 = std::pow(10.0, 8.0 / 10.0);
  auto t = transmit(kHz1000 + 0.7, 2000, 77, 9);
  const double sigma = std::sqrt(t.energy_per_symbol / ebn0 / 2.0);
  std::mt19937_64 random(21);
  std::normal_distribution<double> noise(0.0, sigma);
  for (float& v : t.audio) v += static_cast<float>(noise(random));
  dsk::dsp_demodulator tracked;
  dsk::dsp_demodulator untracked;
  untracked.set_tracking(false);
  for (dsk::dsp_demodulator* d : {&tracked, &untracked}) {
    d->set_frequency_word(kWord1000Hz);
    d->reset(40);
  }
  long symbols = 0;
  long same_as_tracked = 0;
  std::uint8_t given[8];
  std::uint8_t differential[8];
  std::uint8_t untracked_given[8];
  for (std::size_t i = 0; i + kSamplesPerSymbol <= t.audio.size(); i += kSamplesPerSymbol) {
    const int n = tracked.execute_block(&t.audio[i], kSamplesPerSymbol, given, 8, differential);
    ASSERT_EQ(untracked.execute_block(&t.audio[i], kSamplesPerSymbol, untracked_given, 8), n);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(differential[k], untracked_given[k]) << "symbol " << symbols;
      same_as_tracked += given[k] == untracked_given[k];
      ++symbols;
    }
  }
  EXPECT_GT(symbols, 2000);
  EXPECT_LT(same_as_tracked, symbols / 2);
}

}  // namespace
