// The Gardner loop and the power swing that places it at key-down.
#include "dsk/dsp/symbol_timing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsk {

namespace {
// The most one symbol's error may move the next centre, in samples: enough to
// follow any sound card's clock, small enough that one noisy symbol does no
// harm.
constexpr double kMaxStep = kSamplesPerSymbol / 8.0;
constexpr double kHalf = kSamplesPerSymbol / 2.0;

// floor(t) for a time in samples, without the library call that std::floor
// is on the baseline target.
std::int64_t whole_samples(double t) {
  const auto i = static_cast<std::int64_t>(t);
  return static_cast<double>(i) > t ? i - 1 : i;
}

// Part by part: a magnitude would cost a hypot, and none of the values
// checked can overflow one (the filter's output reaching here is within
// +-1e6, the swing's mean within 1).
template <typename T>
bool finite_parts(std::complex<T> z) {
  return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// |z| >= limit, as std::abs decides it: from the squares where they differ
// by far more than their rounding (a few parts in 10^16), from the
// magnitude itself where they do not or could underflow or overflow.
bool at_least(std::complex<double> z, double limit) {
  constexpr double kMargin = 1e-9;
  if (limit > 1e-100 && limit < 1e100) {
    const double square = std::norm(z);
    const double bound = limit * limit;
    if (square > bound * (1.0 + kMargin)) return true;
    if (square < bound * (1.0 - kMargin)) return false;
  }
  return std::abs(z) >= limit;
}
}  // namespace

const std::array<std::complex<double>, dsp_symbol_timing::kSwingPoints>
    dsp_symbol_timing::kSwingTurns = [] {
      std::array<std::complex<double>, kSwingPoints> turns;
      for (int k = 0; k < kSwingPoints; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k * kSwingSpacing) / kSamplesPerSymbol;
        turns[k] = {std::cos(angle), std::sin(angle)};
      }
      return turns;
    }();

dsp_symbol_timing::dsp_symbol_timing(double gain) : gain_(gain) {}

void dsp_symbol_timing::reset(double start) {
  history_.fill({});
  count_ = 0;
  next_ = start;
  centre_ = previous_ = {};
  centre_time_ = 0.0;
  jumped_ = false;
  settled_ = 0;
  strong_ = 0;
  swing_mean_ = {};
  since_jump_ = kSwingAgreements;
  swing_sum_ = {};
  power_sum_ = 0.0;
  swing_taken_ = 0;
  swing_ = {};
  power_ = 0.0;
  placed_ = false;
  schedule();
}

bool dsp_symbol_timing::finite() const {
  return std::isfinite(next_) && finite_parts(centre_) && finite_parts(swing_mean_) &&
         finite_parts(previous_) && finite_parts(swing_) && std::isfinite(power_) &&
         std::isfinite(power_sum_);
}

void dsp_symbol_timing::schedule() {
  const std::int64_t centre = whole_samples(next_);
  const std::int64_t mid = whole_samples(next_ - kHalf);
  wanted_ = {mid, mid + 1, centre, centre + 1};
}

lanes::f32x4 dsp_symbol_timing::at(double t) const {
  const std::int64_t i = whole_samples(t);
  const auto frac = static_cast<float>(t - static_cast<double>(i));
  // a + frac (b - a), part by part as the complex arithmetic does it.
  const lanes::f32x4 a =
      lanes::load_complex(&history_[static_cast<std::size_t>(i) & (kHistory - 1)]);
  const lanes::f32x4 b =
      lanes::load_complex(&history_[static_cast<std::size_t>(i + 1) & (kHistory - 1)]);
  return a + frac * (b - a);
}

void dsp_symbol_timing::end_swing() {
  swing_ += kSwingSmoothing * (swing_sum_ - swing_);
  power_ += kSwingSmoothing * (power_sum_ - power_);
  const double strength = strong_ > 0 ? kSwingHold : kSwingStrength;
  if (power_ > 0.0 && power_sum_ > 0.0 && at_least(swing_, strength * power_)) {
    strong_ = std::min(strong_ + 1, kSwingMean);
    swing_mean_ += (swing_sum_ / power_sum_ - swing_mean_) / static_cast<double>(strong_);
  } else {
    strong_ = 0;
    swing_mean_ = {};
    placed_ = false;
  }
  swing_sum_ = {};
  power_sum_ = 0.0;
  swing_taken_ = 0;
}

// While the swing is strong, its mean places the next centre: at once the
// first time it is far off, then by a small step a symbol.
void dsp_symbol_timing::follow_swing() {
  if (placed_ || strong_ < kSwingAgreements || !finite_parts(swing_mean_)) return;
  // The power peaks at the centres: its swing's phase is minus their time.
  const double peak = -std::arg(swing_mean_) / (2.0 * std::numbers::pi) * kSamplesPerSymbol;
  double target = peak + kSamplesPerSymbol * std::round((next_ - peak) / kSamplesPerSymbol);
  const double off = target - next_;
  since_jump_ = std::min(since_jump_ + 1, kSwingAgreements);
  if (std::abs(off) >= kSwingMinMove && since_jump_ >= kSwingAgreements) {
    // The half-way point must still lie ahead.
    while (target - kHalf < static_cast<double>(count_)) target += kSamplesPerSymbol;
    next_ = target;
    since_jump_ = 0;
  } else {
    next_ += std::clamp(off, -kSwingMaxStep, kSwingMaxStep);
    if (next_ - kHalf < static_cast<double>(count_)) next_ += kSamplesPerSymbol;
  }
  jumped_ = true;
}

void dsp_symbol_timing::align_to_swing() {
  if (strong_ < kSwingAgreements || !finite_parts(swing_mean_)) return;
  const double peak = -std::arg(swing_mean_) / (2.0 * std::numbers::pi) * kSamplesPerSymbol;
  double target = peak + kSamplesPerSymbol * std::round((next_ - peak) / kSamplesPerSymbol);
  while (target - kHalf < static_cast<double>(count_)) target += kSamplesPerSymbol;
  next_ = target;
  since_jump_ = 0;
  jumped_ = true;
  schedule();
}

void dsp_symbol_timing::place(double samples) {
  if (!std::isfinite(samples)) return;
  next_ = std::max(next_ + samples, static_cast<double>(count_) + kHalf);
  placed_ = true;
  schedule();
}

bool dsp_symbol_timing::centre_passed() {
  previous_ = centre_;
  centre_ = lanes::low_complex(at(next_));
  centre_time_ = next_;
  double step = kSamplesPerSymbol;
  if (next_ >= kHalf && !jumped_) {
    const std::complex<float> middle = lanes::low_complex(at(next_ - kHalf));
    const double power = std::norm(previous_) + std::norm(centre_);
    if (power > 0.0) {
      const double error = std::real(std::conj(middle) * (previous_ - centre_)) / power;
      const double start = 1.0 - static_cast<double>(settled_) / kSettleSymbols;
      const double gain = gain_ + (kStartGain - gain_) * std::max(0.0, start);
      if (std::isfinite(error))
        step += std::clamp(gain * error * kSamplesPerSymbol, -kMaxStep, kMaxStep);
    }
  }
  jumped_ = false;
  settled_ = std::min(settled_ + 1, kSettleSymbols);
  next_ += step;
  follow_swing();
  schedule();
  return true;
}

}  // namespace dsk
