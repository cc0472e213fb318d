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
// how often an hour the terminal's carrier detect went off while text was
// still coming (it comes back only with 16 reversals in a row, which text
// never sends: the rest of that transmission is lost), and the share of
// transmissions (500 characters) whose carrier it never detected, the
// character error rate of the transmissions it did detect, and the Eb/N0
// each needs for a character error rate of 3e-2 (5e-2 on the poor channel)
// over all transmissions, over those detected and over those both detected
// (which a detector catches depends on its own acquisition); the same for a steady
// signal on frequency and 2 Hz off, for a character error rate of 1e-2. Last
// on each line, and under each channel's crossings, a coherent ideal detector
// on the same noise: it knows the channel's gain and decides each symbol
// against it, the bound for differentially encoded symbols (with a perfect
// reference a bit goes wrong where one of its two symbols does). Its Eb, as
// the differential ideal's, is the symbol's own: text, with more steady
// symbols than reversals, carries a little more energy a symbol
// (1 + 2 r1/r0 times the mean product of neighbouring symbols: about 0.15 dB)
// than goes into deciding it, which the receiver's Eb counts. Usage:
// bench_fading [CHANNEL...] [--chars N] (96000 counted characters a point; channels flat1Hz good
// moderate poor steady0 steady2).
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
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
constexpr std::size_t kCountedChars = 500;  // about 2.5 minutes, as an over
constexpr int kLeadSymbols = 4;
constexpr int kTailSymbols = bench::kKeyUpSymbols;

struct counts {
  bench::error_count bits;
  bench::error_count chars;
  bench::error_count shown;  // characters of the transmissions whose carrier was detected
  bench::error_count both;   // the same, of those both detectors detected
  long losses = 0;           // carrier detect lost while text was still coming
  long missed = 0;           // transmissions whose carrier was never detected
  long sent = 0;             // transmissions
  double seconds = 0.0;      // of text
  void add(const counts& o) {
    bits.bits += o.bits.bits;
    bits.errors += o.bits.errors;
    chars.bits += o.chars.bits;
    chars.errors += o.chars.errors;
    shown.bits += o.shown.bits;
    shown.errors += o.shown.errors;
    both.bits += o.both.bits;
    both.errors += o.both.errors;
    losses += o.losses;
    missed += o.missed;
    sent += o.sent;
    seconds += o.seconds;
  }
  double losses_per_hour() const {
    return seconds > 0.0 ? 3600.0 * static_cast<double>(losses) / seconds : 0.0;
  }
  double missed_share() const {
    return sent > 0 ? static_cast<double>(missed) / static_cast<double>(sent) : 0.0;
  }
};

// The symbols of the carrier tail that follows the text.
long tail_symbols() {
  long n = 0;
  for (std::uint16_t w : {std::uint16_t{0xFFFF}, std::uint16_t{0xFFFF}, std::uint16_t{0x01FF},
                          std::uint16_t{0x0009}}) {
    tx_symbol s[dsk::kMaxWordBits];
    n += dsk::word_symbols(w, s);
  }
  return n;
}

// What the terminal made of one signal, and how often its carrier detect
// went off while the text was still coming (symbol `i` of the signal is
// text for i < text_end).
struct heard {
  bench::reception r;
  long losses = 0;
  bool missed = false;
};

class loss_counter {
 public:
  explicit loss_counter(long text_end) : text_end_(text_end) {}
  void take(bool carrier, long symbol) {
    if (symbol < 0 || symbol >= text_end_) return;
    if (carrier_ && !carrier) ++losses_;
    carrier_ = carrier;
    seen_ = seen_ || carrier;
  }
  long losses() const { return losses_; }
  bool missed() const { return !seen_; }

 private:
  long text_end_;
  bool carrier_ = false;
  bool seen_ = false;
  long losses_ = 0;
};

// The software DSK's receiver and the terminal on `audio`, as
// bench::receive, the signal's first period `start` samples in.
heard receive(const std::vector<float>& audio, double start, double guess, long text_end) {
  heard h;
  loss_counter loss(text_end);
  h.r = bench::receive(audio, kHz, guess, true, [&](double centre, bool carrier) {
    loss.take(carrier, std::lround((centre - start) / kSamplesPerSymbol) - 1);
  });
  h.losses = loss.losses();
  h.missed = loss.missed();
  return h;
}

struct trial_counts {
  counts receiver;
  counts ideal;
  counts coherent;
};

