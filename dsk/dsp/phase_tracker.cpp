// The decision-directed loop, the overlap taken out by decisions, and the
// blend with the differential reference.
#include "dsk/dsp/phase_tracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dsk/dsp/pulse.h"

namespace dsk {

namespace {

float wrap(float a) {
  constexpr auto kPi = std::numbers::pi_v<float>;
  return a - 2.0f * kPi * std::round(a / (2.0f * kPi));
}

}  // namespace

dsp_phase_tracker::dsp_phase_tracker() {
  const auto [r0, r1] = dsp_pulse_overlap();
  const double rho = (-r0 + std::sqrt(r0 * r0 - 4.0 * r1 * r1)) / (2.0 * r1);
  overlap_ = static_cast<float>(r1 / r0);
  gain_ = static_cast<float>(1.0 + 2.0 * rho * r1 / r0);
  // The second-order loop's gains from its natural frequency.
  const float natural = 2.0f * kLoopBandwidth / (kDamping + 1.0f / (4.0f * kDamping));
  alpha_ = 2.0f * kDamping * natural;
  beta_ = natural * natural;
}

void dsp_phase_tracker::reset() {
  pending_ = {};
  has_pending_ = false;
  reference_ = {};
  turn_ = 0.0f;
  last_decision_ = 0.0f;
  acquired_ = 0;
  lock_ = 0.0f;
  lock_weight_ = 0.0f;
  agreement_ = 1.0f;
  last_tracked_ = last_differential_ = 0.0f;
}

bool dsp_phase_tracker::finite() const {
  return std::isfinite(std::abs(reference_)) && std::isfinite(turn_) && std::isfinite(lock_) &&
         std::isfinite(agreement_) && std::isfinite(std::abs(pending_.symbol)) &&
         std::isfinite(std::abs(pending_.centre));
}

std::complex<float> dsp_phase_tracker::execute(const input& in) {
  if (!has_pending_) {
    pending_ = in;
    has_pending_ = true;
    return {};
  }
  const input p = std::exchange(pending_, in);

  // A new signal: the reference starts from this symbol, the turn from the
  // equaliser's, and the symbol before is unknown.
  if (!(p.signal > 0.0f)) acquired_ = 0;
  if (acquired_ == 0) {
    reference_ = p.symbol / gain_;
    turn_ = p.turn;
    last_decision_ = 0.0f;
    lock_ = 0.0f;
  }
  const std::complex<float> ref = reference_;
  const float ref_power = std::norm(ref);

  // The next symbol's first guess, then this one without its neighbours.
  const std::complex<float> ahead = ref * std::polar(1.0f, turn_);
  const float next_decision = std::real(in.symbol * std::conj(ahead)) >= 0.0f ? 1.0f : -1.0f;
  const std::complex<float> half = std::polar(1.0f, turn_ / 2.0f);
  const std::complex<float> clean =
      p.centre - overlap_ * ref * (last_decision_ * std::conj(half) + next_decision * half);
  const float decision = std::real(clean * std::conj(ref)) >= 0.0f ? 1.0f : -1.0f;
  const std::complex<float> along = decision * clean * std::conj(ref);
  const float deviation = std::arg(along);

  // The loop: averaging while acquiring, then second order.
  std::complex<float> next_ref;
  if (acquired_ < kAcquireSymbols) {
    const float mu = std::max(alpha_, 1.0f / static_cast<float>(acquired_ + 1));
    next_ref = ref + mu * (decision * clean - ref);
    turn_ = p.turn;
  } else {
    const float error =
        ref_power > 0.0f ? std::clamp(std::imag(along) / ref_power, -1.0f, 1.0f) : 0.0f;
    next_ref = ref + alpha_ * (decision * clean - ref);
    turn_ += beta_ * error;
  }
  reference_ = next_ref * std::polar(1.0f, turn_);
  last_decision_ = decision;
  ++acquired_;

  // The reference's phase, half a cycle for a reversed symbol, and part of
  // the symbol's own deviation; blended with the differential reference by
  // the lock.
  const float tracked = std::arg(decision * ref) + kKeptDeviation * deviation;
  const float differential = std::arg(p.fallback);
  constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;
  const bool tracked_bit = std::abs(wrap(tracked - last_tracked_)) > kQuarter;
  const bool differential_bit = std::abs(wrap(differential - last_differential_)) > kQuarter;
  last_tracked_ = tracked;
  last_differential_ = differential;
  agreement_ +=
      kAgreementSmoothing * ((tracked_bit == differential_bit ? 1.0f : 0.0f) - agreement_);

  lock_ += kLockSmoothing * (std::cos(2.0f * deviation) - lock_);
  lock_weight_ = p.signal * std::clamp((lock_ - kLockStart) / kLockSpan, 0.0f, 1.0f) *
                 std::clamp((agreement_ - kAgreementStart) / kAgreementSpan, 0.0f, 1.0f);
  const float phase = differential + lock_weight_ * wrap(tracked - differential);
  return std::polar(std::abs(p.fallback) + std::abs(clean), phase);
}

}  // namespace dsk
