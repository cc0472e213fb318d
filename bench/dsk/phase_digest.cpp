// A digest of every phase byte the receiver gives on a mixed synthetic
// signal, so that a change meant to leave its output as it is can be checked
// bit for bit: the same digest before and after. The signal: noise alone,
// then transmissions (reversals, then random symbols, at times keyed up) on
// and off the tuned frequency, a second station beside them, and the receiver
// retuned now and then, as the terminal does; with the look-back on (as the
// terminal uses it) and off. Usage: bench_phase_digest [PERIODS].
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "dsk/board/modem.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/signal_format.h"

namespace {

constexpr std::uint16_t kWord1000Hz = 5243;

// FNV-1a, 64 bits.
struct digest {
  std::uint64_t h = 14695981039346656037ull;
  void take(std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  }
};

std::uint64_t run(long periods, bool look_back, long* bytes) {
  std::mt19937_64 random(18);
  std::normal_distribution<float> noise(0.0f, 0.08f);
  std::uniform_int_distribution<int> pick(0, 99);
  dsk::dsp_modulator main_station;
  dsk::dsp_modulator neighbour(0.3f);
  dsk::dsp_demodulator receiver;
  receiver.set_look_back(look_back);
  receiver.set_frequency_word(kWord1000Hz);
  float a[dsk::kSamplesPerSymbol];
  float b[dsk::kSamplesPerSymbol];
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  digest d;
  int run_left = 0;
  for (long p = 0; p < periods; ++p) {
    // A new transmission every 40 s or so, on or beside the tuned frequency.
    if (p % 1250 == 200) {
      main_station.set_frequency_hz(1000.0 + (pick(random) % 9 - 4) * 0.9);
      run_left = 32 + pick(random) % 32;
    }
    dsk::tx_symbol s = dsk::tx_symbol::key_up;
    if (p % 1250 >= 200 && p % 1250 < 1100) {
      if (run_left > 0) {
        --run_left;
        s = dsk::tx_symbol::reversal;
      } else {
        s = pick(random) < 50 ? dsk::tx_symbol::reversal : dsk::tx_symbol::steady;
      }
    }
    main_station.execute(s, a);
    neighbour.set_frequency_hz(1062.5);
    neighbour.execute(pick(random) < 60 ? dsk::tx_symbol::reversal : dsk::tx_symbol::steady, b);
    for (int i = 0; i < dsk::kSamplesPerSymbol; ++i) a[i] += b[i] + noise(random);
    if (p % 700 == 350)
      receiver.set_frequency_word(static_cast<std::uint16_t>(kWord1000Hz + pick(random) % 5 - 2));
    const int n =
        receiver.execute_block(a, dsk::kSamplesPerSymbol, phases, dsk::modem::kMaxPhasesPerSymbol);
    for (int i = 0; i < n; ++i) d.take(phases[i]);
    *bytes += n;
  }
  return d.h;
}

}  // namespace

int main(int argc, char** argv) {
  const long periods = argc > 1 ? std::atol(argv[1]) : 20000;
  for (const bool look_back : {true, false}) {
    long bytes = 0;
    const std::uint64_t h = run(periods, look_back, &bytes);
    std::printf("look-back %-3s  %ld phase bytes  digest %016llx\n", look_back ? "on" : "off",
                bytes, static_cast<unsigned long long>(h));
  }
  return 0;
}