// The ideal detectors on the symbols of `symbols` through `fading`, the
// first centre `first_centre_s` seconds in: the differential one, and beside
// it on the same noise a coherent one that knows the channel's gain and
// decides each symbol against it (the bound for differentially encoded
// symbols), its phase given out as the receiver gives it (a reference turning
// with the offset, half a cycle for a reversal, the kept part of the
// deviation). Each has its own terminal, whose frequency correction turns its
// own phases.
struct ideal_heard {
  heard differential;
  heard coherent;
};
ideal_heard ideal_detectors(const std::vector<tx_symbol>& symbols,
                            const bench::watterson_fading& fading, double hz, double first_centre_s,
                            double ebn0_db, long text_end, std::mt19937_64& random) {
  constexpr double kT = modem_host::kSecondsPerSymbol;
  std::normal_distribution<double> noise(0.0, std::sqrt(0.5 / std::pow(10.0, ebn0_db / 10.0)));
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  struct detector {
    modem_host::host_link host{true, kHz};
    heard h;
    loss_counter loss;
    double phase = 0.0;
    std::uint8_t last = 0;
    explicit detector(long text_end) : loss(text_end) {}
    void take(std::uint8_t byte, int k, int i) {
      if (k > 0) {
        const auto d = static_cast<std::uint16_t>(byte - last);
        h.r.decisions.push_back(((d + 64) & 0x80) ? 1 : 0);
      }
      last = byte;
      host.receive(byte, (k + 1) * kT);
      loss.take(host.carrier(), i);
      h.r.text += host.take_text();
    }
    void turn(double hz) {
      const double rx_hz = host.rx_word() * dsk::kHzPerFrequencyUnit;
      phase += 2.0 * std::numbers::pi * (hz - rx_hz) * kT;
    }
  };
  // The terminal's state is the program's own, one at a time: the coherent
  // detector runs after the differential one, on the same noise.
  const double start_phase = angle(random);
  const int total = kLeadSymbols + static_cast<int>(symbols.size()) + kTailSymbols;
  std::vector<std::complex<double>> noises;
  noises.reserve(static_cast<std::size_t>(total));
  auto run = [&](detector& d, bool coherent) {
    d.phase = start_phase;
    double sign = 1.0;
    for (int k = 0; k < total; ++k) {
      const int i = k - kLeadSymbols;
      bool keyed = false;
      if (i >= 0 && i < static_cast<int>(symbols.size())) {
        keyed = symbols[static_cast<std::size_t>(i)] != tx_symbol::key_up;
        if (symbols[static_cast<std::size_t>(i)] == tx_symbol::reversal) sign = -sign;
      }
      d.turn(hz);
      if (!coherent) noises.emplace_back(noise(random), noise(random));
      const std::complex<double> n = noises[static_cast<std::size_t>(k)];
      const std::complex<double> channel =
          keyed ? fading.carrier_gain(hz, first_centre_s + i * kT) * std::polar(1.0, d.phase)
                : std::complex<double>{};
      const std::complex<double> y = n + sign * channel;
      std::complex<double> out = y;
      if (coherent && keyed) {
        // The phase given out turns with the offset alone, not with the
        // channel's swing through a fade's null (which the terminal would
        // read as reversals): each bit is then the two decisions' own.
        const double decision = std::real(y * std::conj(channel)) >= 0.0 ? 1.0 : -1.0;
        const double deviation = std::arg(y * std::conj(decision * channel));
        out = std::polar(1.0, d.phase + (decision < 0.0 ? std::numbers::pi : 0.0) +
                                  dsk::dsp_phase_tracker::kKeptDeviation * deviation);
      }
      d.take(dsk::dsp_demodulator::phase_byte(std::complex<float>(out)), k, i);
    }
    d.h.losses = d.loss.losses();
    d.h.missed = d.loss.missed();
    return d.h;
  };
  ideal_heard out;
  {
    detector differential(text_end);
    out.differential = run(differential, false);
  }
  {
    detector coherent(text_end);
    out.coherent = run(coherent, true);
  }
  return out;
}

