// The receiver's matched filter: the symbol pulse, 512 samples of a periodic
// Hann window, at the full sample rate on the complex baseband. The window is
// 1/2 - cos(2 pi m / 512)/2, so the filter is three running sums (one plain,
// two on the input turned by +-1/512 cycle a sample): a few operations a
// sample whatever its length. The sums are kept in double precision, where
// their rounding stays far below the signal after hours of audio. Taking a
// sample (update) and forming the output (output) are apart, so that a
// receiver that needs the output only at a few points of a symbol pays for
// the sums alone in between.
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
  // Takes `n` baseband samples, x[2k] + j x[2k+1], as n updates do, with
  // the sums kept in registers over the run.
  void update_run(const float* x, int n) {
    sums s = sums_;
    int index = index_;
    while (n > 0) {
      // At most to the end of the history, so that the indices run on.
      const int m = std::min(n, kLength - index);
      for (int k = 0; k < m; ++k) take(s, index + k, x + 2 * k);
      index = (index + m) & (kLength - 1);
      x += 2 * m;
      n -= m;
    }
    newest_ = (index - 1) & (kLength - 1);
    sums_ = s;
    index_ = index;
  }
  // Takes one baseband sample.
  void update(std::complex<float> x) {
    const float parts[2] = {x.real(), x.imag()};
    take(sums_, index_, parts);
    newest_ = index_;
    index_ = (index_ + 1) & (kLength - 1);
  }
  // The filter output for the sample taken last.
  std::complex<float> output() const;
  // False once a sum is no longer a number (a sample that was not one).
  bool finite() const;

 private:
  static constexpr int kLength = kPulseLength;
  static_assert((kLength & (kLength - 1)) == 0);

  // Each sample's real and imaginary parts side by side.
  std::array<float, 2 * kLength> history_{};
  // With exp(-j 2 pi i / kLength) = tr + j ti: (tr, tr) and (-ti, ti).
  struct turn {
    lanes::f64x2 real;
    lanes::f64x2 imag;
  };
  std::array<turn, kLength> turn_;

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
    const f64x2 a = d * turn_[index].real;
    const f64x2 c = __builtin_shufflevector(d, d, 1, 0) * turn_[index].imag;
    s.plain += d;
    s.down += a + c;
    s.up += a - c;
  }

  sums sums_;
  int index_ = 0;
  int newest_ = kLength - 1;
};

}  // namespace dsk
