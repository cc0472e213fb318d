// The running-sum form of the matched filter.
#include "dsk/dsp/matched_filter.h"

#include <cmath>
#include <numbers>

namespace dsk {

dsp_matched_filter::dsp_matched_filter() {
  for (int i = 0; i < kLength; ++i)
    turn_[i] = std::polar(1.0, -2.0 * std::numbers::pi * i / kLength);
}

void dsp_matched_filter::reset() {
  history_.fill({});
  sums_ = {};
  index_ = 0;
  newest_ = kLength - 1;
}

std::complex<float> dsp_matched_filter::output() const {
  // With n the newest index, the window weight of x[n-m] is
  // 1/2 - (exp(j2pi m/L) + exp(-j2pi m/L))/4, and exp(j2pi m/L) x[n-m] sums to
  // exp(j2pi n/L) times the down sum.
  const double nr = turn_[newest_].real();  // exp(+j 2 pi n / L) is conj(turn)
  const double ni = -turn_[newest_].imag();
  // now * down + conj(now) * up
  const double sr = (nr * sums_.down_r - ni * sums_.down_i) + (nr * sums_.up_r + ni * sums_.up_i);
  const double si = (nr * sums_.down_i + ni * sums_.down_r) + (nr * sums_.up_i - ni * sums_.up_r);
  return {static_cast<float>(0.5 * sums_.plain_r - 0.25 * sr),
          static_cast<float>(0.5 * sums_.plain_i - 0.25 * si)};
}

bool dsp_matched_filter::finite() const {
  return std::isfinite(sums_.plain_r + sums_.plain_i + sums_.down_r + sums_.down_i + sums_.up_r +
                       sums_.up_i);
}

}  // namespace dsk
