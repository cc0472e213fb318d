// The decision-directed loop, the overlap taken out by decisions, and the
// blend with the differential reference.
#include "dsk/dsp/phase_tracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dsk/dsp/angle.h"
#include "dsk/dsp/complex_size.h"
#include "dsk/dsp/complex_times.h"
#include "dsk/dsp/pulse.h"

namespace dsk {

dsp_phase_tracker::dsp_phase_tracker() {
  const dsp_pulse_shares shares = dsp_pulse_decision_shares();
  overlap_ = shares.overlap;
  gain_ = shares.gain;
  // The second-order loop's gains from its natural frequency.
  const float natural = 2.0f * kLoopBandwidth / (kDamping + 1.0f / (4.0f * kDamping));
  alpha_ = 2.0f * kDamping * natural;
  beta_ = natural * natural;
}

// A new tracker's state, the loop's constants with it.
void dsp_phase_tracker::reset() {
  *this = dsp_phase_tracker();
}

void dsp_phase_tracker::start(const seed& s) {
  reset();
  pending_ = s.pending;
  has_pending_ = true;
  reference_ = s.reference / gain_;
  turn_ = s.turn;
  turn_square_ = std::polar(1.0f, 2.0f * s.turn);
  turn_signals_ = kAcquireSymbols;
  last_decision_ = s.decision;
  acquired_ = kAcquireSymbols;
  gap_ = 0;
  signal_ = lock_ = lock_weight_ = 1.0f;
  amplitude_ = dsp_abs(reference_);
  last_tracked_ = s.phase;
  last_equalised_ = dsp_arg(s.symbol);
  last_symbol_ = s.symbol;
}

bool dsp_phase_tracker::finite() const {
  // Part by part, not through a hypot each: nothing here comes near
  // overflowing a magnitude.
  auto finite = [](std::complex<float> z) {
    return std::isfinite(z.real()) && std::isfinite(z.imag());
  };
  return finite(reference_) && std::isfinite(turn_) && std::isfinite(lock_) &&
         std::isfinite(lean_) && std::isfinite(fading_) && std::isfinite(amplitude_) &&
         std::isfinite(agreement_) && finite(pending_.symbol) && finite(pending_.centre);
}

// The squared change of the equalised symbols, which does not depend on the
// data: its mean since key-down gives the turn while acquiring.
std::complex<float> dsp_phase_tracker::squared_change(std::complex<float> symbol) {
  const std::complex<float> change = symbol * std::conj(last_symbol_);
  last_symbol_ = symbol;
  const float change_size = dsp_abs(change);
  return change_size > 0.0f ? change * change / change_size : std::complex<float>{};
}

// A signal gone for a while and a lock lost: the next signal is a new one.
// It starts once the equaliser sees it clearly: the reference from its first
// symbol, the turn from the equaliser's, the symbol before unknown. Until
// then (false) the differential reference comes out.
bool dsp_phase_tracker::acquire(const input& p, std::complex<float> square) {
  gap_ = p.signal > 0.0f ? 0 : std::min(gap_ + 1, kGapSymbols);
  if (gap_ >= kGapSymbols && lock_ < kLockStart) acquired_ = 0;
  signal_ += kSignalSmoothing * (p.signal - signal_);
  if (acquired_ == 0) {
    if (p.signal < kStartSignal) {
      lock_weight_ = 0.0f;
      last_tracked_ = last_equalised_ = dsp_arg(p.symbol);
      return false;
    }
    reference_ = p.symbol / gain_;
    turn_ = p.turn;
    turn_square_ = {};
    turn_signals_ = 0;
    last_decision_ = 0.0f;
    lock_ = 0.0f;
    lean_ = 0.0f;
    amplitude_ = fading_ = 0.0f;
  } else if (acquired_ < kAcquireSymbols) {
    // Only symbols that show a signal go into the mean, and it gives the
    // turn only while they are at least half of those since the start: a
    // flicker of signal in a fade, taken for a new one, is followed by
    // noise whose squared changes point anywhere, and a loop started on
    // their mean held a false turn for seconds. There the equaliser's turn
    // stands.
    if (p.signal >= kStartSignal) {
      ++turn_signals_;
      turn_square_ += (square - turn_square_) / static_cast<float>(turn_signals_);
    }
    turn_ = 2 * turn_signals_ >= acquired_ ? dsp_arg(turn_square_) / 2.0f : p.turn;
  }
  return true;
}

// The next symbol's first guess, then the pending one without its
// neighbours, decided against the reference.
void dsp_phase_tracker::decide(const input& p, std::complex<float> next, decided& d) const {
  const std::complex<float> ref = reference_;
  // The next symbol's guess takes only the sign of a product: the turn a
  // symbol ahead as the half turn's square does.
  const std::complex<float> half = std::polar(1.0f, turn_ / 2.0f);
  const std::complex<float> ahead = ref * dsp_times(half, half);
  const float next_decision = std::real(next * std::conj(ahead)) >= 0.0f ? 1.0f : -1.0f;
  d.clean = p.centre - overlap_ * ref * (last_decision_ * std::conj(half) + next_decision * half);
  d.decision = std::real(d.clean * std::conj(ref)) >= 0.0f ? 1.0f : -1.0f;
  d.along = d.decision * d.clean * std::conj(ref);
  d.deviation = dsp_arg(d.along);
}

// The loop: while acquiring, the mean of the symbols since key-down for the
// reference; then second order. `n` counts this symbol since key-down.
void dsp_phase_tracker::follow(const decided& d, float n) {
  const std::complex<float> ref = reference_;
  const float ref_power = std::norm(ref);
  std::complex<float> next_ref;
  if (acquired_ < kAcquireSymbols) {
    next_ref = ref + std::max(alpha_, 1.0f / n) * (d.decision * d.clean - ref);
  } else {
    const float error =
        ref_power > 0.0f ? std::clamp(std::imag(d.along) / ref_power, -1.0f, 1.0f) : 0.0f;
    next_ref = ref + alpha_ * (d.decision * d.clean - ref);
    turn_ += beta_ * error;
  }
  reference_ = next_ref * std::polar(1.0f, turn_);
  last_decision_ = d.decision;
  ++acquired_;
}

// How often the terminal's bit decisions on the tracked phases agree with
// those on the equalised ones.
void dsp_phase_tracker::agree(float tracked, float equalised) {
  constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;
  const bool tracked_bit = std::abs(dsp_wrap(tracked - last_tracked_)) > kQuarter;
  const bool equalised_bit = std::abs(dsp_wrap(equalised - last_equalised_)) > kQuarter;
  last_tracked_ = tracked;
  last_equalised_ = equalised;
  agreement_ += kAgreementSmoothing * ((tracked_bit == equalised_bit ? 1.0f : 0.0f) - agreement_);
}

// The lock, the lean and the fading, from the symbol just decided against
// `ref`. The first symbol is its own reference and tells nothing; then the
// lock is the mean since key-down until that is longer than its smoothing.
void dsp_phase_tracker::measure(const decided& d, std::complex<float> ref, bool fresh, float n) {
  if (!fresh) {
    const float c = std::cos(2.0f * d.deviation);
    lock_ += std::max(kLockSmoothing, 1.0f / (n - 1.0f)) * (c - lock_);
    lean_ += kLeanSmoothing * (d.deviation - lean_);
  }
  const float size = std::sqrt(std::norm(ref));
  amplitude_ += std::max(kAmplitudeSmoothing, 1.0f / n) * (size - amplitude_);
  if (size > 0.0f && amplitude_ > 0.0f)
    fading_ += kFadingSmoothing * (std::abs(std::log(size / amplitude_)) - fading_);
}

// How far tracking should decide the output: every measure must allow it.
// While acquiring, the reference is still rough: the differential one
// comes out.
float dsp_phase_tracker::target_weight() const {
  if (acquired_ <= kTrustSymbols) return 0.0f;
  return std::clamp(kSignalGain * signal_, 0.0f, 1.0f) *
         std::clamp((lock_ - kLockStart) / kLockSpan, 0.0f, 1.0f) *
         std::clamp((agreement_ - kAgreementStart) / kAgreementSpan, 0.0f, 1.0f) *
         std::clamp((kLeanStart + kLeanSpan - std::abs(lean_)) / kLeanSpan, 0.0f, 1.0f) *
         std::clamp((kFadingStart + kFadingSpan - fading_) / kFadingSpan, 0.0f, 1.0f);
}

std::complex<float> dsp_phase_tracker::execute(const input& in) {
  if (!has_pending_) {
    pending_ = in;
    has_pending_ = true;
    return {};
  }
  const input p = std::exchange(pending_, in);
  const std::complex<float> square = squared_change(p.symbol);
  if (!acquire(p, square)) return p.fallback;
  const bool fresh = acquired_ == 0;
  const auto n = static_cast<float>(acquired_ + 1);
  const std::complex<float> ref = reference_;
  decided d;
  decide(p, in.symbol, d);
  follow(d, n);

  // The reference's phase, half a cycle for a reversed symbol, and part of
  // the symbol's own deviation; blended with the differential reference by
  // the lock.
  const float tracked = dsp_arg(d.decision * ref) + kKeptDeviation * d.deviation;
  const float differential = dsp_arg(p.fallback);
  agree(tracked, dsp_arg(p.symbol));
  measure(d, ref, fresh, n);
  // Tracking gives way at once where it fails, but takes over again by a
  // small step a symbol: a sudden change would move the phase given out by
  // the symbol's whole deviation at once, which the terminal would read as
  // a change of phase.
  lock_weight_ = std::min(target_weight(), lock_weight_ + kWeightStep);
  const float phase = differential + lock_weight_ * dsp_wrap(tracked - differential);
  return std::polar(dsp_abs(p.fallback) + dsp_abs(d.clean), phase);
}

}  // namespace dsk
