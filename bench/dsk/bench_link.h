// What the modem benchmarks share: texts and their transmitter symbols, the
// channel (frequency offset, timing, a second station, white noise at a set
// Eb/N0), and the terminal's own receive path on the result: phase bytes
// through receive() with its frequency correction feeding "F" back to the
// receiver, the bit decision (d + 64) & 0x80 on the same phase bytes, and the
// text the terminal captures.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsk/band/varicode.h"
#include "dsk/board/tx_word.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/resampler.h"
#include "modem/frequency.h"
#include "offline/host_link.h"

namespace bench {

using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;

constexpr double kTheoryBer1e3Db = 7.9357;  // 10 log10(ln 500): 0.5 exp(-x) = 1e-3

// Key-up after a recording's transmission: long enough for the receiver to
// give out its last symbol, and two more.
constexpr int kKeyUpSymbols = dsk::dsp_demodulator::kLatency / kSamplesPerSymbol + 2;

// Text of typical make-up: words of letters, figures and call signs.
inline std::string random_text(std::mt19937_64& random, std::size_t chars) {
  static const std::string kPool =
      "the quick brown fox jumps over the lazy dog and then some more words 599 73 "
      "name qth rig ant wx QX7TOL de CQ pse k";
  std::uniform_int_distribution<std::size_t> pick(0, kPool.size() - 1);
  std::string t;
  while (t.size() < chars) {
    t += kPool[pick(random)];
    if (t.size() % 70 == 0) t += "\r\n";
  }
  return t;
}

// The symbols of the terminal's words for `text`: preamble, Varicode, tail.
inline std::vector<tx_symbol> text_symbols(const std::string& text) {
  std::vector<std::uint16_t> words = {0x8003, 0x8003, 0x0103};
  for (char c : text) words.push_back(dsk::band_varicode_word(static_cast<unsigned char>(c)));
  words.insert(words.end(), {0xFFFF, 0xFFFF, 0x01FF, 0x0009});
  std::vector<tx_symbol> out;
  for (std::uint16_t w : words) {
    tx_symbol s[dsk::kMaxWordBits];
    const int n = dsk::word_symbols(w, s);
    out.insert(out.end(), s, s + n);
  }
  return out;
}

// One signal on the band: symbols from `start` samples in, at `hz`, perhaps
// drifting, perhaps fading.
struct signal {
  std::vector<tx_symbol> symbols;
  double hz = 1000.0;
  double start = 0.0;  // samples; fractional part by delaying whole samples
  float amplitude = 0.5f;
  double drift_hz_per_s = 0.0;     // the carrier moves this fast
  double fading_doppler_hz = 0.0;  // Rayleigh fading of this Doppler spread; 0 for none
  std::uint64_t fading_seed = 1;
};

// Rayleigh fading as a sum of sinusoids (Jakes' model with random angles and
// phases): a complex gain of unit mean power whose spectrum spreads over the
// Doppler frequency either way.
class rayleigh_fading {
 public:
  rayleigh_fading(double doppler_hz, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
    for (path& p : paths_) {
      p.hz = doppler_hz * std::cos(angle(random));
      p.phase = angle(random);
    }
  }
  std::complex<double> at(double seconds) const {
    std::complex<double> g;
    for (const path& p : paths_)
      g += std::polar(1.0, 2.0 * std::numbers::pi * p.hz * seconds + p.phase);
    return g / std::sqrt(static_cast<double>(kPaths));
  }

