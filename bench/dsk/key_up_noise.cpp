// Noise shown as text around a transmission: short transmissions (a
// preamble, 12 characters, the carrier tail) in white noise, each after a
// random stretch of noise and followed by 8 s of it, through the
// receiver and the terminal. Counts the transmissions after whose text (from
// the carrier tail on) the terminal still showed characters, and those before
// whose preamble it showed any. A receiver that leans the noise towards phase
// reversals keeps the carrier detect on and shows more of it. Usage:
// bench_key_up_noise [TRANSMISSIONS] [EBN0_DB] (20000 at 10 dB, on frequency
// and up to 2 Hz off at random).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_link.h"

namespace {

using dsk::kSamplesPerSymbol;

constexpr double kHz = 1000.0;
constexpr int kNoiseAfter = 256;  // symbols after key-up, 8 s
// The carrier tail's words: 13, 13 and 6 symbols without a reversal, then
// one keyed up.
constexpr int kTailSymbols = 33;

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const double ebn0_db = argc > 2 ? std::atof(argv[2]) : 10.0;
  std::mt19937_64 random(4242);
  std::uniform_int_distribution<int> lead(8, 40);
  std::uniform_real_distribution<double> fraction(0.0, kSamplesPerSymbol);
  std::uniform_real_distribution<double> offset(-2.0, 2.0);
  long after = 0;
  long before = 0;
  long chars_after = 0;
  for (int n = 0; n < trials; ++n) {
    bench::signal s;
    const std::string text = bench::random_text(random, 12);
    s.symbols = bench::text_symbols(text);
    s.hz = kHz + offset(random);
    const int lead_symbols = lead(random);
    s.start = lead_symbols * kSamplesPerSymbol + fraction(random);
    std::vector<float> audio;
    const double eb = bench::add_signal(audio, s);
    audio.resize(audio.size() + kNoiseAfter * kSamplesPerSymbol, 0.0f);
    bench::add_noise(audio, eb, ebn0_db, random);
    const bench::reception r = bench::receive(audio, kHz, fraction(random));
    // The input symbol whose phase byte came out at a capture time (symbol
    // i peaks at the end of its period).
    const long text_end = static_cast<long>(s.symbols.size()) - kTailSymbols;
    long shown_after = 0;
    bool shown_before = false;
    for (double t : r.text_seconds) {
      const double sample = t * dsk::kSampleRate - dsk::dsp_demodulator::kLatency;
      const double symbol = (sample - s.start) / kSamplesPerSymbol - 1.0;
      if (symbol > static_cast<double>(text_end) + 1.0) ++shown_after;
      if (symbol < 0.0) shown_before = true;
    }
    after += shown_after > 0 ? 1 : 0;
    chars_after += shown_after;
    before += shown_before ? 1 : 0;
  }
  std::printf(
      "# Noise shown as text: %d transmissions of 12 characters at Eb/N0 %.1f dB, up to 2 Hz "
      "off\n",
      trials, ebn0_db);
  std::printf("# %14s %14s %14s\n", "text_after", "chars_after", "text_before");
  std::printf("  %14ld %14ld %14ld\n", after, chars_after, before);
  return 0;
}
