// The running-sum form of the matched filter.
#include "dsk/dsp/matched_filter.h"

#include <cmath>
#include <numbers>

namespace dsk {

const dsp_matched_filter::turns& dsp_matched_filter::turn_table() {
  static const turns t = [] {
    turns made{};
    for (std::size_t i = 0; i < kLength; ++i) {
      const std::complex<double> v =
          std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / kLength);
      made.real[2 * i] = made.real[2 * i + 1] = v.real();
      made.imag[2 * i] = -v.imag();
      made.imag[2 * i + 1] = v.imag();
    }
    for (std::size_t i = 0; i < made.real.size(); ++i) {
      made.real_single[i] = static_cast<float>(made.real[i]);
      made.imag_single[i] = static_cast<float>(made.imag[i]);
    }
    return made;
  }();
  return t;
}

dsp_matched_filter::dsp_matched_filter() = default;

void dsp_matched_filter::update_run(const float* x, int n) {
  using lanes::f32x4;
  using lanes::f64x2;
  sums s = sums_;
  int index = index_;
  since_resum_ += n;
  while (n > 0) {
    // At most to the end of the history, so that the indices run on.
    const int m = std::min(n, kLength - index);
    float* history = &history_[2 * static_cast<std::size_t>(index)];
    const float* real = &turn_->real_single[2 * static_cast<std::size_t>(index)];
    const float* imag = &turn_->imag_single[2 * static_cast<std::size_t>(index)];
    // Two samples a step, as take() does one; with a and c as there, the
    // turned sums take the sums of a and of c.
    f32x4 plain{};
    f32x4 sum_a{};
    f32x4 sum_c{};
    int k = 0;
    for (; k + 2 <= m; k += 2) {
      const f32x4 v = lanes::load<f32x4>(x + 2 * k);
      const f32x4 d = v - lanes::load<f32x4>(history + 2 * k);
      lanes::store(history + 2 * k, v);
      plain += d;
      sum_a += d * lanes::load<f32x4>(real + 2 * k);
      sum_c += __builtin_shufflevector(d, d, 1, 0, 3, 2) * lanes::load<f32x4>(imag + 2 * k);
    }
    const f64x2 a = lanes::widen_low(sum_a) + lanes::widen_high(sum_a);
    const f64x2 c = lanes::widen_low(sum_c) + lanes::widen_high(sum_c);
    s.plain += lanes::widen_low(plain) + lanes::widen_high(plain);
    s.down += a + c;
    s.up += a - c;
    if (k < m) take(s, index + k, x + 2 * k);
    index = (index + m) & (kLength - 1);
    x += 2 * m;
    n -= m;
  }
  newest_ = (index - 1) & (kLength - 1);
  sums_ = s;
  index_ = index;
  if (since_resum_ >= kResum) resum();
}

void dsp_matched_filter::resum() {
  sums s;
  for (int i = 0; i < kLength; ++i) {
    const lanes::f64x2 d = lanes::widen(&history_[2 * static_cast<std::size_t>(i)]);
    const lanes::f64x2 a =
        d * lanes::load<lanes::f64x2>(&turn_->real[2 * static_cast<std::size_t>(i)]);
    const lanes::f64x2 c = __builtin_shufflevector(d, d, 1, 0) *
                           lanes::load<lanes::f64x2>(&turn_->imag[2 * static_cast<std::size_t>(i)]);
    s.plain += d;
    s.down += a + c;
    s.up += a - c;
  }
  sums_ = s;
  since_resum_ = 0;
}

void dsp_matched_filter::reset() {
  history_.fill(0.0f);
  sums_ = {};
  since_resum_ = 0;
  index_ = 0;
  newest_ = kLength - 1;
}

std::complex<float> dsp_matched_filter::output() const {
  // With n the newest index, the window weight of x[n-m] is
  // 1/2 - (exp(j2pi m/L) + exp(-j2pi m/L))/4, and exp(j2pi m/L) x[n-m] sums to
  // exp(j2pi n/L) times the down sum.
  // exp(+j 2 pi n / L) = nr + j ni is conj(turn): the tables hold (nr, nr)
  // and (ni, -ni). With S = down + up and T = down - up, now * down +
  // conj(now) * up = nr S + j ni T = nr S - (T's parts swapped) (ni, -ni).
  using lanes::f64x2;
  const std::size_t n = 2 * static_cast<std::size_t>(newest_);
  const sums& s = sums_;
  const f64x2 t = s.down - s.up;
  const f64x2 turned = lanes::load<f64x2>(&turn_->real[n]) * (s.down + s.up) -
                       __builtin_shufflevector(t, t, 1, 0) * lanes::load<f64x2>(&turn_->imag[n]);
  const f64x2 v = 0.5 * s.plain - 0.25 * turned;
  return {static_cast<float>(v[0]), static_cast<float>(v[1])};
}

bool dsp_matched_filter::finite() const {
  const sums& s = sums_;
  return std::isfinite(s.plain[0] + s.plain[1] + s.down[0] + s.down[1] + s.up[0] + s.up[1]);
}

}  // namespace dsk
