// A second station of the same strength 60 Hz away (above or below, with its
// own small offset and timing): the Eb/N0 the modem and the terminal need for
// a bit error rate of 1e-3 with it and without it, and the difference.
#include <cstdio>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bench_link.h"

namespace {

constexpr double kSpacingHz = 60.0;
constexpr long kWantErrors = 300;
constexpr long kMostBits = 300000;

std::optional<double> needed(std::optional<double> neighbour, std::mt19937_64& random) {
  std::vector<std::pair<double, double>> curve;
  for (double db = 6.0; db <= 11.0; db += 1.0) {
    bench::trial_setup setup;
    setup.ebn0_db = db;
    setup.neighbour_hz = neighbour;
    const bench::trial_result r = bench::measure(setup, random, kWantErrors, kMostBits);
    curve.emplace_back(db, bench::rate(r.bits));
    std::printf("  %8s %6.1f %10.3e %8ld %9ld %10.3e\n",
                neighbour ? (*neighbour > 0 ? "+60" : "-60") : "none", db, bench::rate(r.bits),
                r.bits.errors, r.bits.bits, bench::rate(r.chars));
    std::fflush(stdout);
  }
  return bench::crossing(curve, 1e-3);
}

}  // namespace

int main() {
  std::mt19937_64 random(60);
  std::printf("# A second station of equal strength %.0f Hz away.\n", kSpacingHz);
  std::printf("# %8s %6s %10s %8s %9s %10s\n", "second", "ebn0", "ber", "errors", "bits", "cer");
  const auto alone = needed(std::nullopt, random);
  const auto above = needed(kSpacingHz, random);
  const auto below = needed(-kSpacingHz, random);
  if (alone && above && below) {
    std::printf(
        "# BER 1e-3 needs %.2f dB alone, %.2f dB with a station 60 Hz above, %.2f dB below\n",
        *alone, *above, *below);
    std::printf("# loss from a station 60 Hz away: %.2f dB above, %.2f dB below\n", *above - *alone,
                *below - *alone);
  }
  return 0;
}