// `fixed_offset_hz` > 0: the station that far off, either way; else a
// random offset of up to 2 Hz.
trial_counts run_trial(const bench::watterson_channel& c, double ebn0_db, double fixed_offset_hz,
                       std::mt19937_64& random) {
  std::uniform_real_distribution<double> offset(-2.0, 2.0);
  std::bernoulli_distribution coin(0.5);
  std::uniform_real_distribution<double> timing(0.0, kSamplesPerSymbol);
  const std::string settle = bench::random_text(random, kSettleChars);
  const std::string text = settle + bench::random_text(random, kCountedChars);
  const std::vector<tx_symbol> symbols = bench::text_symbols(text);
  const double hz =
      kHz + (fixed_offset_hz > 0.0 ? (coin(random) ? fixed_offset_hz : -fixed_offset_hz)
                                   : offset(random));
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
    // The carrier turned a sample at a time, set exactly once a symbol.
    const std::complex<double> step =
        std::polar(1.0, 2.0 * std::numbers::pi * hz / dsk::kSampleRate);
    std::complex<double> carrier;
    for (std::size_t n = 0; n < envelope.size() && whole + n + lag < audio.size(); ++n) {
      if (n % kSamplesPerSymbol == 0) {
        const double cycles = hz * static_cast<double>(n) / dsk::kSampleRate;
        carrier = std::polar(1.0, 2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
      }
      const double t = static_cast<double>(n + lag) / dsk::kSampleRate;
      audio[whole + n + lag] +=
          static_cast<float>(envelope[n] * (carrier * fading.gain(p, t)).real());
      carrier *= step;
    }
  }
  bench::add_noise(audio, eb, ebn0_db, random);
  const long text_end = static_cast<long>(symbols.size()) - tail_symbols();
  const heard rx = receive(audio, start, timing(random), text_end);
  // Symbol i peaks at the end of its period.
  const double first_centre = static_cast<double>(kSamplesPerSymbol) / dsk::kSampleRate;
  const ideal_heard ideals =
      ideal_detectors(symbols, fading, hz, first_centre, ebn0_db, text_end, random);
  const heard& ideal = ideals.differential;
  const std::size_t first = bench::text_symbols(settle).size() - 33;
  trial_counts out;
  const double text_seconds = static_cast<double>(text_end) * modem_host::kSecondsPerSymbol;
  auto tally = [&](const heard& h) {
    counts n;
    n.bits = bench::bit_errors(symbols, h.r.decisions, first);
    n.chars = bench::char_errors(text, h.r.text, settle.size());
    if (!h.missed) n.shown = n.chars;
    n.losses = h.losses;
    n.missed = h.missed ? 1 : 0;
    n.sent = 1;
    n.seconds = text_seconds;
    return n;
  };
  out.receiver = tally(rx);
  out.ideal = tally(ideal);
  out.coherent = tally(ideals.coherent);
  // Which transmissions a detector catches depends on its own acquisition:
  // compared over those both caught, neither is credited for skipping the
  // ones whose preamble fell into a fade.
  if (!rx.missed && !ideal.missed) {
    out.receiver.both = out.receiver.chars;
    out.ideal.both = out.ideal.chars;
  }
  return out;
}

// A channel, the Eb/N0 swept and the character error rate looked for.
struct sweep {
  bench::watterson_channel channel;
  double from_db, to_db, step_db;
  double target_cer;
  double fixed_offset_hz = 0.0;
  const char* name = channel.name;
};

const sweep kSweeps[] = {
    {bench::kFlatRayleigh, 14.0, 36.0, 2.0, 3e-2},
    {bench::kCcirGood, 12.0, 30.0, 2.0, 3e-2},
    {bench::kCcirModerate, 12.0, 32.0, 2.0, 3e-2},
    {bench::kCcirPoor, 12.0, 32.0, 2.0, 5e-2},
    // No fading, the station on frequency and 2 Hz off.
    {bench::kSteady, 5.0, 9.0, 0.5, 1e-2, 0.0, "steady0"},
    {bench::kSteady, 5.0, 9.0, 0.5, 1e-2, 2.0, "steady2"},
};

void print_crossing(const char* what, std::optional<double> db) {
  if (db)
    std::printf("%s %.2f dB", what, *db);
  else
    std::printf("%s (not reached)", what);
}

