// The symbol pulse of the modem. Every symbol is a raised-cosine pulse two
// symbol periods long, centred on the symbol; neighbouring pulses overlap by
// one period. So a steady symbol keeps the carrier at full strength, a phase
// reversal makes the amplitude go as a cosine through zero half-way between
// the two symbol centres, and keying up or down is a raised-cosine edge of one
// period. The receiver's matched filter is this pulse.
#pragma once

#include <cmath>
#include <numbers>

#include "dsk/dsp/signal_format.h"

namespace dsk {

constexpr int kPulseLength = 2 * kSamplesPerSymbol;

// The pulse at `n` samples from its centre, |n| <= kSamplesPerSymbol.
inline double dsp_pulse(int n) {
  return 0.5 * (1.0 + std::cos(std::numbers::pi * n / kSamplesPerSymbol));
}

// The matched filter's response to a pulse at its centre (r0) and one period
// off (r1): each centre holds r1/r0 (a sixth) of each neighbour.
struct dsp_pulse_response {
  double r0 = 0.0;
  double r1 = 0.0;
};
// Summed once: every tracker and equaliser takes it when it starts, and a
// receiver starts its tracker again at each preamble.
inline const dsp_pulse_response& dsp_pulse_overlap() {
  static const dsp_pulse_response overlap = [] {
    dsp_pulse_response r;
    for (int n = -kSamplesPerSymbol; n <= kSamplesPerSymbol; ++n) {
      r.r0 += dsp_pulse(n) * dsp_pulse(n);
      if (n >= 0) r.r1 += dsp_pulse(n) * dsp_pulse(n - kSamplesPerSymbol);
    }
    return r;
  }();
  return overlap;
}

// The inverse of the overlap, r1 z^-1 + r0 + r1 z, is rho^|k| with rho the
// root of r1 rho^2 + r0 rho + r1 = 0 inside the unit circle (about -0.17).
inline double dsp_pulse_inverse_root() {
  const auto [r0, r1] = dsp_pulse_overlap();
  return (-r0 + std::sqrt(r0 * r0 - 4.0 * r1 * r1)) / (2.0 * r1);
}

// A neighbour's share of a matched filter centre, and the equaliser's gain
// on a symbol against the centre's: what a block that takes the neighbours
// out by their decisions needs to know of the pulse.
struct dsp_pulse_shares {
  float overlap = 0.0f;
  float gain = 0.0f;
};
inline dsp_pulse_shares dsp_pulse_decision_shares() {
  const auto [r0, r1] = dsp_pulse_overlap();
  const double rho = dsp_pulse_inverse_root();
  return {static_cast<float>(r1 / r0), static_cast<float>(1.0 + 2.0 * rho * r1 / r0)};
}

}  // namespace dsk
