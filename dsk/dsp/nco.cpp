// The oscillator's cosine table, computed by the compiler so that no static
// initialisation order can find it empty.
#include "dsk/dsp/nco.h"

#include <array>
#include <cmath>
#include <numbers>

#include "dsk/dsp/lanes.h"
#include "dsk/dsp/signal_format.h"

namespace dsk {

namespace {

// cos(x) for |x| <= pi by its series; 30 terms are exact in double precision.
constexpr double series_cos(double x) {
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term *= -x * x / static_cast<double>((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

// One entry more than a cycle, so interpolation never wraps the index.
constexpr std::array<float, 1025> make_table() {
  std::array<float, 1025> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    double x = 2.0 * std::numbers::pi * static_cast<double>(i) / 1024.0;
    if (x > std::numbers::pi) x -= 2.0 * std::numbers::pi;
    t[i] = static_cast<float>(series_cos(x));
  }
  return t;
}

constexpr std::array<float, 1025> kCosineTable = make_table();

}  // namespace

// Each step is the same float subtraction an interpolation between the two
// entries makes.
constexpr std::array<dsp_nco::entry, dsp_nco::kTableSize> dsp_nco::make_entries() {
  std::array<entry, kTableSize> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::size_t s = (i - kTableSize / 4) & (kTableSize - 1);
    t[i] = {kCosineTable[i], -kCosineTable[s], kCosineTable[i + 1] - kCosineTable[i],
            -(kCosineTable[s + 1] - kCosineTable[s])};
  }
  return t;
}

constinit const std::array<dsp_nco::entry, dsp_nco::kTableSize> dsp_nco::table_ = make_entries();

dsp_nco::dsp_nco() = default;

void dsp_nco::mix_down(const float* in, int n, float* out) {
  using namespace lanes;
  const std::uint32_t step = increment_;
  std::uint32_t phase = phase_;
  int k = 0;
  if (n >= 4) {
    u32x4 p = {phase, phase + step, phase + 2 * step, phase + 3 * step};
    for (; k + 4 <= n; k += 4) {
      // The four samples' entries, turned into a vector of each field.
      const f32x4 e0 = load<f32x4>(&table_[phase >> kFractionBits]);
      const f32x4 e1 = load<f32x4>(&table_[(phase + step) >> kFractionBits]);
      const f32x4 e2 = load<f32x4>(&table_[(phase + 2 * step) >> kFractionBits]);
      const f32x4 e3 = load<f32x4>(&table_[(phase + 3 * step) >> kFractionBits]);
      const f32x4 starts01 = __builtin_shufflevector(e0, e1, 0, 4, 1, 5);
      const f32x4 starts23 = __builtin_shufflevector(e2, e3, 0, 4, 1, 5);
      const f32x4 steps01 = __builtin_shufflevector(e0, e1, 2, 6, 3, 7);
      const f32x4 steps23 = __builtin_shufflevector(e2, e3, 2, 6, 3, 7);
      const f32x4 cos_start = __builtin_shufflevector(starts01, starts23, 0, 1, 4, 5);
      const f32x4 down_start = __builtin_shufflevector(starts01, starts23, 2, 3, 6, 7);
      const f32x4 cos_step = __builtin_shufflevector(steps01, steps23, 0, 1, 4, 5);
      const f32x4 down_step = __builtin_shufflevector(steps01, steps23, 2, 3, 6, 7);
      // The same conversion and scaling as fraction().
      const f32x4 frac =
          __builtin_convertvector(reinterpret_cast<i32x4>(p & ((1u << kFractionBits) - 1)), f32x4) *
          (1.0f / static_cast<float>(1u << kFractionBits));
      const f32x4 x = load<f32x4>(in + k);
      const f32x4 re = x * (cos_start + frac * cos_step);
      const f32x4 im = x * (down_start + frac * down_step);
      store(out + 2 * k, __builtin_shufflevector(re, im, 0, 4, 1, 5));
      store(out + 2 * k + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
      p += 4 * step;
      phase += 4 * step;
    }
  }
  for (; k < n; ++k) {
    const std::complex<float> v = in[k] * down(phase);
    out[2 * k] = v.real();
    out[2 * k + 1] = v.imag();
    phase += step;
  }
  phase_ = phase;
}

void dsp_nco::set_frequency_hz(double hz) {
  const double cycles = hz / kSampleRate;
  const double wrapped = cycles - std::floor(cycles);
  increment_ = static_cast<std::uint32_t>(std::llround(wrapped * 4294967296.0) & 0xFFFFFFFFll);
}

}  // namespace dsk
