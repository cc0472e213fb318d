// The carrier phase tracker behind the equaliser, on synthetic signals: it
// pulls in on a carrier off frequency within a few symbols of key-down and
// then gives phases with far less noise than the differential reference;
// on noise alone and once the signal is gone it gives the differential
// reference; a reset tracker is a new one.
#include "dsk/dsp/phase_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsk/dsp/equalizer.h"
#include "tests/dsk/dsp/baseband.h"

namespace {

using dsk::kSamplesPerSymbol;

// The equaliser on the true centres of `b`, as the receiver feeds the
// tracker, from `before` centres before the first symbol's.
std::vector<dsk::dsp_phase_tracker::input> equalised(const dsp_test::baseband& b,
                                                     std::size_t symbols, std::size_t before = 8) {
  dsk::dsp_equalizer eq;
  std::vector<dsk::dsp_phase_tracker::input> out;
  const std::size_t first = b.centre(0) - before * kSamplesPerSymbol;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (first + i * kSamplesPerSymbol >= b.filtered.size()) {
      ADD_FAILURE() << "the signal holds only " << i << " symbols";
      break;
    }
    const std::size_t at = first + i * kSamplesPerSymbol;
    const std::complex<float> partial = eq.execute(b.filtered[at]);
    out.push_back({.symbol = eq.full(),
                   .fallback = partial,
                   .centre = eq.centre(0),
                   .turn = eq.turn(),
                   .signal = eq.weight()});
  }
  return out;
}

struct run {
  std::vector<std::complex<float>> given;
  std::vector<float> lock;
};
run track(dsk::dsp_phase_tracker& t, const std::vector<dsk::dsp_phase_tracker::input>& in) {
  run r;
  for (const auto& x : in) {
    r.given.push_back(t.execute(x));
    r.lock.push_back(t.lock());
  }
  return r;
}

constexpr double kClean = std::numeric_limits<double>::infinity();
// The first input of `equalised` that holds the first symbol of the signal
// (its centre lies 8 symbols in, given kDelay later).
constexpr int kKeyDown = 8 + dsk::dsp_equalizer::kDelay;

TEST(DspPhaseTracker, PullsInOffFrequencyAndGivesQuieterPhases) {
  // Eb/N0 8 dB, 32 reversals and random data. From the 16th symbol after
  // key-down the tracker decides most outputs (it gives way where its
  // measures waver), and the phases given lie far nearer the clean
  // signal's than the differential reference does (measured: half as far).
  for (double offset : {0.0, 2.0, -4.0}) {
    SCOPED_TRACE(testing::Message() << offset << " Hz");
    const auto clean =
        dsp_test::transmit(1000.0 + offset, 1000.0, 32, 1500, 20 * kSamplesPerSymbol, kClean, 5);
    const auto noisy =
        dsp_test::transmit(1000.0 + offset, 1000.0, 32, 1500, 20 * kSamplesPerSymbol, 8.0, 5);
    const std::size_t n = clean.symbols.size();
    const auto clean_in = equalised(clean, n);
    const auto noisy_in = equalised(noisy, n);
    dsk::dsp_phase_tracker a;
    dsk::dsp_phase_tracker b;
    const run reference = track(a, clean_in);
    const run got = track(b, noisy_in);
    constexpr int kPulledIn = 16;
    double tracked = 0.0;
    double differential = 0.0;
    int counted = 0;
    double mean_lock = 0.0;
    for (std::size_t i = kKeyDown + kPulledIn + dsk::dsp_phase_tracker::kDelay; i < n; ++i) {
      mean_lock += got.lock[i];
      const float e = std::arg(got.given[i] * std::conj(reference.given[i]));
      const std::size_t j = i - dsk::dsp_phase_tracker::kDelay;  // the fallback given out
      const float d = std::arg(noisy_in[j].fallback * std::conj(clean_in[j].fallback));
      tracked += e * e;
      differential += d * d;
      ++counted;
    }
    mean_lock /= counted;
    EXPECT_GT(mean_lock, 0.85);  // measured 0.86-0.92
    tracked = std::sqrt(tracked / counted);
    differential = std::sqrt(differential / counted);
    EXPECT_LT(tracked, 0.6 * differential) << tracked << " rad against " << differential;
  }
}

