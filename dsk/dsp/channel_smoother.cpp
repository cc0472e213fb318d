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

// Products without the checks for infinities of std::complex's, in the
// loops over every symbol of the window.
std::complex<float> times(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The root of `z` with a non-negative real part, by real roots alone.
std::complex<float> root_of(std::complex<float> z) {
  const float size = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
  const float re = std::sqrt(std::max(0.0f, 0.5f * (size + z.real())));
  const float im = std::copysign(std::sqrt(std::max(0.0f, 0.5f * (size - z.real()))), z.imag());
  return {re, im};
}

bool finite(std::complex<float> z) {
  return std::isfinite(z.real()) && std::isfinite(z.imag());
}

float sign_along(std::complex<float> z, std::complex<float> reference) {
  return z.real() * reference.real() + z.imag() * reference.imag() >= 0.0f ? 1.0f : -1.0f;
}

}  // namespace

dsp_channel_smoother::dsp_channel_smoother() {
  const dsp_pulse_shares shares = dsp_pulse_decision_shares();
  overlap_ = shares.overlap;
  gain_ = shares.gain;
  reciprocals_[0] = 0.0f;
  for (std::size_t i = 1; i < reciprocals_.size(); ++i)
    reciprocals_[i] = 1.0f / static_cast<float>(i);
}

void dsp_channel_smoother::reset() {
  head_ = known_ = 0;
  history_size_ = 0;
  weight_ = phase_ = last_given_ = last_tracked_ = 0.0f;
  run_ = select_in_ = 0;
  has_last_ = false;
}

void dsp_channel_smoother::take(const symbol* ahead, int first, int count) {
  const long lowest = head_ - history_size_;
  for (int i = first; i < count; ++i) {
    const long a = head_ + i;
    entry& e = at(a);
    const float before = a > lowest ? at(a - 1).back : 0.0f;
    // A value that is not a number (the chain started again after it) is
    // no sample of the channel.
    e.full = finite(ahead[i].full) ? ahead[i].full : std::complex<float>{};
    e.turn = ahead[i].turn;
    e.back = wrap(before + e.turn);
    e.z = times(e.full, std::polar(1.0f, -e.back));
    e.square = times(e.z, e.z);
  }
  const long old_known = known_;
  known_ = head_ + count;
  // The first references whose window holds a symbol taken in, or reached
  // the end of the symbols known before.
  const long changed = std::min(head_ + first, std::min(old_known, known_) - 1);
  for (long a = std::max(head_, changed - kSquareSpan); a < known_; ++a) {
    std::complex<float> sum{};
    for (long b = std::max(lowest, a - kSquareSpan); b <= std::min(known_ - 1, a + kSquareSpan);
         ++b)
      sum += at(b).square;
    entry& e = at(a);
    std::complex<float> root = root_of(sum);
    if (a > lowest) {
      const std::complex<float> before = at(a - 1).root;
      if (root.real() * before.real() + root.imag() * before.imag() < 0.0f) root = -root;
    }
    e.root = root;
    e.decision = sign_along(e.z, root);
    e.sample = e.decision * e.z;
  }
}

