// Where carrier tracking is hard: the bit and character error rate against
// Eb/N0 with a carrier drifting 0.05 Hz/s, a sound card clock 200 ppm off,
// and Rayleigh fading of 1 Hz Doppler spread, each with the random offset
// (up to 2 Hz) and timing of the plain case. Prints one line per case and
// Eb/N0, and for the first two the Eb/N0 needed for a bit error rate of 1e-3.
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "bench_link.h"

namespace {

constexpr long kWantErrors = 200;
constexpr long kMostBits = 300000;

struct channel {
  const char* name;
  bench::trial_setup setup;
  std::vector<double> ebn0_db;
};

}  // namespace

int main() {
  std::mt19937_64 random(5005);
  std::vector<channel> channels;
  channels.push_back({"drift", {}, {6, 7, 8, 9, 10}});
  channels.back().setup.drift_hz_per_s = 0.05;
  channels.push_back({"card", {}, {6, 7, 8, 9, 10}});
  channels.back().setup.card_ppm = 200.0;
  channels.push_back({"fading", {}, {10, 15, 20, 25, 30}});
  channels.back().setup.fading_doppler_hz = 1.0;
  std::printf(
      "# Hard channels: drift 0.05 Hz/s, a sound card 200 ppm off, Rayleigh fading 1 Hz;\n"
      "# offset up to 2 Hz, random timing, the terminal's correction and bit decision.\n");
  std::printf("# %7s %6s %10s %8s %9s %10s\n", "channel", "ebn0", "ber", "errors", "bits", "cer");
  for (channel& c : channels) {
    std::vector<std::pair<double, double>> curve;
    for (double db : c.ebn0_db) {
      c.setup.ebn0_db = db;
      const bench::trial_result p = bench::measure(c.setup, random, kWantErrors, kMostBits);
      curve.emplace_back(db, bench::rate(p.bits));
      std::printf("  %7s %6.1f %10.3e %8ld %9ld %10.3e\n", c.name, db, bench::rate(p.bits),
                  p.bits.errors, p.bits.bits, bench::rate(p.chars));
      std::fflush(stdout);
    }
    if (const auto at = bench::crossing(curve, 1e-3))
      std::printf("# %s: BER 1e-3 at Eb/N0 %.2f dB\n", c.name, *at);
  }
  return 0;
}
