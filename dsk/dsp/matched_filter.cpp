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
  plain_r_ = plain_i_ = down_r_ = down_i_ = up_r_ = up_i_ = 0.0;
  index_ = 0;
  newest_ = kLength - 1;
}

std::complex<float> dsp_matched_filter::output() const {
  // With n the newest index, the window weight of x[n-m] is
  // 1/2 - (exp(j2pi m/L) + exp(-j2pi m/L))/4, and exp(j2pi m/L) x[n-m] sums to
  // exp(j2pi n/L) down_.
  const double nr = turn_[newest_].real();  // exp(+j 2 pi n / L) is conj(turn)
  const double ni = -turn_[newest_].imag();
  // now * down + conj(now) * up
  const double sr = (nr * down_r_ - ni * down_i_) + (nr * up_r_ + ni * up_i_);
  const double si = (nr * down_i_ + ni * down_r_) + (nr * up_i_ - ni * up_r_);
  return {static_cast<float>(0.5 * plain_r_ - 0.25 * sr),
          static_cast<float>(0.5 * plain_i_ - 0.25 * si)};
}

bool dsp_matched_filter::finite() const {
  return std::isfinite(plain_r_ + plain_i_ + down_r_ + down_i_ + up_r_ + up_i_);
}

}  // namespace dsk
