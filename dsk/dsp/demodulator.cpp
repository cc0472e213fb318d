// The receive chain, one sample at a time.
#include "dsk/dsp/demodulator.h"

#include <cmath>
#include <numbers>

namespace dsk {

dsp_demodulator::dsp_demodulator(double timing_gain) : timing_(timing_gain) {}

void dsp_demodulator::reset(double start) {
  nco_.reset();
  filter_.reset();
  timing_.reset(start + dsp_matched_filter::kDelay);
  equalizer_.reset();
  last_symbol_time_ = 0.0;
}

std::uint8_t dsp_demodulator::phase_byte(std::complex<float> z) {
  const double cycles = std::atan2(z.imag(), z.real()) / (2.0 * std::numbers::pi);
  const long steps = std::lround(cycles * 128.0);
  return static_cast<std::uint8_t>((steps & 127) << 1);
}

int dsp_demodulator::execute_block(const float* in, int n, std::uint8_t* phases, int max_phases) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const std::complex<float> y = filter_.execute(in[i] * nco_.execute_down());
    if (!timing_.execute(y)) continue;
    const std::complex<float> symbol = equalizer_.execute(timing_.centre());
    last_symbol_time_ = timing_.centre_time() - dsp_matched_filter::kDelay -
                        dsp_equalizer::kDelay * kSamplesPerSymbol;
    if (count < max_phases) phases[count++] = phase_byte(symbol);
  }
  return count;
}

}  // namespace dsk
