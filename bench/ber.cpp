// Bit and character error rate of the modem and the terminal against Eb/N0 in
// white noise, beside the limit of differential detection, 0.5 exp(-Eb/N0).
// Each trial sends Varicode text with a random frequency offset (up to 2 Hz
// either way) and random symbol timing; the terminal's frequency correction
// pulls the receiver in during the first minute, which is not counted. Prints
// one line per Eb/N0 and the Eb/N0 needed for a bit error rate of 1e-3.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_link.h"

namespace {

constexpr double kMaxOffsetHz = 2.0;
constexpr std::size_t kSettleChars = 200;  // about a minute
constexpr std::size_t kCountedChars = 600;
constexpr long kWantErrors = 300;
constexpr long kMostBits = 600000;

struct point {
  double ebn0_db;
  bench::error_count bits;
  bench::error_count chars;
};

double rate(const bench::error_count& e) {
  return static_cast<double>(e.errors) / static_cast<double>(e.bits);
}

point measure(double ebn0_db, std::mt19937_64& random) {
  point p{ebn0_db, {}, {}};
  std::uniform_real_distribution<double> offset(-kMaxOffsetHz, kMaxOffsetHz);
  std::uniform_real_distribution<double> timing(0.0, dsk::kSamplesPerSymbol);
  while (p.bits.errors < kWantErrors && p.bits.bits < kMostBits) {
    const std::string settle = bench::random_text(random, kSettleChars);
    const std::string counted = bench::random_text(random, kCountedChars);
    const std::string text = settle + counted;
    bench::signal s;
    s.symbols = bench::text_symbols(text);
    s.hz = 1000.0 + offset(random);
    s.start = dsk::kSamplesPerSymbol + timing(random);
    std::vector<float> audio;
    const double eb = bench::add_signal(audio, s);
    audio.resize(audio.size() + 16 * dsk::kSamplesPerSymbol, 0.0f);
    bench::add_noise(audio, eb, ebn0_db, random);
    const bench::reception r = bench::receive(audio, 1000.0, timing(random));

    // The counted part starts after the preamble and the settling text.
    const std::size_t first = bench::text_symbols(settle).size() - 33;
    const auto b = bench::bit_errors(s.symbols, r.decisions, first);
    const auto c = bench::char_errors(text, r.text, settle.size());
    p.bits.bits += b.bits;
    p.bits.errors += b.errors;
    p.chars.bits += c.bits;
    p.chars.errors += c.errors;
  }
  return p;
}

}  // namespace

int main() {
  std::mt19937_64 random(20240601);
  std::printf(
      "# Bit and character error rate against Eb/N0, white noise, offset up to %.0f Hz,\n"
      "# random timing, the terminal's frequency correction and bit decision.\n",
      kMaxOffsetHz);
  std::printf("# %6s %10s %8s %9s %10s %8s %8s %10s\n", "ebn0", "ber", "errors", "bits", "cer",
              "errors", "chars", "limit");
  std::vector<point> points;
  for (double db = 2.0; db <= 11.0; db += 1.0) {
    const point p = measure(db, random);
    points.push_back(p);
    const double ber = rate(p.bits);
    const double cer = rate(p.chars);
    std::printf("  %6.1f %10.3e %8ld %9ld %10.3e %8ld %8ld %10.3e\n", db, ber, p.bits.errors,
                p.bits.bits, cer, p.chars.errors, p.chars.bits,
                0.5 * std::exp(-std::pow(10.0, db / 10.0)));
    std::fflush(stdout);
  }
  // Where the measured curve crosses 1e-3, interpolated in log(BER).
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double b0 = rate(points[i - 1].bits);
    const double b1 = rate(points[i].bits);
    if (b0 >= 1e-3 && b1 < 1e-3 && b1 > 0.0) {
      const double f = (std::log(b0) - std::log(1e-3)) / (std::log(b0) - std::log(b1));
      const double at = points[i - 1].ebn0_db + f * (points[i].ebn0_db - points[i - 1].ebn0_db);
      std::printf("# BER 1e-3 at Eb/N0 %.2f dB; the limit needs %.2f dB: %.2f dB from it\n", at,
                  bench::kTheoryBer1e3Db, at - bench::kTheoryBer1e3Db);
    }
  }
  return 0;
}