 private:
  static constexpr int kPaths = 16;
  struct path {
    double hz = 0.0;
    double phase = 0.0;
  };
  std::array<path, kPaths> paths_{};
};

// Adds `s` to `audio` (which it lengthens as needed); returns the energy of
// its symbols after the preamble, per symbol (the mean over the fading).
inline double add_signal(std::vector<float>& audio, const signal& s) {
  // The modulator at 0 Hz gives the envelope; the carrier is made here so
  // that it can drift and fade.
  dsk::dsp_modulator m(s.amplitude);
  m.set_frequency_hz(0.0);
  std::optional<rayleigh_fading> fading;
  if (s.fading_doppler_hz > 0.0) fading.emplace(s.fading_doppler_hz, s.fading_seed);
  const auto offset = static_cast<std::size_t>(s.start);
  const std::size_t end = offset + s.symbols.size() * kSamplesPerSymbol;
  if (audio.size() < end) audio.resize(end, 0.0f);
  float period[kSamplesPerSymbol];
  double energy = 0.0;
  double cycles = 0.0;
  for (std::size_t i = 0; i < s.symbols.size(); ++i) {
    m.execute(s.symbols[i], period);
    for (int k = 0; k < kSamplesPerSymbol; ++k) {
      const std::size_t n = i * kSamplesPerSymbol + static_cast<std::size_t>(k);
      const double seconds = static_cast<double>(n) / dsk::kSampleRate;
      std::complex<double> carrier = std::polar(1.0, 2.0 * std::numbers::pi * cycles);
      if (fading) carrier *= fading->at(seconds);
      cycles += (s.hz + s.drift_hz_per_s * seconds) / dsk::kSampleRate;
      cycles -= std::floor(cycles);
      const double v = period[k] * carrier.real();
      audio[offset + n] += static_cast<float>(v);
      if (i >= 32) energy += static_cast<double>(period[k]) * period[k] * 0.5;
    }
  }
  return energy / static_cast<double>(s.symbols.size() - 32);
}

// `audio` as a sound card whose clock runs `ppm` parts per million fast
// samples it: the same seconds of signal in that many more samples.
inline std::vector<float> card_clock(const std::vector<float>& audio, double ppm) {
  dsk::resampler card(dsk::kSampleRate, dsk::kSampleRate * (1.0 + ppm * 1e-6));
  std::vector<float> heard(audio.size() + audio.size() / 1000 + 4096);
  std::size_t made = card.execute(audio.data(), audio.size(), heard.data(), heard.size()).produced;
  made += card.execute(nullptr, 0, heard.data() + made, heard.size() - made).produced;
  heard.resize(made);
  return heard;
}

// White noise for an Eb/N0 (dB) given the energy per bit: N0 = 2 sigma^2.
inline void add_noise(std::vector<float>& audio, double energy_per_bit, double ebn0_db,
                      std::mt19937_64& random) {
  const double sigma = std::sqrt(energy_per_bit / std::pow(10.0, ebn0_db / 10.0) / 2.0);
  std::normal_distribution<double> noise(0.0, sigma);
  for (float& v : audio) v += static_cast<float>(noise(random));
}

// What the terminal made of a recording.
struct reception {
  std::vector<int> decisions;        // 1 = reversal, per phase byte after the first
  std::vector<double> freq;          // the terminal's freq after each phase byte
  std::vector<double> centres;       // the receiver's symbol centre of each phase byte
  std::string text;                  // captured
  std::vector<double> text_seconds;  // when each captured character came
};

// What a caller looks at after each symbol the terminal took: the symbol's
// centre (in samples of `audio`) and the terminal's carrier detect.
using symbol_observer = std::function<void(double centre, bool carrier)>;

// Runs the software DSK's receiver and the terminal on `audio`, the terminal
// starting on `hz` with the receiver's first symbol guess `start` samples in.
inline reception receive(const std::vector<float>& audio, double hz, double start,
                         bool correct = true, const symbol_observer& observe = {}) {
  reception r;
  modem_host::host_link host(true, hz);
  dsk::dsp_demodulator rx;
  rx.set_look_back(true);
  rx.set_frequency_word(host.rx_word());
  rx.reset(start);
  long tuned = host.rx_word_changes();
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  std::uint8_t last = 0;
  bool first = true;
  long periods = 0;
  for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol) {
    const int n =
        rx.execute_block(&audio[i], kSamplesPerSymbol, phases, dsk::modem::kMaxPhasesPerSymbol);
    ++periods;
    const double seconds = static_cast<double>(periods) * modem_host::kSecondsPerSymbol;
    for (int k = 0; k < n; ++k) {
      // Symbol k peaks at the end of its period.
      const double centre = rx.last_symbol_time() - (n - 1 - k) * kSamplesPerSymbol;
      r.centres.push_back(centre);
      if (!first) {
        const auto d = static_cast<std::uint16_t>(phases[k] - last);
        r.decisions.push_back(((d + 64) & 0x80) ? 1 : 0);
      }
      first = false;
      last = phases[k];
      host.receive(phases[k], seconds);
      if (observe) observe(centre, host.carrier());
      if (!correct) tolaven::freq = hz;
      r.freq.push_back(host.freq());
      if (host.rx_word_changes() != tuned) {
        tuned = host.rx_word_changes();
        rx.set_frequency_word(host.rx_word());
      }
    }
    for (char c : host.take_text()) {
      r.text += c;
      r.text_seconds.push_back(seconds);
    }
  }
  return r;
}

struct error_count {
  long bits = 0;
  long errors = 0;
};

// Bit errors of `got` against `sent` from symbol `from` on. The receiver's
// delay is found by search; a slip of the timing moves it, so it is looked
// for again in every block.
inline error_count bit_errors(const std::vector<tx_symbol>& sent, const std::vector<int>& got,
                              std::size_t from) {
  constexpr long kBlock = 256;
  constexpr long kSearch = 48;
  error_count total;
  long lag = 0;
  for (std::size_t b = from; b + kBlock <= sent.size(); b += kBlock) {
    long best_errors = -1;
    long best_lag = lag;
    const long lo = b == from ? -kSearch : lag - 2;
    const long hi = b == from ? kSearch : lag + 2;
    for (long l = lo; l <= hi; ++l) {
      long e = 0;
      for (long i = static_cast<long>(b); i < static_cast<long>(b) + kBlock; ++i) {
        const long j = i + l;
        if (j < 0 || j >= static_cast<long>(got.size())) {
          e = kBlock;
          break;
        }
        e += got[j] != (sent[i] == tx_symbol::reversal ? 1 : 0);
      }
      if (best_errors < 0 || e < best_errors) {
        best_errors = e;
        best_lag = l;
      }
    }
    lag = best_lag;
    total.bits += kBlock;
    total.errors += best_errors;
  }
  return total;
}

