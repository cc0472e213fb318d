// A text transmission on a fading path (the Watterson model of the
// benchmarks), made from a seed, and what the terminal makes of it through
// the receiver: its bit decisions and frequency correction, its carrier
// detect and the text it shows while that is on.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/dsk/watterson.h"
#include "dsk/band/varicode.h"
#include "dsk/board/tx_word.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"
#include "tests/support/modem_test_support.h"

namespace dsp_test {

struct faded_transmission {
  std::string text;
  std::vector<dsk::tx_symbol> symbols;
  std::vector<float> audio;
  double hz = 0.0;
  double start = 0.0;  // samples to the first symbol's period
  long text_end = 0;   // symbols before the carrier tail
};

// `chars` characters of words on `channel` at `ebn0_db`, up to 2 Hz off
// 1000 Hz, everything drawn from `seed`, and `after` symbols of noise alone
// (and `before` more of it ahead of the transmission).
inline faded_transmission make_faded(const bench::watterson_channel& channel, double ebn0_db,
                                     std::size_t chars, std::uint64_t seed, int after = 16,
                                     int before = 0) {
  using dsk::kSamplesPerSymbol;
  std::mt19937_64 random(seed);
  faded_transmission t;
  static const std::string kPool = "the quick brown fox jumps over the lazy dog 599 73 de CQ k ";
  std::uniform_int_distribution<std::size_t> pick(0, kPool.size() - 1);
  while (t.text.size() < chars) t.text += kPool[pick(random)];
  std::vector<std::uint16_t> words = {0x8003, 0x8003, 0x0103};
  for (char c : t.text) words.push_back(dsk::band_varicode_word(static_cast<unsigned char>(c)));
  const std::size_t tail_from = words.size();
  words.insert(words.end(), {0xFFFF, 0xFFFF, 0x01FF, 0x0009});
  std::vector<dsk::tx_symbol>& symbols = t.symbols;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w == tail_from) t.text_end = static_cast<long>(symbols.size());
    dsk::tx_symbol s[dsk::kMaxWordBits];
    symbols.insert(symbols.end(), s, s + dsk::word_symbols(words[w], s));
  }
  t.hz = 1000.0 + std::uniform_real_distribution<double>(-2.0, 2.0)(random);
  t.start =
      (4 + before) * kSamplesPerSymbol + std::uniform_real_distribution<double>(0.0, 256.0)(random);
  const auto whole = static_cast<std::size_t>(t.start);
  const std::size_t length = symbols.size() * kSamplesPerSymbol;
  t.audio.assign(whole + length + static_cast<std::size_t>(after) * kSamplesPerSymbol, 0.0f);
  const bench::watterson_fading fading(channel, static_cast<double>(t.audio.size()) / 8000.0,
                                       random());

  dsk::dsp_modulator m(0.5f);
  m.set_frequency_hz(0.0);
  std::vector<float> envelope(length);
  double energy = 0.0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    float* period = &envelope[i * kSamplesPerSymbol];
    m.execute(symbols[i], period);
    if (i >= 32)
      for (int k = 0; k < kSamplesPerSymbol; ++k) energy += 0.5 * period[k] * period[k];
  }
  const double eb = energy / static_cast<double>(symbols.size() - 32);
  for (int p = 0; p < fading.paths(); ++p) {
    const auto lag = static_cast<std::size_t>(std::lround(fading.delay(p) * 8000.0));
    for (std::size_t n = 0; n < length && whole + n + lag < t.audio.size(); ++n) {
      const double seconds = static_cast<double>(n + lag) / 8000.0;
      const double cycles = t.hz * static_cast<double>(n) / 8000.0;
      const std::complex<double> carrier =
          std::polar(1.0, 2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
      t.audio[whole + n + lag] +=
          static_cast<float>(envelope[n] * (carrier * fading.gain(p, seconds)).real());
    }
  }
  std::normal_distribution<double> noise(0.0, std::sqrt(eb / std::pow(10.0, ebn0_db / 10.0) / 2));
  for (float& v : t.audio) v += static_cast<float>(noise(random));
  return t;
}

// What the terminal made of a transmission.
struct terminal_view {
  std::string shown;   // text read while the carrier detect was on
  int dcd_losses = 0;  // carrier detect going off while text was still coming
  // Bit decisions (1 = reversal) of each symbol after the carrier's key-up.
  std::vector<int> after_key_up;
};

// The receiver (the terminal's: look-back on) and the terminal on `t`, the
// terminal sending its corrected frequency once a second.
inline terminal_view receive_faded(const faded_transmission& t) {
  using dsk::kSamplesPerSymbol;
  modem_test::host_receiver host;
  modem_test::varicode_reader reader;
  dsk::dsp_demodulator rx;
  rx.set_look_back(true);
  rx.set_frequency_word(host.word());
  rx.reset(100.0);
  terminal_view v;
  bool was_on = false;
  long symbols = 0;
  std::uint8_t phases[8];
  for (std::size_t i = 0; i + kSamplesPerSymbol <= t.audio.size(); i += kSamplesPerSymbol) {
    const int n = rx.execute_block(&t.audio[i], kSamplesPerSymbol, phases, 8);
    for (int k = 0; k < n; ++k) {
      const double centre = rx.last_symbol_time() - (n - 1 - k) * kSamplesPerSymbol;
      const long symbol = std::lround((centre - t.start) / kSamplesPerSymbol) - 1;
      const int bit = host.take(phases[k]);
      if (host.dcd) reader.take(bit);
      if (was_on && !host.dcd && symbol >= 0 && symbol < t.text_end) ++v.dcd_losses;
      if (symbol >= static_cast<long>(t.symbols.size())) v.after_key_up.push_back(bit ? 1 : 0);
      was_on = host.dcd;
      if (++symbols % 31 == 0) rx.set_frequency_word(host.word());
    }
  }
  v.shown = reader.text();
  return v;
}

}  // namespace dsp_test