// One summary line: where each curve crosses the target, and their gap.
using curve = std::vector<std::pair<double, double>>;
void print_crossings(const sweep& s, const char* over, const curve& rx, const curve& ideal) {
  const auto at = bench::crossing(rx, s.target_cer);
  const auto ideal_at = bench::crossing(ideal, s.target_cer);
  std::printf("# %s%s: CER %.0e at Eb/N0", s.name, over, s.target_cer);
  print_crossing("", at);
  print_crossing(", ideal differential", ideal_at);
  if (at && ideal_at) std::printf(": %+.2f dB", *at - *ideal_at);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  long want_chars = 96000;
  std::vector<sweep> sweeps;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chars") == 0 && i + 1 < argc) {
      want_chars = std::max(1000L, std::atol(argv[++i]));
      continue;
    }
    for (const sweep& s : kSweeps)
      if (std::strcmp(argv[i], s.name) == 0) sweeps.push_back(s);
  }
  if (sweeps.empty()) sweeps.assign(std::begin(kSweeps), std::end(kSweeps));
  std::printf(
      "# Fading (Watterson: paths of equal power, Gaussian Doppler spectrum) and a steady\n"
      "# signal; offset up to 2 Hz (steady: as named), random timing, the terminal's\n"
      "# correction and bit decision; beside the receiver an ideal differential detector\n"
      "# on the same faded symbols, and last a coherent ideal (the channel's gain known);\n"
      "# %ld counted characters a point.\n",
      want_chars);
  std::printf("# %8s %6s %10s %10s %10s %10s %8s %8s %7s %7s %10s %10s %10s %10s %10s %10s %10s\n",
              "channel", "ebn0", "ber", "ber_ideal", "cer", "cer_ideal", "lost_h", "ideal_h",
              "missed", "ideal", "cer_shown", "ideal", "cer_both", "ideal", "ber_coh", "cer_coh",
              "shown_coh");
  for (const sweep& s : sweeps) {
    std::mt19937_64 random(1487 + static_cast<std::uint64_t>(s.channel.spread_hz * 100.0) +
                           static_cast<std::uint64_t>(s.channel.delay_ms * 10.0) +
                           static_cast<std::uint64_t>(s.fixed_offset_hz * 1000.0));
    curve rx_curve, ideal_curve, rx_shown, ideal_shown, rx_both, ideal_both, coherent_curve,
        coherent_shown;
    for (double db = s.from_db; db <= s.to_db + 1e-9; db += s.step_db) {
      counts rx;
      counts ideal;
      counts coherent;
      while (rx.chars.bits < want_chars) {
        const trial_counts t = run_trial(s.channel, db, s.fixed_offset_hz, random);
        rx.add(t.receiver);
        ideal.add(t.ideal);
        coherent.add(t.coherent);
      }
      coherent_curve.emplace_back(db, bench::rate(coherent.chars));
      coherent_shown.emplace_back(db, bench::rate(coherent.shown));
      rx_curve.emplace_back(db, bench::rate(rx.chars));
      ideal_curve.emplace_back(db, bench::rate(ideal.chars));
      rx_shown.emplace_back(db, bench::rate(rx.shown));
      ideal_shown.emplace_back(db, bench::rate(ideal.shown));
      rx_both.emplace_back(db, bench::rate(rx.both));
      ideal_both.emplace_back(db, bench::rate(ideal.both));
      std::printf(
          "  %8s %6.1f %10.3e %10.3e %10.3e %10.3e %8.2f %8.2f %6.2f%% %6.2f%% %10.3e %10.3e "
          "%10.3e "
          "%10.3e %10.3e %10.3e %10.3e\n",
          s.name, db, bench::rate(rx.bits), bench::rate(ideal.bits), bench::rate(rx.chars),
          bench::rate(ideal.chars), rx.losses_per_hour(), ideal.losses_per_hour(),
          100.0 * rx.missed_share(), 100.0 * ideal.missed_share(), bench::rate(rx.shown),
          bench::rate(ideal.shown), bench::rate(rx.both), bench::rate(ideal.both),
          bench::rate(coherent.bits), bench::rate(coherent.chars), bench::rate(coherent.shown));
      std::fflush(stdout);
    }
    print_crossings(s, "", rx_curve, ideal_curve);
    print_crossings(s, ", transmissions shown", rx_shown, ideal_shown);
    print_crossings(s, ", transmissions both detected", rx_both, ideal_both);
    const auto coherent_at = bench::crossing(coherent_curve, s.target_cer);
    const auto coherent_shown_at = bench::crossing(coherent_shown, s.target_cer);
    std::printf("# %s, coherent ideal: CER %.0e at Eb/N0", s.name, s.target_cer);
    print_crossing("", coherent_at);
    print_crossing(", transmissions shown", coherent_shown_at);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
