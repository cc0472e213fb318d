// Bit and character error rate of the modem and the terminal against Eb/N0 in
// white noise, beside the limit of differential detection, 0.5 exp(-Eb/N0).
// Each trial sends Varicode text with a random frequency offset (up to 2 Hz
// either way) and random symbol timing; the terminal's frequency correction
// pulls the receiver in during the first minute, which is not counted. Prints
// one line per Eb/N0 and the Eb/N0 needed for a bit error rate of 1e-3.
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "bench_link.h"

namespace {

constexpr long kWantErrors = 300;
constexpr long kMostBits = 600000;

}  // namespace

int main() {
  std::mt19937_64 random(20240601);
  bench::trial_setup setup;
  std::printf(
      "# Bit and character error rate against Eb/N0: white noise, offset up to %.0f Hz,\n"
      "# random timing, the terminal's frequency correction and bit decision.\n",
      setup.max_offset_hz);
  std::printf("# %6s %10s %8s %9s %10s %8s %8s %10s\n", "ebn0", "ber", "errors", "bits", "cer",
              "errors", "chars", "limit");
  std::vector<std::pair<double, double>> curve;
  for (double db = 2.0; db <= 11.0; db += 1.0) {
    setup.ebn0_db = db;
    const bench::trial_result p = bench::measure(setup, random, kWantErrors, kMostBits);
    curve.emplace_back(db, bench::rate(p.bits));
    std::printf("  %6.1f %10.3e %8ld %9ld %10.3e %8ld %8ld %10.3e\n", db, bench::rate(p.bits),
                p.bits.errors, p.bits.bits, bench::rate(p.chars), p.chars.errors, p.chars.bits,
                0.5 * std::exp(-std::pow(10.0, db / 10.0)));
    std::fflush(stdout);
  }
  if (const auto at = bench::crossing(curve, 1e-3)) {
    std::printf("# BER 1e-3 at Eb/N0 %.2f dB; the limit needs %.2f dB: %.2f dB from it\n", *at,
                bench::kTheoryBer1e3Db, *at - bench::kTheoryBer1e3Db);
  }
  return 0;
}