std::complex<float> dsp_channel_smoother::execute(const symbol* ahead, int count) {
  count = std::min(count, kAhead);
  // The symbols the queue still holds as they were are kept as taken.
  int first = 0;
  while (first < count && head_ + first < known_ && at(head_ + first).full == ahead[first].full &&
         at(head_ + first).turn == ahead[first].turn)
    ++first;
  take(ahead, first, count);
  const long lowest = head_ - history_size_;
  const int h = history_size_;  // the symbol going out
  const int n = h + count;
  // The channel's samples in one run, parts apart (a std::complex<float>
  // goes through memory in this loop, and each sum would wait for the store
  // before it), and the mean of a window about `p` without `p`.
  float sum_re = 0.0f;
  float sum_im = 0.0f;
  sums_re_[0] = sums_im_[0] = 0.0f;
  for (int p = 0; p < n; ++p) {
    const entry& e = at(lowest + p);
    const auto i = static_cast<std::size_t>(p);
    samples_re_[i] = e.sample.real();
    samples_im_[i] = e.sample.imag();
    sum_re += samples_re_[i];
    sum_im += samples_im_[i];
    sums_re_[i + 1] = sum_re;
    sums_im_[i + 1] = sum_im;
  }
  auto estimate = [&](int p, int span) {
    const auto i = static_cast<std::size_t>(p);
    const auto lo = static_cast<std::size_t>(std::max(0, p - span));
    const auto hi = static_cast<std::size_t>(std::min(n, p + span + 1));
    const float r = reciprocals_[hi - lo - 1];
    return std::complex<float>{(sums_re_[hi] - sums_re_[lo] - samples_re_[i]) * r,
                               (sums_im_[hi] - sums_im_[lo] - samples_im_[i]) * r};
  };
  // The residual of a window's reference at `p`.
  auto residual_at = [&](int p, int span) {
    const auto i = static_cast<std::size_t>(p);
    const auto lo = static_cast<std::size_t>(std::max(0, p - span));
    const auto hi = static_cast<std::size_t>(std::min(n, p + span + 1));
    const float r = reciprocals_[hi - lo - 1];
    const float re = samples_re_[i] - (sums_re_[hi] - sums_re_[lo] - samples_re_[i]) * r;
    const float im = samples_im_[i] - (sums_im_[hi] - sums_im_[lo] - samples_im_[i]) * r;
    return re * re + im * im;
  };
  // The window is chosen again every few symbols: the residuals it is
  // chosen by change slowly, and they are most of the work.
  if (select_in_ == 0) {
    const int from = std::max(1, h - kResidualSpan);
    const int to = std::min(n, h + kResidualSpan + 1);
    best_ = best_slow_ = 0.0f;
    chosen_ = kSpans[0];
    for (int span : kSpans) {
      float residual = 0.0f;
      for (int p = from; p < to; ++p) residual += residual_at(p, span);
      if (span == kSpans[0] || residual < best_) {
        best_ = residual;
        chosen_ = span;
      }
      if (span >= kSlowSpan && (best_slow_ == 0.0f || residual < best_slow_)) best_slow_ = residual;
    }
    // The differential reference's residual over the same symbols: each
    // against the symbol before.
    differential_ = 0.0f;
    for (int p = from; p < to; ++p) {
      const auto i = static_cast<std::size_t>(p);
      const float re = samples_re_[i] - samples_re_[i - 1];
      const float im = samples_im_[i] - samples_im_[i - 1];
      differential_ += re * re + im * im;
    }
  }
  select_in_ = (select_in_ + 1) % kSelectEvery;
  const int chosen = chosen_;
  const float best = best_;
  const float best_slow = best_slow_;
  const float differential = differential_;

  // The reference in the chain's own frame at the symbol going out.
  entry& out = at(head_);
  const std::complex<float> reference =
      times(n > 1 ? estimate(h, chosen) : out.z, std::polar(1.0f, out.back));
  // The symbol itself without its neighbours, taken out by their decisions
  // scaled by the reference (which costs no noise, where the equaliser's
  // inverse filter does); the equalised symbol where the centre is not kept.
  std::complex<float> own = out.full;
  const std::complex<float> centre = ahead[0].centre;
  if (centre != std::complex<float>{} && h > 0 && n > h + 1) {
    const std::complex<float> half = std::polar(1.0f, ahead[0].turn / 2.0f);
    // The next symbol decided against the window's reference at it.
    const float next = sign_along(at(head_ + 1).z, estimate(h + 1, chosen));
    own = centre -
          overlap_ / gain_ * reference * (at(head_ - 1).decision * std::conj(half) + next * half);
  }
  const float decision = sign_along(own, reference);
  const std::complex<float> along = decision * reference;
  const float tracked =
      std::arg(along) + dsp_phase_tracker::kKeptDeviation * std::arg(own * std::conj(along));

  // Where the channel turns within a few symbols (a short window fits
  // best), the symbol before is as good a reference in the fades, where the
  // errors are, and the window's decisions are less sure.
  const float ratio = differential > 0.0f ? best / differential : 1.0f;
  run_ = ahead[0].signal > 0.0f ? std::min(run_ + 1, kSettleSymbols) : 0;
  const float target =
      best_slow > kSlowSlack * best || run_ < kSettleSymbols || ahead[0].fitted
          ? 0.0f
          : std::clamp(ahead[0].signal, 0.0f, 1.0f) *
                std::clamp((kResidualStart + kResidualSpanRatio - ratio) / kResidualSpanRatio, 0.0f,
                           1.0f);
  weight_ = std::min(target >= 0.0f ? target : 0.0f, weight_ + kWeightStep);

  out.decision = decision;
  out.sample = decision * out.z;
  ++head_;
  history_size_ = std::min(history_size_ + 1, kHistory);

  // Each phase given out is the one before it turned by the change of one
  // reference: switching from one to the other between two symbols then
  // hands the terminal exactly that reference's change, whatever the two
  // references' phases.
  // A value that is not a number goes out as it is (a phase byte of 0).
  if (!finite(ahead[0].given)) return ahead[0].given;
  const float given = std::arg(ahead[0].given);
  const bool smoothed =
      weight_ >= kTakeOver && has_last_ && std::isfinite(tracked) && std::isfinite(last_tracked_);
  const float change = smoothed ? wrap(tracked - last_tracked_) : wrap(given - last_given_);
  phase_ = wrap(phase_ + change);
  last_given_ = given;
  last_tracked_ = tracked;
  has_last_ = true;
  return std::polar(1.0f, phase_);
}

}  // namespace dsk
