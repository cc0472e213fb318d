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
    double plain_r = plain_r_;
    double plain_i = plain_i_;
    double down_r = down_r_;
    double down_i = down_i_;
    double up_r = up_r_;
    double up_i = up_i_;
    int index = index_;
    for (int k = 0; k < n; ++k) {
      const std::complex<float> x = in[k] * mixer.execute_down();
      const double dr = static_cast<double>(x.real()) - history_[index].real();
      const double di = static_cast<double>(x.imag()) - history_[index].imag();
      const double tr = turn_[index].real();
      const double ti = turn_[index].imag();
      history_[index] = x;
      plain_r += dr;
      plain_i += di;
      const double rr = dr * tr;
      const double ii = di * ti;
      const double ri = dr * ti;
      const double ir = di * tr;
      down_r += rr - ii;
      down_i += ri + ir;
      up_r += rr + ii;
      up_i += ir - ri;
      index = (index + 1) & (kLength - 1);
    }
    newest_ = (index - 1) & (kLength - 1);
    plain_r_ = plain_r;
    plain_i_ = plain_i;
    down_r_ = down_r;
    down_i_ = down_i;
    up_r_ = up_r;
    up_i_ = up_i;
    index_ = index;
  }
  // Takes one baseband sample.
  void update(std::complex<float> x) {
    // The sample leaving the window had the same index modulo kLength, so it
    // leaves each turned sum with the turn it entered with.
    const double dr = static_cast<double>(x.real()) - history_[index_].real();
    const double di = static_cast<double>(x.imag()) - history_[index_].imag();
    const double tr = turn_[index_].real();
    const double ti = turn_[index_].imag();
    history_[index_] = x;
    plain_r_ += dr;
    plain_i_ += di;
    // (dr + j di)(tr + j ti) and (dr + j di)(tr - j ti).
    const double rr = dr * tr;
    const double ii = di * ti;
    const double ri = dr * ti;
    const double ir = di * tr;
    down_r_ += rr - ii;
    down_i_ += ri + ir;
    up_r_ += rr + ii;
    up_i_ += ir - ri;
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

  double plain_r_ = 0.0;
  double plain_i_ = 0.0;
  double down_r_ = 0.0;  // sum of x[i] exp(-j 2 pi i / kLength)
  double down_i_ = 0.0;
  double up_r_ = 0.0;  // sum of x[i] exp(+j 2 pi i / kLength)
  double up_i_ = 0.0;
  int index_ = 0;
  int newest_ = kLength - 1;
};

}  // namespace dsk
