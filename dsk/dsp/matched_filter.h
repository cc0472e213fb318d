// The receiver's matched filter: the symbol pulse, 512 samples of a periodic
// Hann window, at the full sample rate on the complex baseband. The window is
// 1/2 - cos(2 pi m / 512)/2, so the filter is three running sums (one plain,
// two on the input turned by +-1/512 cycle a sample): a few operations a
// sample whatever its length. The sums are kept in double precision; a run
// of samples (update_run) is summed first in single precision, two samples
// to a register, and its sums added in. Their rounding is a few parts in
// 10^8 of a sample a run and would wander without bound over hours, so the
// sums are formed again exactly from the window every kResum samples.
// Taking a sample (update) and forming the output (output) are apart, so
// that a receiver that needs the output only at a few points of a symbol
// pays for the sums alone in between.
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstring>

#include "dsk/dsp/lanes.h"
#include "dsk/dsp/pulse.h"

namespace dsk {

class dsp_matched_filter {
 public:
  // From an input sample to the output where a pulse centred on it peaks.
  static constexpr int kDelay = kSamplesPerSymbol;

  dsp_matched_filter();

  void reset();
  // Takes one baseband sample, gives the filter output for it.
  std::complex<float> execute(std::complex<float> x) {
    update(x);
    return output();
  }
  // Samples after which the sums are formed again from the window.
  static constexpr int kResum = 1 << 16;

  // Takes `n` baseband samples, x[2k] + j x[2k+1], as n updates do.
  void update_run(const float* x, int n) {
    since_resum_ += n;
    if (n == kCommonRun && index_ + kCommonRun <= kLength) {
      // Its length known here, the run's loop unrolls.
      take_run(x, kCommonRun);
    } else {
      take_runs(x, n);
    }
    if (since_resum_ >= kResum) resum();
  }
  // The run a receiver takes most often: from one of the symbol timing's
  // 16 points a symbol to the next.
  static constexpr int kCommonRun = 16;
  // Takes one baseband sample.
  void update(std::complex<float> x) {
    const float parts[2] = {x.real(), x.imag()};
    take(sums_, index_, parts);
    index_ = (index_ + 1) & (kLength - 1);
  }
  // The filter output for the sample taken last.
  std::complex<float> output() const {
    // With n the newest index, the window weight of x[n-m] is
    // 1/2 - (exp(j2pi m/L) + exp(-j2pi m/L))/4, and exp(j2pi m/L) x[n-m]
    // sums to exp(j2pi n/L) times the down sum.
    // exp(+j 2 pi n / L) = nr + j ni is conj(turn): the tables hold (nr, nr)
    // and (ni, -ni). With S = down + up and T = down - up, now * down +
    // conj(now) * up = nr S + j ni T = nr S - (T's parts swapped) (ni, -ni).
    using lanes::f64x2;
    const std::size_t n = 2 * static_cast<std::size_t>((index_ - 1) & (kLength - 1));
    const sums& s = sums_;
    const f64x2 t = s.down - s.up;
    const f64x2 turned = lanes::load<f64x2>(&turn_->real[n]) * (s.down + s.up) -
                         __builtin_shufflevector(t, t, 1, 0) * lanes::load<f64x2>(&turn_->imag[n]);
    const f64x2 v = 0.5 * s.plain - 0.25 * turned;
    return lanes::narrow(v);
  }
  // False once a sum is no longer a number (a sample that was not one).
  bool finite() const;

 private:
  static constexpr int kLength = kPulseLength;
  static_assert((kLength & (kLength - 1)) == 0);

  // Each sample's real and imaginary parts side by side.
  std::array<float, 2 * kLength> history_{};

  // With exp(-j 2 pi i / kLength) = tr + j ti: (tr, tr) and (-ti, ti), in
  // double precision, and in single precision (tr, tr) and, swapped,
  // (ti, -ti), all for index i at 2i. One copy for every filter.
  struct turns {
    std::array<double, 2 * kLength> real;
    std::array<double, 2 * kLength> imag;
    std::array<float, 2 * kLength> real_single;
    std::array<float, 2 * kLength> imag_swapped;
  };
  static const turns& turn_table();
  const turns* turn_ = &turn_table();

