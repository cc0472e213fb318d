// The terminal's frequency correction on the modem's phase bytes: how long it
// takes to pull in a station 3 Hz and 6 Hz off (either way), and the widest
// offset at which a transmission still decodes. Eb/N0 15 dB, random timing.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_link.h"

namespace {

constexpr double kEbN0Db = 15.0;
constexpr double kHz = 1000.0;

struct run {
  std::string text;
  bench::reception r;
  double seconds_per_phase = modem_host::kSecondsPerSymbol;
};

run transmit(double offset_hz, std::size_t chars, std::mt19937_64& random) {
  run out;
  out.text = bench::random_text(random, chars);
  bench::signal s;
  s.symbols = bench::text_symbols(out.text);
  s.hz = kHz + offset_hz;
  std::uniform_real_distribution<double> timing(0.0, dsk::kSamplesPerSymbol);
  s.start = timing(random);
  std::vector<float> audio;
  const double eb = bench::add_signal(audio, s);
  audio.resize(audio.size() + 16 * dsk::kSamplesPerSymbol, 0.0f);
  bench::add_noise(audio, eb, kEbN0Db, random);
  out.r = bench::receive(audio, kHz, timing(random));
  return out;
}

// Seconds from the start until the terminal's frequency stays within `within`
// of the station's; negative if it never does.
double settle_time(const run& t, double station_hz, double within) {
  std::size_t last_out = t.r.freq.size();
  for (std::size_t i = 0; i < t.r.freq.size(); ++i)
    if (std::abs(t.r.freq[i] - station_hz) > within) last_out = i;
  if (last_out == t.r.freq.size()) return 0.0;
  if (last_out + 1 >= t.r.freq.size()) return -1.0;
  return static_cast<double>(last_out + 1) * t.seconds_per_phase;
}

}  // namespace

int main() {
  std::mt19937_64 random(77);
  std::printf("# Pull-in of the terminal's frequency correction, Eb/N0 %.0f dB.\n", kEbN0Db);
  std::printf("# %8s %14s %14s %10s\n", "offset", "to_0.5Hz_s", "to_0.2Hz_s", "cer");
  for (double offset : {3.0, -3.0, 6.0, -6.0}) {
    const run t = transmit(offset, 1500, random);
    const auto c = bench::char_errors(t.text, t.r.text, 0);
    std::printf("  %8.1f %14.1f %14.1f %10.3e\n", offset, settle_time(t, kHz + offset, 0.5),
                settle_time(t, kHz + offset, 0.2),
                static_cast<double>(c.errors) / static_cast<double>(c.bits));
    std::fflush(stdout);
  }

  std::printf("# Widest offset that decodes (character error rate below 2%% over 2 minutes).\n");
  std::printf("# %8s %10s %10s\n", "offset", "cer+", "cer-");
  double widest = 0.0;
  bool still = true;
  for (double offset = 5.0; offset <= 10.01; offset += 0.25) {
    double cer[2];
    for (int sign = 0; sign < 2; ++sign) {
      const run t = transmit(sign == 0 ? offset : -offset, 1000, random);
      const auto c = bench::char_errors(t.text, t.r.text, 0);
      cer[sign] = static_cast<double>(c.errors) / static_cast<double>(c.bits);
    }
    std::printf("  %8.2f %10.3e %10.3e\n", offset, cer[0], cer[1]);
    std::fflush(stdout);
    if (still && cer[0] < 0.02 && cer[1] < 0.02)
      widest = offset;
    else
      still = false;
  }
  std::printf("# widest offset that decodes: %.2f Hz\n", widest);
  return 0;
}
