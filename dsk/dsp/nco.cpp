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
      step8_ = std::polar(1.0, -8.0 * radians);
    }
    // Four registers of two samples each, a value c + j s as (c, s): samples
    // k to k+7, all turned by eight steps at a time (four chains, so that
    // no multiplication waits for the one before). Started from the exact
    // phase at every call, so that the frequency is the word's and the
    // turning's rounding cannot build up.
    const std::complex<double> z0 = std::polar(1.0, -kRadiansPerStep * phase);
    std::complex<double> z[8] = {z0, z0 * step1_};
    for (int i = 2; i < 8; ++i) z[i] = z[i - 2] * step2_;
    auto single = [](double v) { return static_cast<float>(v); };
    auto pair = [&](int i) {
      return f32x4{single(z[i].real()), single(z[i].imag()), single(z[i + 1].real()),
                   single(z[i + 1].imag())};
    };
    f32x4 c0 = pair(0);
    f32x4 c1 = pair(2);
    f32x4 c2 = pair(4);
    f32x4 c3 = pair(6);
    // (c, s) turned by w = wr + j wi: (c, s) wr + (s, c) (-wi, wi).
    auto turn = [](f32x4 c, f32x4 real, f32x4 imag) {
      return c * real + __builtin_shufflevector(c, c, 1, 0, 3, 2) * imag;
    };
    auto turns = [&](std::complex<double> w, f32x4& real, f32x4& imag) {
      const float wr = single(w.real());
      const float wi = single(w.imag());
      real = f32x4{wr, wr, wr, wr};
      imag = f32x4{-wi, wi, -wi, wi};
    };
    f32x4 real8;
    f32x4 imag8;
    turns(step8_, real8, imag8);
    auto mix = [&](int at, f32x4 low, f32x4 high) {
      const f32x4 x = lanes::load<f32x4>(in + at);
      lanes::store(out + 2 * at, __builtin_shufflevector(x, x, 0, 0, 1, 1) * low);
      lanes::store(out + 2 * at + 4, __builtin_shufflevector(x, x, 2, 2, 3, 3) * high);
    };
    for (; k + 8 <= n; k += 8) {
      mix(k, c0, c1);
      mix(k + 4, c2, c3);
      c0 = turn(c0, real8, imag8);
      c1 = turn(c1, real8, imag8);
      c2 = turn(c2, real8, imag8);
      c3 = turn(c3, real8, imag8);
    }
    if (k + 4 <= n) {
      mix(k, c0, c1);
      k += 4;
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
