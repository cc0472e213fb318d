// The receiver on fading HF paths (the Watterson model: flat Rayleigh 1 Hz
// and the CCIR good, moderate and poor channels), beside an ideal
// differential detector on the same faded symbols: ideal symbol timing,
// each symbol the transmitted one with its full energy times the channel's
// gain at its centre, plus complex white noise, under the terminal's same
// frequency correction, bit decision and decoder. Each trial sends Varicode
// text with a random offset of up to 2 Hz and a random symbol timing; its
// first 100 characters, while the correction pulls in, are not counted. Eb
// is the energy of the transmitted signal per symbol, the channel's mean
// power 1.
//
// Prints per channel and Eb/N0 the bit and character error rates of both,
// and the Eb/N0 each needs for a character error rate of 3e-2 (5e-2 on the
// poor channel). Usage: bench_fading [CHANNEL...] [--chars N] (24000
// counted characters a point; channels flat1Hz good moderate poor).
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_link.h"
#include "watterson.h"

namespace {

using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;

constexpr double kHz = 1000.0;
constexpr std::size_t kSettleChars = 100;
constexpr std::size_t kCountedChars = 1000;
constexpr int kLeadSymbols = 4;
constexpr int kTailSymbols = 16;

struct counts {
  bench::error_count bits;
  bench::error_count chars;
  void add(const counts& o) {
    bits.bits += o.bits.bits;
    bits.errors += o.bits.errors;
    chars.bits += o.chars.bits;
    chars.errors += o.chars.errors;
  }
};

struct trial_counts {
  counts receiver;
  counts ideal;
};

// The ideal detector on the symbols of `symbols` through `fading`, the first
// centre `first_centre_s` seconds in; returns the terminal's bit decisions
// and text.
bench::reception ideal_detector(const std::vector<tx_symbol>& symbols,
                                const bench::watterson_fading& fading, double hz,
                                double first_centre_s, double ebn0_db, std::mt19937_64& random) {
  constexpr double kT = modem_host::kSecondsPerSymbol;
  std::normal_distribution<double> noise(0.0, std::sqrt(0.5 / std::pow(10.0, ebn0_db / 10.0)));
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  modem_host::host_link host(true, kHz);
  bench::reception r;
  double phase = angle(random);
  double sign = 1.0;
  std::uint8_t last = 0;
  const int total = kLeadSymbols + static_cast<int>(symbols.size()) + kTailSymbols;
  for (int k = 0; k < total; ++k) {
    const int i = k - kLeadSymbols;
    bool keyed = false;
    if (i >= 0 && i < static_cast<int>(symbols.size())) {
      keyed = symbols[static_cast<std::size_t>(i)] != tx_symbol::key_up;
      if (symbols[static_cast<std::size_t>(i)] == tx_symbol::reversal) sign = -sign;
    }
    const double rx_hz = host.rx_word() * dsk::kHzPerFrequencyUnit;
    phase += 2.0 * std::numbers::pi * (hz - rx_hz) * kT;
    std::complex<double> z(noise(random), noise(random));
    if (keyed)
      z += sign * fading.carrier_gain(hz, first_centre_s + i * kT) * std::polar(1.0, phase);
    const auto byte = dsk::dsp_demodulator::phase_byte(std::complex<float>(z));
    if (k > 0) {
      const auto d = static_cast<std::uint16_t>(byte - last);
      r.decisions.push_back(((d + 64) & 0x80) ? 1 : 0);
    }
    last = byte;
    host.receive(byte, (k + 1) * kT);
    r.text += host.take_text();
  }
  return r;
}

trial_counts run_trial(const bench::watterson_channel& c, double ebn0_db, std::mt19937_64& random) {
  std::uniform_real_distribution<double> offset(-2.0, 2.0);
  std::uniform_real_distribution<double> timing(0.0, kSamplesPerSymbol);
  const std::string settle = bench::random_text(random, kSettleChars);
  const std::string text = settle + bench::random_text(random, kCountedChars);
  const std::vector<tx_symbol> symbols = bench::text_symbols(text);
  const double hz = kHz + offset(random);
  const double start = kLeadSymbols * kSamplesPerSymbol + timing(random);
  const double seconds =
      (start + static_cast<double>(symbols.size() + kTailSymbols) * kSamplesPerSymbol) /
      dsk::kSampleRate;
  const bench::watterson_fading fading(c, seconds, random());

  // The envelope at 0 Hz from the modulator, then each path's carrier.
  dsk::dsp_modulator m(0.5f);
  m.set_frequency_hz(0.0);
  std::vector<float> envelope(symbols.size() * kSamplesPerSymbol);
  double energy = 0.0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    float* period = &envelope[i * kSamplesPerSymbol];
    m.execute(symbols[i], period);
    if (i >= 32)
      for (int k = 0; k < kSamplesPerSymbol; ++k)
        energy += static_cast<double>(period[k]) * period[k] * 0.5;
  }
  const double eb = energy / static_cast<double>(symbols.size() - 32);
  const auto whole = static_cast<std::size_t>(start);
  std::vector<float> audio(whole + envelope.size() + kTailSymbols * kSamplesPerSymbol, 0.0f);
  for (int p = 0; p < fading.paths(); ++p) {
    const double delay = fading.delay(p) * dsk::kSampleRate;  // whole samples here
    const auto lag = static_cast<std::size_t>(std::lround(delay));
    for (std::size_t n = 0; n < envelope.size() && whole + n + lag < audio.size(); ++n) {
      const double t = static_cast<double>(n + lag) / dsk::kSampleRate;
      const double cycles = hz * static_cast<double>(n) / dsk::kSampleRate;
      const std::complex<double> carrier =
          std::polar(1.0, 2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
      audio[whole + n + lag] +=
          static_cast<float>(envelope[n] * (carrier * fading.gain(p, t)).real());
    }
  }
  bench::add_noise(audio, eb, ebn0_db, random);
  const bench::reception rx = bench::receive(audio, kHz, timing(random));
  // Symbol i peaks at the end of its period.
  const double first_centre = static_cast<double>(kSamplesPerSymbol) / dsk::kSampleRate;
  const bench::reception ideal = ideal_detector(symbols, fading, hz, first_centre, ebn0_db, random);
  const std::size_t first = bench::text_symbols(settle).size() - 33;
  trial_counts out;
  out.receiver = {bench::bit_errors(symbols, rx.decisions, first),
                  bench::char_errors(text, rx.text, settle.size())};
  out.ideal = {bench::bit_errors(symbols, ideal.decisions, first),
               bench::char_errors(text, ideal.text, settle.size())};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long want_chars = 24000;
  std::vector<bench::watterson_channel> channels;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chars") == 0 && i + 1 < argc) {
      want_chars = std::max(1000L, std::atol(argv[++i]));
      continue;
    }
    for (const auto* c :
         {&bench::kFlatRayleigh, &bench::kCcirGood, &bench::kCcirModerate, &bench::kCcirPoor})
      if (std::strcmp(argv[i], c->name) == 0) channels.push_back(*c);
  }
  if (channels.empty())
    channels = {bench::kFlatRayleigh, bench::kCcirGood, bench::kCcirModerate, bench::kCcirPoor};
  std::printf(
      "# Fading (Watterson: paths of equal power, Gaussian Doppler spectrum); offset up to\n"
      "# 2 Hz, random timing, the terminal's correction and bit decision; beside the\n"
      "# receiver an ideal differential detector on the same faded symbols; %ld\n"
      "# counted characters a point.\n",
      want_chars);
  std::printf("# %8s %6s %10s %10s %10s %10s\n", "channel", "ebn0", "ber", "ber_ideal", "cer",
              "cer_ideal");
  for (const bench::watterson_channel& c : channels) {
    std::mt19937_64 random(1487 + static_cast<std::uint64_t>(c.spread_hz * 100.0) +
                           static_cast<std::uint64_t>(c.delay_ms * 10.0));
    std::vector<std::pair<double, double>> rx_curve;
    std::vector<std::pair<double, double>> ideal_curve;
    for (double db = 10.0; db <= 30.0; db += 4.0) {
      counts rx;
      counts ideal;
      while (rx.chars.bits < want_chars) {
        const trial_counts t = run_trial(c, db, random);
        rx.add(t.receiver);
        ideal.add(t.ideal);
      }
      rx_curve.emplace_back(db, bench::rate(rx.chars));
      ideal_curve.emplace_back(db, bench::rate(ideal.chars));
      std::printf("  %8s %6.1f %10.3e %10.3e %10.3e %10.3e\n", c.name, db, bench::rate(rx.bits),
                  bench::rate(ideal.bits), bench::rate(rx.chars), bench::rate(ideal.chars));
      std::fflush(stdout);
    }
    const double target = std::strcmp(c.name, "poor") == 0 ? 5e-2 : 3e-2;
    const auto at = bench::crossing(rx_curve, target);
    const auto ideal_at = bench::crossing(ideal_curve, target);
    std::printf("# %s: CER %.0e at Eb/N0 ", c.name, target);
    if (at)
      std::printf("%.2f dB", *at);
    else
      std::printf("(not reached)");
    std::printf(", ideal differential ");
    if (ideal_at)
      std::printf("%.2f dB", *ideal_at);
    else
      std::printf("(not reached)");
    if (at && ideal_at) std::printf(": %+.2f dB", *at - *ideal_at);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
