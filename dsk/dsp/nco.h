// The numerically controlled oscillator of the modem: a 32-bit phase
// accumulator and a cosine table; a block mixed down at once comes from a
// value turned by complex multiplication, started at each block from the
// accumulator's phase. The increment of one frequency unit
// (12500/65536 Hz) at 8000 samples/s is exactly 102400 in 2^-32 cycles, so a
// frequency word gives its carrier without rounding.
#pragma once

#include <complex>
#include <cstdint>
#include <numbers>

namespace dsk {

class dsp_nco {
 public:
  // Phase increment per sample of one frequency unit, in 2^-32 cycles.
  static constexpr std::uint32_t kIncrementPerUnit = 102400;

  dsp_nco();

  // Phase back to 0; the frequency stays.
  void reset() { phase_ = 0; }
  void set_frequency_word(std::uint16_t word) {
    increment_ = static_cast<std::uint32_t>(word) * kIncrementPerUnit;
  }
  // Any frequency (the simulated band's drifting stations); negative wraps.
  void set_frequency_hz(double hz);

  // cos of the present phase, then one sample on.
  float execute_cos() {
    const float c = cosine(phase_);
    phase_ += increment_;
    return c;
  }
  // exp(-j phase), the mixer for going down to baseband, then one sample on.
  std::complex<float> execute_down() {
    const std::complex<float> v = down(phase_);
    phase_ += increment_;
    return v;
  }
  // in[k] exp(-j phase), `n` samples on, into out[2k] (real part) and
  // out[2k+1]: the values of n calls of execute_down() within a few parts
  // in 10^6 (the table's own error), from an oscillator that turns a value
  // by complex multiplication, eight samples at a time.
  void mix_down(const float* in, int n, float* out);

 private:
  static constexpr std::uint32_t kQuarterCycle = 1u << 30;
  static constexpr int kTableBits = 10;
  static constexpr int kTableSize = 1 << kTableBits;

  static constexpr int kFractionBits = 32 - kTableBits;
  static_assert(kQuarterCycle >> kFractionBits == kTableSize / 4);

  // Linear interpolation in the table: error below 5e-6 of full scale.
  static float fraction(std::uint32_t phase) {
    return static_cast<float>(phase & ((1u << kFractionBits) - 1)) *
           (1.0f / static_cast<float>(1u << kFractionBits));
  }
  static float interpolate(std::uint32_t index, float frac) {
    const float a = table_[index];
    return a + frac * (table_[index + 1] - a);
  }
  static float cosine(std::uint32_t phase) {
    return interpolate(phase >> kFractionBits, fraction(phase));
  }
  static std::complex<float> down(std::uint32_t phase) {
    // A quarter cycle back moves the table index alone: both lookups share
    // the fraction between entries.
    const std::uint32_t index = phase >> kFractionBits;
    const float frac = fraction(phase);
    const std::uint32_t sine = (index - kTableSize / 4) & (kTableSize - 1);
    return {interpolate(index, frac), -interpolate(sine, frac)};
  }
  static const float* const table_;

  static constexpr double kRadiansPerStep = 2.0 * std::numbers::pi / 4294967296.0;

  std::uint32_t phase_ = 0;
  std::uint32_t increment_ = 0;
  // exp(-j increment), its square and its 8th power, for the increment
  // mix_down() last saw (worked out there, so that a transmitter, which
  // retunes often and never mixes down, does not pay for them).
  std::uint32_t stepped_ = 0;
  std::complex<double> step1_{1.0, 0.0};
  std::complex<double> step2_{1.0, 0.0};
  std::complex<double> step8_{1.0, 0.0};
};

}  // namespace dsk