TEST(DspPhaseTracker, GivesTheDifferentialReferenceForNoiseAndAfterKeyUp) {
  // Noise alone, then 300 symbols of a signal at 10 dB, then noise again:
  // where there is no signal the phase given is the equaliser's own, but
  // for a rare symbol that tracking takes a small part in (after the first
  // 32 symbols, while the equaliser's measure of a signal still starts from
  // nothing).
  const auto b = dsp_test::transmit(1001.0, 1000.0, 32, 268, 300 * kSamplesPerSymbol, 10.0, 7, 310);
  const std::size_t n = 900;
  dsk::dsp_phase_tracker t;
  const auto in = equalised(b, n, 300);
  const run r = track(t, in);
  // The first output of the signal's first symbol.
  constexpr std::size_t kSignal = 300 + dsk::dsp_equalizer::kDelay + dsk::dsp_phase_tracker::kDelay;
  constexpr std::size_t kKeyUp = kSignal + 300;
  constexpr std::size_t kGone = 8;  // symbols after key-up
  int tracked = 0;
  double noise_lock = 0.0;
  int noise_symbols = 0;
  for (std::size_t i = 32; i < n; ++i) {
    if (i >= kSignal && i < kKeyUp + kGone) {
      tracked += r.lock[i] > 0.99f;
      continue;
    }
    noise_lock += r.lock[i];
    ++noise_symbols;
    if (r.lock[i] == 0.0f) {
      EXPECT_NEAR(std::arg(r.given[i] * std::conj(in[i - 1].fallback)), 0.0f, 1e-5f) << i;
    }
  }
  EXPECT_LT(noise_lock / noise_symbols, 0.02);
  // Fed from noise, the loop takes the signal up itself, late (the receiver
  // starts it from the preamble instead): measured 159 of its 308 symbols.
  EXPECT_GT(tracked, 120);
}

TEST(DspPhaseTracker, KeepsTheTurnThroughAFadeTakenForANewSignal) {
  // A carrier turning 0.05 radians a symbol, tracked; then a deep fade of
  // noise alone in which, after the lock is lost, one symbol looks like a
  // signal for a moment and the tracker acquires again on the noise that
  // follows; then the carrier comes back. The equaliser's turn stays right
  // throughout. The noise's squared changes point anywhere: a loop started
  // on their mean held a false turn of up to a quarter cycle a symbol for
  // seconds (the terminal then read a reversal every few symbols of a
  // strong signal). The turn must stay the carrier's.
  constexpr float kTurn = 0.05f;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::bernoulli_distribution coin(0.5);
    dsk::dsp_phase_tracker t;
    float phase = 0.0f;
    auto carrier = [&] {
      phase += kTurn;
      const std::complex<float> z = std::polar(1.0f, phase) * (coin(random) ? 1.0f : -1.0f) +
                                    0.05f * std::complex<float>(noise(random), noise(random));
      t.execute({.symbol = z, .fallback = z, .centre = z, .turn = kTurn, .signal = 1.0f});
    };
    auto faded = [&](float signal) {
      phase += kTurn;
      const std::complex<float> z(noise(random), noise(random));
      t.execute({.symbol = z, .fallback = z, .centre = z, .turn = kTurn, .signal = signal});
    };
    for (int k = 0; k < 200; ++k) carrier();
    for (int k = 0; k < 40; ++k) faded(0.0f);
    faded(0.8f);
    for (int k = 0; k < dsk::dsp_phase_tracker::kAcquireSymbols + 4; ++k) faded(0.0f);
    EXPECT_NEAR(t.turn(), kTurn, 0.02f);
    for (int k = 0; k < 60; ++k) carrier();
    EXPECT_NEAR(t.turn(), kTurn, 0.02f);
  }
}

TEST(DspPhaseTracker, ResetTrackerBehavesAsANewOne) {
  // One tracker locked on a signal and reset, one new: the same inputs
  // after that give the same outputs, bit for bit.
  const auto first = dsp_test::transmit(1002.0, 1000.0, 32, 400, 20 * kSamplesPerSymbol, 9.0, 1);
  const auto second = dsp_test::transmit(998.5, 1000.0, 32, 400, 20 * kSamplesPerSymbol, 7.0, 2);
  dsk::dsp_phase_tracker used;
  ASSERT_GT(track(used, equalised(first, 300)).lock.back(), 0.99f);
  used.reset();
  dsk::dsp_phase_tracker fresh;
  const auto in = equalised(second, 400);
  const run a = track(used, in);
  const run b = track(fresh, in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(a.given[i], b.given[i]);
    ASSERT_EQ(a.lock[i], b.lock[i]);
  }
}

}  // namespace