  // Real and imaginary parts side by side.
  struct sums {
    lanes::f64x2 plain{};
    lanes::f64x2 down{};  // sum of x[i] exp(-j 2 pi i / kLength)
    lanes::f64x2 up{};    // sum of x[i] exp(+j 2 pi i / kLength)
  };

  // Takes sample `x` at `index` into `s`. The sample leaving the window had
  // the same index modulo kLength, so it leaves each turned sum with the
  // turn it entered with.
  void take(sums& s, int index, const float* x) {
    using lanes::f64x2;
    float* old = &history_[2 * static_cast<std::size_t>(index)];
    const f64x2 d = lanes::widen(x) - lanes::widen(old);
    std::memcpy(old, x, 2 * sizeof(float));
    // With d = dr + j di and the turn tr + j ti: a = (dr tr, di tr) and
    // c = (-di ti, dr ti), so d turn = a + c and d conj(turn) = a - c.
    const f64x2 a = d * lanes::load<f64x2>(&turn_->real[2 * static_cast<std::size_t>(index)]);
    const f64x2 c = __builtin_shufflevector(d, d, 1, 0) *
                    lanes::load<f64x2>(&turn_->imag[2 * static_cast<std::size_t>(index)]);
    s.plain += d;
    s.down += a + c;
    s.up += a - c;
  }

  // Takes `n` samples, in runs up to the end of the history.
  void take_runs(const float* x, int n) {
    while (n > 0) {
      // At most to the end of the history, so that the indices run on.
      const int m = std::min(n, kLength - index_);
      take_run(x, m);
      x += 2 * m;
      n -= m;
    }
  }
  // Takes `m` samples at index_ on, up to the end of the history at most.
  [[gnu::always_inline]] void take_run(const float* x, int m) {
    using lanes::f32x4;
    using lanes::f64x2;
    const std::size_t at = 2 * static_cast<std::size_t>(index_);
    float* history = &history_[at];
    const float* real = &turn_->real_single[at];
    const float* imag = &turn_->imag_swapped[at];
    // Two samples a step, as take() does one; with a and c as there, the
    // turned sums take the sums of a and of c. c is summed with its parts
    // swapped (d against the swapped turn), and swapped back once a run:
    // each part takes the same products in the same order.
    f32x4 plain{};
    f32x4 sum_a{};
    f32x4 swapped_c{};
    auto step = [&](int k) {
      const f32x4 v = lanes::load<f32x4>(x + 2 * k);
      const f32x4 d = v - lanes::load<f32x4>(history + 2 * k);
      lanes::store(history + 2 * k, v);
      plain += d;
      sum_a += d * lanes::load<f32x4>(real + 2 * k);
      swapped_c += d * lanes::load<f32x4>(imag + 2 * k);
    };
    int k = 0;
    for (; k + 4 <= m; k += 4) {
      step(k);
      step(k + 2);
    }
    if (k + 2 <= m) {
      step(k);
      k += 2;
    }
    // A run of one sample leaves the sums as they are: adding the empty
    // run's +0 would change none of them (none is ever -0).
    if (k > 0) {
      const f32x4 sum_c = __builtin_shufflevector(swapped_c, swapped_c, 1, 0, 3, 2);
      const f64x2 a = lanes::widen_low(sum_a) + lanes::widen_high(sum_a);
      const f64x2 c = lanes::widen_low(sum_c) + lanes::widen_high(sum_c);
      sums_.plain += lanes::widen_low(plain) + lanes::widen_high(plain);
      sums_.down += a + c;
      sums_.up += a - c;
    }
    if (k < m) take(sums_, index_ + k, x + 2 * k);
    index_ = (index_ + m) & (kLength - 1);
  }

  // The sums formed again from the window.
  void resum();

  sums sums_;
  int since_resum_ = 0;
  int index_ = 0;
};

}  // namespace dsk