// Character errors (substitutions, losses, insertions) of `got` against
// `sent`, counting only those at or after sent character `from`.
inline error_count char_errors(const std::string& sent, const std::string& got, std::size_t from) {
  const std::size_t n = sent.size();
  const std::size_t m = got.size();
  std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (sent[i - 1] != got[j - 1] ? 1 : 0)});
  error_count e;
  e.bits = static_cast<long>(n - std::min(from, n));
  std::size_t i = n;
  std::size_t j = m;
  while (i > 0 || j > 0) {
    const bool counted = i > from;
    if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (sent[i - 1] != got[j - 1] ? 1 : 0)) {
      if (sent[i - 1] != got[j - 1] && counted) ++e.errors;
      --i;
      --j;
    } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
      if (counted) ++e.errors;
      --i;
    } else {
      if (counted) ++e.errors;
      --j;
    }
  }
  return e;
}

inline double rate(const error_count& e) {
  return static_cast<double>(e.errors) / static_cast<double>(e.bits);
}

// One transmission of Varicode text at 1000 Hz plus an offset of up to
// max_offset_hz either way, random symbol timing, white noise for ebn0_db,
// and perhaps a second station of the same strength `neighbour_hz` away, a
// drift, fading, or a sound card clock off. The terminal's correction pulls
// in during the settling text, which is not counted; the errors of the rest
// are.
struct trial_setup {
  double ebn0_db = 8.0;
  double max_offset_hz = 2.0;
  std::optional<double> neighbour_hz;
  double drift_hz_per_s = 0.0;  // either way, at random
  double fading_doppler_hz = 0.0;
  double card_ppm = 0.0;           // either way, at random
  std::size_t settle_chars = 200;  // about a minute
  std::size_t counted_chars = 600;
};

struct trial_result {
  error_count bits;
  error_count chars;
};

inline trial_result run_trial(const trial_setup& t, std::mt19937_64& random) {
  std::uniform_real_distribution<double> offset(-t.max_offset_hz, t.max_offset_hz);
  std::uniform_real_distribution<double> timing(0.0, kSamplesPerSymbol);
  std::bernoulli_distribution coin(0.5);
  const std::string settle = random_text(random, t.settle_chars);
  const std::string text = settle + random_text(random, t.counted_chars);
  signal s;
  s.symbols = text_symbols(text);
  s.hz = 1000.0 + offset(random);
  s.start = 4 * kSamplesPerSymbol + timing(random);
  if (t.drift_hz_per_s != 0.0) {
    // Drifting towards the receive frequency and on past it.
    s.drift_hz_per_s = coin(random) ? t.drift_hz_per_s : -t.drift_hz_per_s;
    s.hz -= s.drift_hz_per_s * 60.0;
  }
  s.fading_doppler_hz = t.fading_doppler_hz;
  s.fading_seed = random();
  std::vector<float> audio;
  const double eb = add_signal(audio, s);
  if (t.neighbour_hz) {
    signal n;
    n.symbols = text_symbols(random_text(random, t.settle_chars + t.counted_chars + 100));
    n.hz = s.hz + *t.neighbour_hz + offset(random);
    n.start = timing(random);
    add_signal(audio, n);
  }
  audio.resize(std::max(audio.size(), s.symbols.size() * kSamplesPerSymbol) +
                   kKeyUpSymbols * kSamplesPerSymbol,
               0.0f);
  if (t.card_ppm != 0.0) audio = card_clock(audio, coin(random) ? t.card_ppm : -t.card_ppm);
  add_noise(audio, eb, t.ebn0_db, random);
  const reception r = receive(audio, 1000.0, timing(random));
  // The counted part starts after the preamble and the settling text.
  const std::size_t first = text_symbols(settle).size() - 33;
  return {bit_errors(s.symbols, r.decisions, first), char_errors(text, r.text, settle.size())};
}

// Trials at one Eb/N0 until enough errors or bits.
inline trial_result measure(trial_setup t, std::mt19937_64& random, long want_errors,
                            long most_bits) {
  trial_result total;
  while (total.bits.errors < want_errors && total.bits.bits < most_bits) {
    const trial_result one = run_trial(t, random);
    total.bits.bits += one.bits.bits;
    total.bits.errors += one.bits.errors;
    total.chars.bits += one.chars.bits;
    total.chars.errors += one.chars.errors;
  }
  return total;
}

// The Eb/N0 where a falling curve of (Eb/N0, BER) crosses `ber`, interpolated
// in log(BER); nothing if it does not.
inline std::optional<double> crossing(const std::vector<std::pair<double, double>>& curve,
                                      double ber) {
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const auto [x0, b0] = curve[i - 1];
    const auto [x1, b1] = curve[i];
    if (b0 >= ber && b1 < ber && b1 > 0.0) {
      const double f = (std::log(b0) - std::log(ber)) / (std::log(b0) - std::log(b1));
      return x0 + f * (x1 - x0);
    }
  }
  return std::nullopt;
}

}  // namespace bench
