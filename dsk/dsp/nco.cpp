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

const float* const dsp_nco::table_ = kCosineTable.data();

dsp_nco::dsp_nco() = default;

void dsp_nco::mix_down(const float* in, int n, float* out) {
  using lanes::f32x4;
  std::uint32_t phase = phase_;
  int k = 0;
  if (n >= 4) {
    if (stepped_ != increment_) {
      stepped_ = increment_;
      const double radians = kRadiansPerStep * increment_;
      step1_ = std::polar(1.0, -radians);
      step2_ = std::polar(1.0, -2.0 * radians);
      step4_ = std::polar(1.0, -4.0 * radians);
    }
    // Samples k and k+1 in one register, k+2 and k+3 in the other, each
    // value c + j s as (c, s); both turn by four steps at a time. Started
    // from the exact phase at every call, so that the frequency is the
    // word's and the turning's rounding cannot build up.
    const std::complex<double> z0 = std::polar(1.0, -kRadiansPerStep * phase);
    const std::complex<double> z1 = z0 * step1_;
    const std::complex<double> z2 = z0 * step2_;
    const std::complex<double> z3 = z1 * step2_;
    auto single = [](double v) { return static_cast<float>(v); };
    f32x4 low = {single(z0.real()), single(z0.imag()), single(z1.real()), single(z1.imag())};
    f32x4 high = {single(z2.real()), single(z2.imag()), single(z3.real()), single(z3.imag())};
    // (c, s) turned by w = wr + j wi: (c, s) wr + (s, c) (-wi, wi).
    const float wr = single(step4_.real());
    const float wi = single(step4_.imag());
    const f32x4 turn_real = {wr, wr, wr, wr};
    const f32x4 turn_imag = {-wi, wi, -wi, wi};
    for (; k + 4 <= n; k += 4) {
      const f32x4 x = lanes::load<f32x4>(in + k);
      lanes::store(out + 2 * k, __builtin_shufflevector(x, x, 0, 0, 1, 1) * low);
      lanes::store(out + 2 * k + 4, __builtin_shufflevector(x, x, 2, 2, 3, 3) * high);
      low = low * turn_real + __builtin_shufflevector(low, low, 1, 0, 3, 2) * turn_imag;
      high = high * turn_real + __builtin_shufflevector(high, high, 1, 0, 3, 2) * turn_imag;
    }
    phase += static_cast<std::uint32_t>(k) * increment_;
  }
  for (; k < n; ++k) {
    const std::complex<float> v = in[k] * down(phase);
    out[2 * k] = v.real();
    out[2 * k + 1] = v.imag();
    phase += increment_;
  }
  phase_ = phase;
}

void dsp_nco::set_frequency_hz(double hz) {
  const double cycles = hz / kSampleRate;
  const double wrapped = cycles - std::floor(cycles);
  increment_ = static_cast<std::uint32_t>(std::llround(wrapped * 4294967296.0) & 0xFFFFFFFFll);
}

}  // namespace dsk
