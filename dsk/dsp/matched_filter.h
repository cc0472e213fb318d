// The receiver's matched filter: the symbol pulse, 512 samples of a periodic
// Hann window, at the full sample rate on the complex baseband. The window is
// 1/2 - cos(2 pi m / 512)/2, so the filter is three running sums (one plain,
// two on the input turned by +-1/512 cycle a sample): a few operations a
// sample whatever its length. The sums are kept in double precision, where
// their rounding stays far below the signal after hours of audio.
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
  std::complex<float> execute(std::complex<float> x);

 private:
  static constexpr int kLength = kPulseLength;

  std::array<std::complex<float>, kLength> history_{};
  // exp(-j 2 pi i / kLength) for i = 0 .. kLength-1.
  std::array<std::complex<double>, kLength> turn_;
  std::complex<double> plain_{};
  std::complex<double> down_{};  // sum of x[i] exp(-j 2 pi i / kLength)
  std::complex<double> up_{};    // sum of x[i] exp(+j 2 pi i / kLength)
  int index_ = 0;
};

}  // namespace dsk
