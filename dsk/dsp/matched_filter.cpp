// The running-sum form of the matched filter.
#include "dsk/dsp/matched_filter.h"

#include <cmath>
#include <numbers>

namespace dsk {

dsp_matched_filter::dsp_matched_filter() {
  for (int i = 0; i < kLength; ++i) {
    const std::complex<double> t = std::polar(1.0, -2.0 * std::numbers::pi * i / kLength);
    turn_[i].real = lanes::f64x2{t.real(), t.real()};
    turn_[i].imag = lanes::f64x2{-t.imag(), t.imag()};
  }
}

void dsp_matched_filter::reset() {
  history_.fill(0.0f);
  sums_ = {};
  index_ = 0;
  newest_ = kLength - 1;
}

std::complex<float> dsp_matched_filter::output() const {
  // With n the newest index, the window weight of x[n-m] is
  // 1/2 - (exp(j2pi m/L) + exp(-j2pi m/L))/4, and exp(j2pi m/L) x[n-m] sums to
  // exp(j2pi n/L) times the down sum.
  const double nr = turn_[newest_].real[0];  // exp(+j 2 pi n / L) is conj(turn)
  const double ni = -turn_[newest_].imag[1];
  const sums& s = sums_;
  // now * down + conj(now) * up
  const double sr = (nr * s.down[0] - ni * s.down[1]) + (nr * s.up[0] + ni * s.up[1]);
  const double si = (nr * s.down[1] + ni * s.down[0]) + (nr * s.up[1] - ni * s.up[0]);
  return {static_cast<float>(0.5 * s.plain[0] - 0.25 * sr),
          static_cast<float>(0.5 * s.plain[1] - 0.25 * si)};
}

bool dsp_matched_filter::finite() const {
  const sums& s = sums_;
  return std::isfinite(s.plain[0] + s.plain[1] + s.down[0] + s.down[1] + s.up[0] + s.up[1]);
}

}  // namespace dsk
