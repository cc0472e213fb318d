// The receive chain: every sample into the mixer and the matched filter's
// sums, the filter's output only where the symbol timing needs it, and per
// symbol the equaliser and the phase tracker.
#include "dsk/dsp/demodulator.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace dsk {

dsp_demodulator::dsp_demodulator(double timing_gain) : timing_(timing_gain) {}

void dsp_demodulator::reset(double start) {
  nco_.reset();
  filter_.reset();
  timing_.reset(start + dsp_matched_filter::kDelay);
  equalizer_.reset();
  tracker_.reset();
  last_symbol_time_ = 0.0;
  time_base_ = 0.0;
  samples_ = 0.0;
}

// Everything but the oscillator and the time base starts again.
void dsp_demodulator::restart() {
  filter_.reset();
  timing_.reset(dsp_matched_filter::kDelay);
  equalizer_.reset();
  tracker_.reset();
  time_base_ = samples_;
  ++restarts_;
}

void dsp_demodulator::retune(double hz) {
  if (tuned_ && hz != hz_) {
    // A signal above the receive frequency turns forwards: tuning up turns
    // it back.
    pending_turn_ +=
        static_cast<float>(-2.0 * std::numbers::pi * (hz - hz_) * kSamplesPerSymbol / kSampleRate);
    retune_in_ = kRetuneSymbols;
  }
  hz_ = hz;
  tuned_ = true;
}

std::uint8_t dsp_demodulator::phase_byte(std::complex<float> z) {
  if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return 0;
  const double cycles = std::atan2(z.imag(), z.real()) / (2.0 * std::numbers::pi);
  const long steps = std::lround(cycles * 128.0);
  return static_cast<std::uint8_t>((steps & 127) << 1);
}

int dsp_demodulator::execute_block(const float* in, int n, std::uint8_t* phases, int max_phases,
                                   std::uint8_t* differential) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    filter_.update(in[i] * nco_.execute_down());
    samples_ += 1.0;
    if (!timing_.wants()) {
      timing_.skip();
      continue;
    }
    const std::complex<float> y = filter_.output();
    if (!(std::abs(y.real()) <= kMaxOutput && std::abs(y.imag()) <= kMaxOutput)) {
      restart();
      continue;
    }
    if (!timing_.execute(y)) continue;
    if (retune_in_ > 0 && --retune_in_ == 0) {
      tracker_.retune(pending_turn_);
      pending_turn_ = 0.0f;
    }
    // In a run of reversals a signal is plainly there: the neighbours come
    // out in full however the equaliser judges the signal.
    const std::complex<float> partial = equalizer_.execute(timing_.centre());
    const std::complex<float> fallback = timing_.reversals() ? equalizer_.full() : partial;
    const std::complex<float> tracked = tracker_.execute({.symbol = equalizer_.full(),
                                                          .fallback = fallback,
                                                          .centre = equalizer_.centre(0),
                                                          .turn = equalizer_.turn(),
                                                          .signal = equalizer_.weight()});
    // Off, the output keeps the tracker's lag, so that the timing of the
    // phase bytes does not depend on it.
    const std::complex<float> untracked = std::exchange(untracked_, fallback);
    const std::complex<float> symbol = tracking_on_ ? tracked : untracked;
    if (!timing_.finite() || !equalizer_.finite() || !tracker_.finite() || !filter_.finite()) {
      restart();
      continue;
    }
    last_symbol_time_ = time_base_ + timing_.centre_time() - kLatency;
    if (count >= max_phases) continue;
    if (differential != nullptr) differential[count] = phase_byte(untracked);
    phases[count++] = phase_byte(symbol);
  }
  return count;
}

}  // namespace dsk
