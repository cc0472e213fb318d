// The Gardner loop.
#include "dsk/dsp/symbol_timing.h"

#include <algorithm>
#include <cmath>

namespace dsk {

namespace {
// The most one symbol's error may move the next centre, in samples: enough to
// follow any sound card's clock, small enough that one noisy symbol does no
// harm.
constexpr double kMaxStep = kSamplesPerSymbol / 8.0;
}  // namespace

dsp_symbol_timing::dsp_symbol_timing(double gain) : gain_(gain) {}

void dsp_symbol_timing::reset(double start) {
  history_.fill({});
  count_ = 0;
  next_ = start;
  centre_ = previous_ = {};
  centre_time_ = 0.0;
}

std::complex<float> dsp_symbol_timing::at(double t) const {
  const double whole = std::floor(t);
  const auto i = static_cast<std::int64_t>(whole);
  const auto frac = static_cast<float>(t - whole);
  const std::complex<float> a = history_[static_cast<std::size_t>(i) & (kHistory - 1)];
  const std::complex<float> b = history_[static_cast<std::size_t>(i + 1) & (kHistory - 1)];
  return a + frac * (b - a);
}

bool dsp_symbol_timing::execute(std::complex<float> y) {
  history_[static_cast<std::size_t>(count_) & (kHistory - 1)] = y;
  ++count_;
  // Interpolation needs the sample after the centre.
  if (static_cast<double>(count_ - 1) < std::floor(next_) + 1.0) return false;

  previous_ = centre_;
  centre_ = at(next_);
  centre_time_ = next_;
  double step = kSamplesPerSymbol;
  if (next_ >= kSamplesPerSymbol / 2.0) {
    const std::complex<float> middle = at(next_ - kSamplesPerSymbol / 2.0);
    const double power = std::norm(previous_) + std::norm(centre_);
    if (power > 0.0) {
      const double error = std::real(std::conj(middle) * (previous_ - centre_)) / power;
      step += std::clamp(gain_ * error * kSamplesPerSymbol, -kMaxStep, kMaxStep);
    }
  }
  next_ += step;
  return true;
}

}  // namespace dsk
