// The numerically controlled oscillator of the modem: a 32-bit phase
// accumulator and a cosine table. The increment of one frequency unit
// (12500/65536 Hz) at 8000 samples/s is exactly 102400 in 2^-32 cycles, so a
// frequency word gives its carrier without rounding.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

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
  // out[2k+1]: the same values as n calls of execute_down(), four at a time.
  void mix_down(const float* in, int n, float* out);

 private:
  static constexpr std::uint32_t kQuarterCycle = 1u << 30;
  static constexpr int kTableBits = 10;
  static constexpr int kTableSize = 1 << kTableBits;

  static constexpr int kFractionBits = 32 - kTableBits;
  static_assert(kQuarterCycle >> kFractionBits == kTableSize / 4);

  // What both interpolations at one index need, in one 16-byte load: the
  // cosine's entry and its step to the next, and the same of the sine a
  // quarter cycle back, negated (the mixer's imaginary part). Negating
  // both terms negates their rounded sum exactly.
  struct alignas(16) entry {
    float cos_start;
    float down_start;
    float cos_step;
    float down_step;
  };

  // Linear interpolation in the table: error below 5e-6 of full scale. The
  // fraction fits an int, whose conversion the compiler can vectorise.
  static float fraction(std::uint32_t phase) {
    return static_cast<float>(static_cast<std::int32_t>(phase & ((1u << kFractionBits) - 1))) *
           (1.0f / static_cast<float>(1u << kFractionBits));
  }
  static float cosine(std::uint32_t phase) {
    const entry& e = table_[phase >> kFractionBits];
    return e.cos_start + fraction(phase) * e.cos_step;
  }
  static std::complex<float> down(std::uint32_t phase) {
    const entry& e = table_[phase >> kFractionBits];
    const float frac = fraction(phase);
    return {e.cos_start + frac * e.cos_step, e.down_start + frac * e.down_step};
  }
  static constexpr std::array<entry, kTableSize> make_entries();
  static const std::array<entry, kTableSize> table_;

  std::uint32_t phase_ = 0;
  std::uint32_t increment_ = 0;
};

}  // namespace dsk
