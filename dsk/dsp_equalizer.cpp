// The equaliser's taps from the pulse's own overlap.
#include "dsk/dsp_equalizer.h"

#include <cmath>
#include <cstdlib>

#include "dsk/dsp_pulse.h"

namespace dsk {

dsp_equalizer::dsp_equalizer() {
  // The matched filter's response to a pulse at its centre and one period off.
  double r0 = 0.0;
  double r1 = 0.0;
  for (int n = -kSamplesPerSymbol; n <= kSamplesPerSymbol; ++n) {
    r0 += dsp_pulse(n) * dsp_pulse(n);
    if (n >= 0) r1 += dsp_pulse(n) * dsp_pulse(n - kSamplesPerSymbol);
  }
  const double rho = (-r0 + std::sqrt(r0 * r0 - 4.0 * r1 * r1)) / (2.0 * r1);
  for (int k = -kDelay; k <= kDelay; ++k)
    taps_[k + kDelay] = static_cast<float>(std::pow(rho, std::abs(k)));
}

void dsp_equalizer::reset() {
  window_.fill({});
}

std::complex<float> dsp_equalizer::execute(std::complex<float> centre) {
  for (int i = 0; i + 1 < kTaps; ++i) window_[i] = window_[i + 1];
  window_[kTaps - 1] = centre;
  std::complex<float> sum{};
  for (int i = 0; i < kTaps; ++i) sum += taps_[i] * window_[i];
  return sum;
}

}  // namespace dsk
