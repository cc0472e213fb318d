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

#include <array>
#include <complex>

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
  // Takes `n` samples of `in` mixed down by `mixer`, as n updates do, with
  // the sums kept in registers over the run.
  template <typename Mixer>
  void update_run(const float* in, int n, Mixer& mixer) {
    if (n <= 0) return;
    sums s = sums_;
    int index = index_;
    for (int k = 0; k < n; ++k) {
      take(s, index, in[k] * mixer.execute_down());
      index = (index + 1) & (kLength - 1);
    }
    newest_ = (index - 1) & (kLength - 1);
    sums_ = s;
    index_ = index;
  }
  // Takes one baseband sample.
  void update(std::complex<float> x) {
    take(sums_, index_, x);
    newest_ = index_;
    index_ = (index_ + 1) & (kLength - 1);
  }
  // The filter output for the sample taken last.
  std::complex<float> output() const;
  // False once a sum is no longer a number (a sample that was not one).
  bool finite() const;

 private:
  static constexpr int kLength = kPulseLength;

  std::array<std::complex<float>, kLength> history_{};
  // exp(-j 2 pi i / kLength) for i = 0 .. kLength-1.
  std::array<std::complex<double>, kLength> turn_;
  static_assert((kLength & (kLength - 1)) == 0);

  struct sums {
    double plain_r = 0.0;
    double plain_i = 0.0;
    double down_r = 0.0;  // sum of x[i] exp(-j 2 pi i / kLength)
    double down_i = 0.0;
    double up_r = 0.0;  // sum of x[i] exp(+j 2 pi i / kLength)
    double up_i = 0.0;
  };

  // Takes sample `x` at `index` into `s`. The sample leaving the window had
  // the same index modulo kLength, so it leaves each turned sum with the
  // turn it entered with.
  void take(sums& s, int index, std::complex<float> x) {
    const double dr = static_cast<double>(x.real()) - history_[index].real();
    const double di = static_cast<double>(x.imag()) - history_[index].imag();
    const double tr = turn_[index].real();
    const double ti = turn_[index].imag();
    history_[index] = x;
    s.plain_r += dr;
    s.plain_i += di;
    // (dr + j di)(tr + j ti) and (dr + j di)(tr - j ti).
    const double rr = dr * tr;
    const double ii = di * ti;
    const double ri = dr * ti;
    const double ir = di * tr;
    s.down_r += rr - ii;
    s.down_i += ri + ir;
    s.up_r += rr + ii;
    s.up_i += ir - ri;
  }

  sums sums_;
  int index_ = 0;
  int newest_ = kLength - 1;
};

}  // namespace dsk
