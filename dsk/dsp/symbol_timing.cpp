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

// The swing points' turns exp(-j 2 pi n / T), n the point's sample within a
// symbol: a table, since a swing point costs a sine and a cosine otherwise.
struct swing_turns {
  static constexpr int kSpacing = kSamplesPerSymbol / dsp_symbol_timing::kSwingPoints;
  std::array<double, dsp_symbol_timing::kSwingPoints> cos{};
  std::array<double, dsp_symbol_timing::kSwingPoints> sin{};
  swing_turns() {
    for (int k = 0; k < dsp_symbol_timing::kSwingPoints; ++k) {
      const double angle =
          -2.0 * std::numbers::pi * static_cast<double>(k * kSpacing) / kSamplesPerSymbol;
      cos[k] = std::cos(angle);
      sin[k] = std::sin(angle);
    }
  }
};
const swing_turns kSwingTurns;
}  // namespace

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
  placed_ = false;
  swing_sum_ = {};
  power_sum_ = 0.0;
  swing_taken_ = 0;
  swing_ = {};
  power_ = 0.0;
  schedule();
}

bool dsp_symbol_timing::finite() const {
  return std::isfinite(next_) && std::isfinite(std::abs(centre_)) &&
         std::isfinite(std::abs(swing_mean_)) && std::isfinite(std::abs(previous_)) &&
         std::isfinite(std::abs(swing_)) && std::isfinite(power_) && std::isfinite(power_sum_);
}

void dsp_symbol_timing::schedule() {
  const auto centre = static_cast<std::int64_t>(std::floor(next_));
  const auto mid = static_cast<std::int64_t>(std::floor(next_ - kHalf));
  wanted_ = {centre, centre + 1, mid, mid + 1};
}

std::complex<float> dsp_symbol_timing::at(double t) const {
  const double whole = std::floor(t);
  const auto i = static_cast<std::int64_t>(whole);
  const auto frac = static_cast<float>(t - whole);
  const std::complex<float> a = history_[static_cast<std::size_t>(i) & (kHistory - 1)];
  const std::complex<float> b = history_[static_cast<std::size_t>(i + 1) & (kHistory - 1)];
  return a + frac * (b - a);
}

void dsp_symbol_timing::take_swing(std::complex<float> y) {
  const double power = std::norm(y);
  const auto k = static_cast<std::size_t>(count_ % kSamplesPerSymbol) / kSwingSpacing;
  swing_sum_ += std::complex<double>(power * kSwingTurns.cos[k], power * kSwingTurns.sin[k]);
  power_sum_ += power;
  if (++swing_taken_ < kSwingPoints) return;
  swing_ += kSwingSmoothing * (swing_sum_ - swing_);
  power_ += kSwingSmoothing * (power_sum_ - power_);
  const double strength = strong_ > 0 ? kSwingHold : kSwingStrength;
  if (power_ > 0.0 && power_sum_ > 0.0 && std::abs(swing_) >= strength * power_) {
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
  if (placed_ || strong_ < kSwingAgreements || !std::isfinite(std::abs(swing_mean_))) return;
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
  if (strong_ < kSwingAgreements || !std::isfinite(std::abs(swing_mean_))) return;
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

bool dsp_symbol_timing::execute(std::complex<float> y) {
  history_[static_cast<std::size_t>(count_) & (kHistory - 1)] = y;
  if (swing_point()) take_swing(y);
  ++count_;
  // Interpolation needs the sample after the centre.
  if (static_cast<double>(count_ - 1) < std::floor(next_) + 1.0) return false;

  previous_ = centre_;
  centre_ = at(next_);
  centre_time_ = next_;
  double step = kSamplesPerSymbol;
  if (next_ >= kHalf && !jumped_) {
    const std::complex<float> middle = at(next_ - kHalf);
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
