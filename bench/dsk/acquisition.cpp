// Acquisition: how often a short transmission (32 reversals, a few words, the
// carrier tail) shows no text at all, for the software DSK's receiver and for
// an ideal differential detector under the terminal's same carrier detect,
// frequency correction and decoder, at several Eb/N0 and offsets; and how
// many symbols after key-up the receiver's symbol timing and its phase bytes
// are right. Usage: bench_acquisition [TRANSMISSIONS] (3000 at each point).
//
// Each transmission starts at a random point within a symbol after a random
// stretch of noise. The ideal detector knows the symbol centres: each of its
// symbols is the transmitted one with the full energy per bit, turned by the
// offset the terminal has not yet corrected, plus complex white noise, and
// its phase byte is the phase of that.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "bench_link.h"

namespace {

using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;

int kTrials = 3000;  // transmissions at each point; the first argument sets it
constexpr double kHz = 1000.0;

struct transmission {
  std::vector<tx_symbol> symbols;
  int lead_symbols = 0;  // key-up before it
  double start = 0.0;    // samples from the start of the audio to its first period
};

transmission make_transmission(std::mt19937_64& random) {
  std::uniform_int_distribution<int> lead(8, 40);
  std::uniform_real_distribution<double> fraction(0.0, kSamplesPerSymbol);
  transmission t;
  t.symbols = bench::text_symbols(bench::random_text(random, 12));
  t.lead_symbols = lead(random);
  t.start = t.lead_symbols * kSamplesPerSymbol + fraction(random);
  return t;
}

// What the software DSK's receiver and the terminal make of the
// transmission on `hz` in white noise, the receiver's first symbol guess at
// random.
bench::reception heard(const transmission& t, double hz, double ebn0_db, bool correct,
                       std::mt19937_64& random) {
  bench::signal s;
  s.symbols = t.symbols;
  s.hz = hz;
  s.start = t.start;
  std::vector<float> audio;
  const double eb = bench::add_signal(audio, s);
  audio.resize(audio.size() + 24 * kSamplesPerSymbol, 0.0f);
  bench::add_noise(audio, eb, ebn0_db, random);
  std::uniform_real_distribution<double> guess(0.0, kSamplesPerSymbol);
  return bench::receive(audio, kHz, guess(random), correct);
}

// The receiver on the transmission's audio: did it show text?
bool receiver_shows(const transmission& t, double hz, double ebn0_db, std::mt19937_64& random) {
  return !heard(t, hz, ebn0_db, true, random).text.empty();
}

// The ideal detector on the same kind of transmission.
bool ideal_shows(const transmission& t, double hz, double ebn0_db, std::mt19937_64& random) {
  std::normal_distribution<double> noise(0.0, std::sqrt(0.5 / std::pow(10.0, ebn0_db / 10.0)));
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  modem_host::host_link host(true, kHz);
  double phase = angle(random);
  double sign = 1.0;
  bool keyed = false;
  const int total = t.lead_symbols + static_cast<int>(t.symbols.size()) + 24;
  bool shown = false;
  for (int k = 0; k < total; ++k) {
    const int i = k - t.lead_symbols;
    if (i >= 0 && i < static_cast<int>(t.symbols.size())) {
      keyed = t.symbols[i] != tx_symbol::key_up;
      if (t.symbols[i] == tx_symbol::reversal) sign = -sign;
    } else {
      keyed = false;
    }
    const double rx_hz = host.rx_word() * dsk::kHzPerFrequencyUnit;
    phase += 2.0 * std::numbers::pi * (hz - rx_hz) * modem_host::kSecondsPerSymbol;
    std::complex<double> z(noise(random), noise(random));
    if (keyed) z += sign * std::polar(1.0, phase);
    const auto byte = dsk::dsp_demodulator::phase_byte(std::complex<float>(z));
    host.receive(byte, (k + 1) * modem_host::kSecondsPerSymbol);
    shown = shown || !host.take_text().empty();
  }
  return shown;
}

// Symbols after key-up from which the receiver's timing (within 1/32 of a
// symbol) and its bit decisions stay right to the end of the preamble, or
// the preamble's length if they never do.
struct settling {
  int timing = 0;
  int phases = 0;
};

settling settle(const transmission& t, double hz, double ebn0_db, std::mt19937_64& random) {
  const bench::reception r = heard(t, hz, ebn0_db, false, random);
  constexpr int kPreamble = 32;
  std::vector<bool> timing_ok(kPreamble, false);
  std::vector<bool> phase_ok(kPreamble, false);
  for (std::size_t j = 0; j < r.centres.size(); ++j) {
    // Symbol i of the transmission peaks at the end of its period.
    const double at = (r.centres[j] - t.start) / kSamplesPerSymbol - 1.0;
    const long i = std::lround(at);
    if (i < 0 || i >= kPreamble) continue;
    timing_ok[i] = std::abs(at - static_cast<double>(i)) < 1.0 / 32.0;
    // The first symbol of the preamble is the carrier's key-down, no reversal.
    phase_ok[i] = i == 0 || (j > 0 && r.decisions[j - 1] == 1);
  }
  settling out{kPreamble, kPreamble};
  for (int i = kPreamble - 1; i >= 0 && timing_ok[i]; --i) out.timing = i;
  for (int i = kPreamble - 1; i >= 0 && phase_ok[i]; --i) out.phases = i;
  return out;
}

int percentile(std::vector<int> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kTrials = std::max(30, std::atoi(argv[1]));
  std::mt19937_64 random(32);
  std::bernoulli_distribution coin(0.5);
  std::printf(
      "# Share of 32-reversal transmissions that show no text, %d each: the receiver\n"
      "# against an ideal differential detector (target: within 1 point from 5 dB up).\n",
      kTrials);
  std::printf("# %9s %6s %9s %9s %9s\n", "offset_hz", "ebn0", "receiver", "ideal", "points");
  double worst = -100.0;
  for (double offset : {0.0, 2.0, 4.0}) {
    for (double db : {5.0, 6.0, 7.0, 8.0, 9.0, 10.0}) {
      int lost_rx = 0;
      int lost_ideal = 0;
      for (int n = 0; n < kTrials; ++n) {
        const transmission t = make_transmission(random);
        const double hz = kHz + (coin(random) ? offset : -offset);
        lost_rx += !receiver_shows(t, hz, db, random);
        lost_ideal += !ideal_shows(t, hz, db, random);
      }
      const double rx = 100.0 * lost_rx / kTrials;
      const double ideal = 100.0 * lost_ideal / kTrials;
      worst = std::max(worst, rx - ideal);
      std::printf("  %9.1f %6.1f %8.2f%% %8.2f%% %+9.2f\n", offset, db, rx, ideal, rx - ideal);
      std::fflush(stdout);
    }
  }
  std::printf("# most the receiver loses beyond the ideal: %+.2f points (target under 1)\n", worst);

  std::printf(
      "# Symbols after key-up until the timing and the phase bytes are right to the end\n"
      "# of the preamble, %d transmissions at each offset, Eb/N0 10 dB.\n",
      kTrials / 3);
  std::printf("# %9s %13s %11s %13s %11s\n", "offset_hz", "timing_median", "timing_p95",
              "phases_median", "phases_p95");
  for (double offset : {0.0, 2.0, 4.0}) {
    std::vector<int> timing;
    std::vector<int> phases;
    for (int n = 0; n < kTrials / 3; ++n) {
      const transmission t = make_transmission(random);
      const settling s = settle(t, kHz + (coin(random) ? offset : -offset), 10.0, random);
      timing.push_back(s.timing);
      phases.push_back(s.phases);
    }
    std::printf("  %9.1f %13d %11d %13d %11d\n", offset, percentile(timing, 0.5),
                percentile(timing, 0.95), percentile(phases, 0.5), percentile(phases, 0.95));
  }
  return 0;
}
