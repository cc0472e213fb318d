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
  plain_ = down_ = up_ = {};
  index_ = 0;
}

std::complex<float> dsp_matched_filter::execute(std::complex<float> x) {
  // The sample leaving the window had the same index modulo kLength, so it
  // leaves each turned sum with the turn it entered with.
  const std::complex<double> in(x);
  const std::complex<double> out(history_[index_]);
  const std::complex<double> t = turn_[index_];
  history_[index_] = x;
  plain_ += in - out;
  down_ += (in - out) * t;
  up_ += (in - out) * std::conj(t);
  // With n the newest index, the window weight of x[n-m] is
  // 1/2 - (exp(j2pi m/L) + exp(-j2pi m/L))/4, and exp(j2pi m/L) x[n-m] sums to
  // exp(j2pi n/L) down_.
  const std::complex<double> now = std::conj(t);  // exp(+j 2 pi n / L)
  const std::complex<double> y = 0.5 * plain_ - 0.25 * (now * down_ + std::conj(now) * up_);
  index_ = (index_ + 1) % kLength;
  return std::complex<float>(y);
}

}  // namespace dsk
