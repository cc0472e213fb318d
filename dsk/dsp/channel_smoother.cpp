// The two-step decisions, the window chosen by its residual, and the choice
// against what the chain gave.
#include "dsk/dsp/channel_smoother.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsk/dsp/phase_tracker.h"
#include "dsk/dsp/pulse.h"

namespace dsk {

namespace {

float wrap(float a) {
  constexpr auto kPi = std::numbers::pi_v<float>;
  return a - 2.0f * kPi * std::round(a / (2.0f * kPi));
}

float sign_along(std::complex<float> z, std::complex<float> reference) {
  return std::real(z * std::conj(reference)) >= 0.0f ? 1.0f : -1.0f;
}

}  // namespace

dsp_channel_smoother::dsp_channel_smoother() {
  const auto [r0, r1] = dsp_pulse_overlap();
  const double rho = (-r0 + std::sqrt(r0 * r0 - 4.0 * r1 * r1)) / (2.0 * r1);
  overlap_ = static_cast<float>(r1 / r0);
  gain_ = static_cast<float>(1.0 + 2.0 * rho * r1 / r0);
}

void dsp_channel_smoother::reset() {
  history_head_ = history_size_ = 0;
  weight_ = phase_ = last_given_ = last_tracked_ = 0.0f;
  square_span_ = kSquareSpan;
  has_last_ = false;
}

std::complex<float> dsp_channel_smoother::execute(const symbol* ahead, int count) {
  count = std::min(count, kAhead);
  const int h = history_size_;  // the symbol going out
  const int n = h + count;
  // Every symbol turned back to the carrier's phase at the one going out,
  // so that a carrier off the receive frequency stays put in the window.
  const std::complex<float> step = std::polar(1.0f, -ahead[0].turn);
  std::complex<float> back = 1.0f;
  for (int p = h; p < n; ++p) {
    z_[p] = ahead[p - h].full * back;
    back *= step;
  }
  back = 1.0f;
  for (int p = h - 1; p >= 0; --p) {
    back *= std::conj(step);
    const past& s = history_[(history_head_ + p) % kHistory];
    z_[p] = s.full * back;
    roots_[p] = s.root * back;
    decisions_[p] = s.decision;
  }

  // The first reference: the root of the squares' sum, its sign kept from
  // the symbol before.
  square_sums_[0] = {};
  for (int p = 0; p < n; ++p) square_sums_[p + 1] = square_sums_[p] + z_[p] * z_[p];
  for (int p = h; p < n; ++p) {
    const int lo = std::max(0, p - square_span_);
    const int hi = std::min(n, p + square_span_ + 1);
    std::complex<float> root = std::sqrt(square_sums_[hi] - square_sums_[lo]);
    if (p > 0 && std::real(root * std::conj(roots_[p - 1])) < 0.0f) root = -root;
    roots_[p] = root;
    decisions_[p] = sign_along(z_[p], root);
  }
  // The channel's samples, and the mean of a window about `p` without `p`.
  sample_sums_[0] = {};
  for (int p = 0; p < n; ++p) {
    samples_[p] = decisions_[p] * z_[p];
    sample_sums_[p + 1] = sample_sums_[p] + samples_[p];
  }
  auto estimate = [&](int p, int span) {
    const int lo = std::max(0, p - span);
    const int hi = std::min(n, p + span + 1);
    return (sample_sums_[hi] - sample_sums_[lo] - samples_[p]) / static_cast<float>(hi - lo - 1);
  };
  const int from = std::max(1, h - kResidualSpan);
  const int to = std::min(n, h + kResidualSpan + 1);
  float best = 0.0f;
  float best_slow = 0.0f;  // of the windows a slow channel allows
  int chosen = kSpans[0];
  for (int span : kSpans) {
    float residual = 0.0f;
    for (int p = from; p < to; ++p) residual += std::norm(samples_[p] - estimate(p, span));
    if (span == kSpans[0] || residual < best) {
      best = residual;
      chosen = span;
    }
    if (span >= kSlowSpan && (best_slow == 0.0f || residual < best_slow)) best_slow = residual;
  }
  // The differential reference's residual over the same symbols: each
  // against the symbol before.
  float differential = 0.0f;
  for (int p = from; p < to; ++p) differential += std::norm(samples_[p] - samples_[p - 1]);

  square_span_ = std::clamp(chosen, 1, kSquareSpan);
  const std::complex<float> reference = n > 1 ? estimate(h, chosen) : z_[h];
  // The symbol itself without its neighbours, taken out by their decisions
  // scaled by the reference (which costs no noise, where the equaliser's
  // inverse filter does); the equalised symbol where the centre is not kept.
  std::complex<float> own = z_[h];
  const std::complex<float> centre = ahead[0].centre;
  if (centre != std::complex<float>{} && h > 0 && n > h + 1) {
    const std::complex<float> half = std::polar(1.0f, ahead[0].turn / 2.0f);
    own = centre - overlap_ / gain_ * reference *
                       (decisions_[h - 1] * std::conj(half) + decisions_[h + 1] * half);
  }
  const float decision = sign_along(own, reference);
  const std::complex<float> along = decision * reference;
  const float tracked =
      std::arg(along) + dsp_phase_tracker::kKeptDeviation * std::arg(own * std::conj(along));

  // Where the channel turns within a few symbols (a short window fits
  // best), the symbol before is as good a reference in the fades, where the
  // errors are, and the window's decisions are less sure.
  const float ratio = differential > 0.0f ? best / differential : 1.0f;
  const float target =
      best_slow > kSlowSlack * best
          ? 0.0f
          : std::clamp(ahead[0].signal, 0.0f, 1.0f) *
                std::clamp((kResidualStart + kResidualSpanRatio - ratio) / kResidualSpanRatio, 0.0f,
                           1.0f);
  weight_ = std::min(target, weight_ + kWeightStep);

  past& kept = history_[(history_head_ + history_size_) % kHistory];
  if (history_size_ == kHistory) {
    history_head_ = (history_head_ + 1) % kHistory;
  } else {
    ++history_size_;
  }
  kept = {z_[h], roots_[h], decision};

  // Each phase given out is the one before it turned by the change of one
  // reference: switching from one to the other between two symbols then
  // hands the terminal exactly that reference's change, whatever the two
  // references' phases.
  const float given = std::arg(ahead[0].given);
  const float change =
      weight_ >= kTakeOver && has_last_ ? wrap(tracked - last_tracked_) : wrap(given - last_given_);
  phase_ = wrap(phase_ + change);
  last_given_ = given;
  last_tracked_ = tracked;
  has_last_ = true;
  return std::polar(std::abs(ahead[0].given) + std::abs(z_[h]), phase_);
}

}  // namespace dsk
