// Synthetic transmissions for the receive blocks' tests: symbols on a carrier
// with white noise at a set Eb/N0, mixed down at the receive frequency and
// through the matched filter, with the filter's output at every sample and
// the true symbol centres in it.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

#include "dsk/dsp/matched_filter.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/nco.h"

namespace dsp_test {

using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;

struct baseband {
  std::vector<tx_symbol> symbols;
  std::vector<float> audio;
  std::vector<std::complex<float>> filtered;  // the filter's output for each audio sample
  double energy_per_symbol = 0.0;
  // The filtered sample at the centre of symbol `i`.
  std::size_t centre(std::size_t i) const {
    return static_cast<std::size_t>(delay) + (i + 1) * kSamplesPerSymbol +
           dsk::dsp_matched_filter::kDelay;
  }
  int delay = 0;
};

// `reversals` reversals, then `data` random symbols, on `hz`, from `delay`
// samples in, received at `rx_hz`; noise for `ebn0_db` (none when it is
// infinite) and `after` symbols without the signal.
inline baseband transmit(double hz, double rx_hz, int reversals, int data, int delay,
                         double ebn0_db, std::uint64_t seed, int after = 8) {
  baseband b;
  b.delay = delay;
  std::mt19937_64 random(seed);
  std::bernoulli_distribution coin(0.5);
  b.symbols.assign(static_cast<std::size_t>(reversals), tx_symbol::reversal);
  for (int i = 0; i < data; ++i)
    b.symbols.push_back(coin(random) ? tx_symbol::reversal : tx_symbol::steady);
  constexpr float kAmplitude = 0.5f;
  dsk::dsp_modulator m(kAmplitude);
  m.set_frequency_hz(hz);
  b.audio.assign(static_cast<std::size_t>(delay), 0.0f);
  std::vector<float> period(kSamplesPerSymbol);
  for (tx_symbol s : b.symbols) {
    m.execute(s, period.data());
    b.audio.insert(b.audio.end(), period.begin(), period.end());
  }
  // Eb of the data symbols as sent (a reversal carries less than a steady
  // symbol).
  double energy = 0.0;
  for (std::size_t i = static_cast<std::size_t>(delay + reversals * kSamplesPerSymbol);
       i < b.audio.size(); ++i)
    energy += static_cast<double>(b.audio[i]) * b.audio[i];
  b.energy_per_symbol = data > 0 ? energy / data : 0.0;
  b.audio.resize(b.audio.size() + static_cast<std::size_t>(after) * kSamplesPerSymbol, 0.0f);
  if (std::isfinite(ebn0_db)) {
    const double sigma = std::sqrt(b.energy_per_symbol / std::pow(10.0, ebn0_db / 10.0) / 2.0);
    std::normal_distribution<double> noise(0.0, sigma);
    for (float& v : b.audio) v += static_cast<float>(noise(random));
  }
  dsk::dsp_nco nco;
  nco.set_frequency_hz(rx_hz);
  dsk::dsp_matched_filter filter;
  b.filtered.reserve(b.audio.size());
  for (float v : b.audio) b.filtered.push_back(filter.execute(v * nco.execute_down()));
  return b;
}

// The terminal's bit decision on two phases: a reversal where they differ by
// more than a quarter cycle.
inline bool reversal_between(std::complex<float> a, std::complex<float> b) {
  return std::real(b * std::conj(a)) < 0.0f;
}

}  // namespace dsp_test
