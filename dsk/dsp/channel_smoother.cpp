// The bank of Kalman filters over the waiting symbols, the backward pass,
// and the blend with what the chain gives.
#include "dsk/dsp/channel_smoother.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsk/dsp/angle.h"
#include "dsk/dsp/complex_size.h"
#include "dsk/dsp/complex_times.h"
#include "dsk/dsp/phase_tracker.h"
#include "dsk/dsp/pulse.h"

namespace dsk {

namespace {

// The change of the gain per symbol decays by this much a symbol in a
// filter of rate `w`, so that it stays within what the fading gives.
double rate_decay(double w) {
  return 1.0 - w;
}

}  // namespace

dsp_channel_smoother::dsp_channel_smoother() {
  const auto [r0, r1] = dsp_pulse_overlap();
  const double rho = dsp_pulse_inverse_root();
  overlap_ = r1 / r0;
  gain_ = 1.0 + 2.0 * rho * r1 / r0;
}

void dsp_channel_smoother::reset() {
  *this = dsp_channel_smoother();
}

// The first window: the noise and the power from its symbols, each filter
// knowing nothing of the gain.
void dsp_channel_smoother::start(const symbol* window, int n) {
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += std::norm(window[k].value) / (gain_ * gain_);
  const double mean = std::max(sum / n, std::numeric_limits<double>::min());
  power_ = mean;
  noise_ = mean / 2.0;
  start_models();
}

void dsp_channel_smoother::start_models() {
  for (int m = 0; m < kModels; ++m)
    models_[m] = {.now = {.x = {}, .p = {power_, 0.0, power_ * kRates[m] * kRates[m]}},
                  .decision = 0.0,
                  .likelihood = 0.0,
                  .window = 0.0};
  cached_ = 0;
  alone_ = -1;
}

dsp_channel_smoother::state dsp_channel_smoother::predict(int m, const state& before,
                                                          std::complex<double> turn) const {
  const double w = kRates[m];
  const double a = rate_decay(w);
  const double signal = std::max(power_ - noise_, 0.05 * noise_);
  const double q0 = kGainNoise * w * w * signal;
  const double q1 = 2.0 * w * w * w * signal;
  state pr;
  pr.x[0] = dsp_times(turn, before.x[0] + before.x[1]);
  pr.x[1] = dsp_times(turn, a * before.x[1]);
  const auto& p = before.p;
  pr.p = {p[0] + 2.0 * p[1] + p[2] + q0, a * (p[1] + p[2]), a * a * p[2] + q1};
  return pr;
}

std::complex<double> dsp_channel_smoother::update(const state& pr, std::complex<double> seen,
                                                  double noise, state& f) {
  std::complex<double> e = seen - pr.x[0];
  const double total = pr.p[0] + noise;
  // A symbol far off what the filter expects (a click, a burst of
  // interference) moves it no more than one at the bound would.
  const double size = std::norm(e);
  const double bound = kOutlier * kOutlier * total;
  if (size > bound) e *= std::sqrt(bound / size);
  const double k0 = pr.p[0] / total;
  const double k1 = pr.p[1] / total;
  f.x = {pr.x[0] + k0 * e, pr.x[1] + k1 * e};
  f.p = {pr.p[0] - k0 * pr.p[0], pr.p[1] - k0 * pr.p[1], pr.p[2] - k1 * pr.p[1]};
  return e;
}

void dsp_channel_smoother::forward(int m, const state& before, double before_decision,
                                   const symbol& s, const symbol* next, std::complex<double> half,
                                   step& out) const {
  const std::complex<double> turn = dsp_times(half, half);
  out.rotation = turn;
  out.had_next = next != nullptr;
  out.back_known = false;
  state& pr = out.predicted;
  pr = predict(m, before, turn);
  // The neighbours out by their decisions, scaled by the predicted gain,
  // where both are known; else the equaliser's symbol.
  const std::complex<double> h = pr.x[0];
  if (s.centred && next != nullptr && before_decision != 0.0) {
    const std::complex<double> ahead = dsp_times(h, turn);
    const double next_decision =
        std::real(dsp_times(std::complex<double>(next->value), std::conj(ahead))) >= 0.0 ? 1.0
                                                                                         : -1.0;
    out.clean = std::complex<double>(s.centre) -
                dsp_times(overlap_ * h, before_decision * std::conj(half) + next_decision * half);
  } else {
    out.clean = std::complex<double>(s.value) / gain_;
  }
  const std::complex<double> y = out.clean;
  out.decision = std::real(dsp_times(y, std::conj(h))) >= 0.0 ? 1.0 : -1.0;
  const std::complex<double> e = update(pr, out.decision * y, noise_, out.filtered);
  const double total = pr.p[0] + noise_;
  out.innovation = std::norm(e);
  out.likelihood = -std::norm(e) / total - std::log(total);
}

dsp_channel_smoother::state dsp_channel_smoother::smooth(std::array<step, kWindow>& steps, int m,
                                                         int n, std::complex<double>& turns,
                                                         std::complex<double>& second,
                                                         state* each) {
  const double a = rate_decay(kRates[m]);
  auto at = [&](int k) -> step& { return steps[(base_ + k) & (kWindow - 1)]; };
  state s = at(n - 1).filtered;
  if (each != nullptr) each[n - 1] = s;
  turns = {};
  second = n > 1 ? s.x[0] : std::complex<double>{};
  for (int k = n - 2; k >= 0; --k) {
    step& here = at(k);
    const state& f = here.filtered;
    const state& pr = at(k + 1).predicted;
    if (!here.back_known) {
      const double det = pr.p[0] * pr.p[2] - pr.p[1] * pr.p[1];
      if (det > 0.0) {
        // C = P_f A^T P_p^-1, A = [1 1; 0 a].
        const double b00 = f.p[0] + f.p[1], b01 = a * f.p[1];
        const double b10 = f.p[1] + f.p[2], b11 = a * f.p[2];
        const double inverse = 1.0 / det;
        here.back = {
            (b00 * pr.p[2] - b01 * pr.p[1]) * inverse, (b01 * pr.p[0] - b00 * pr.p[1]) * inverse,
            (b10 * pr.p[2] - b11 * pr.p[1]) * inverse, (b11 * pr.p[0] - b10 * pr.p[1]) * inverse};
      }
      here.back_none = !(det > 0.0);
      here.back_known = true;
    }
    if (here.back_none) {
      s = f;
      if (each != nullptr) each[k] = s;
      continue;
    }
    const auto [c00, c01, c10, c11] = here.back;
    const std::complex<double> back = std::conj(at(k + 1).rotation);
    const std::complex<double> d0 = dsp_times(back, s.x[0] - pr.x[0]);
    const std::complex<double> d1 = dsp_times(back, s.x[1] - pr.x[1]);
    const double e00 = s.p[0] - pr.p[0], e01 = s.p[1] - pr.p[1], e11 = s.p[2] - pr.p[2];
    // C E C^T for the symmetric E.
    const double g00 = c00 * e00 + c01 * e01, g01 = c00 * e01 + c01 * e11;
    const double g10 = c10 * e00 + c11 * e01, g11 = c10 * e01 + c11 * e11;
    state next;
    next.x = {f.x[0] + c00 * d0 + c01 * d1, f.x[1] + c10 * d0 + c11 * d1};
    next.p = {f.p[0] + g00 * c00 + g01 * c01, f.p[1] + g00 * c10 + g01 * c11,
              f.p[2] + g10 * c10 + g11 * c11};
    turns += dsp_times(s.x[0], std::conj(next.x[0]));
    if (k == 1) second = next.x[0];
    s = next;
    if (each != nullptr) each[k] = s;
  }
  return s;
}

dsp_channel_smoother::left_out dsp_channel_smoother::without(const state& both,
                                                             std::complex<double> value,
                                                             double noise) const {
  const double information = 1.0 / both.p[0] - 1.0 / noise;
  if (!(information > 0.0)) return {both.x[0], noise_};
  const double variance = 1.0 / information;
  return {variance * (both.x[0] / both.p[0] - value / noise), variance};
}

dsp_channel_smoother::observation dsp_channel_smoother::refit(int m, int n, const symbol* window) {
  // Each symbol decided against the gain the others give it: the first
  // pass's smoothed gain without the symbol's own observation.
  std::array<std::complex<double>, kWindow> others{};
  std::array<double, kWindow> spread{};
  std::array<double, kWindow> decided{};
  for (int k = 0; k < n; ++k) {
    const step& was = steps_[m][(base_ + k) & (kWindow - 1)];
    const left_out o = without(smoothed_[k], was.decision * was.clean, noise_);
    others[k] = o.gain;
    spread[k] = o.variance;
    decided[k] = std::real(dsp_times(was.clean, std::conj(others[k]))) >= 0.0 ? 1.0 : -1.0;
  }
  state before = models_[m].now;
  observation first{};
  for (int k = 0; k < n; ++k) {
    const int slot = (base_ + k) & (kWindow - 1);
    const step& was = steps_[m][slot];
    step& out = again_[slot];
    // The neighbours out again by those decisions, scaled by the smoothed
    // gain.
    std::complex<double> y = was.clean;
    const double before_decision = k > 0 ? decided[k - 1] : models_[m].decision;
    if (window[k].centred && k + 1 < n && before_decision != 0.0) {
      const std::complex<double> half = rotations_[slot];
      y = std::complex<double>(window[k].centre) -
          dsp_times(overlap_ * smoothed_[k].x[0],
                    before_decision * std::conj(half) + decided[k + 1] * half);
    }
    // The symbol's expected value given the others' gain, and the spread
    // of that observation about the gain: an unsure one moves it little.
    const double llr = 4.0 * std::real(dsp_times(y, std::conj(others[k]))) / (noise_ + spread[k]);
    const double sure = std::tanh(llr / 2.0);
    out.clean = y;
    out.decision = llr >= 0.0 ? 1.0 : -1.0;
    out.rotation = was.rotation;
    out.had_next = was.had_next;
    out.back_known = false;
    const std::complex<double> seen = sure * y;
    const double noise = noise_ + std::norm(y) * (1.0 - sure * sure);
    // The symbol given out leaves the estimate as a hard decision, its
    // noise raised by how unsure it is (taken out as the soft observation
    // it was, the terminal missed more transmissions on a fading path).
    if (k == 0)
      first = {
          .value = out.decision * y, .noise = noise_ / std::max(std::abs(sure), 1e-3), .clean = y};
    out.predicted = predict(m, before, was.rotation);
    update(out.predicted, seen, noise, out.filtered);
    before = out.filtered;
  }
  return first;
}

std::complex<float> dsp_channel_smoother::execute(const symbol* window, int n,
                                                  std::complex<float> given) {
  n = std::min(n, kWindow);
  if (n <= 0) return given;
  if (count_ == 0) start(window, n);
  float signal = 0.0f;
  for (int k = 0; k < n; ++k) signal += window[k].signal;
  signal /= static_cast<float>(n);
  const double keep = std::max(kPowerSmoothing, 1.0 / static_cast<double>(count_ + 1));

  // Noise alone in the window: the gate stays shut whatever the filters
  // would say (the average is below kSignalStart), so only the noise and
  // the power are followed, from the symbol given out (its neighbours'
  // overlap not taken out: against noise alone there is nothing to take
  // out).
  if (count_ > 0 && (asleep_ ? signal < kWakeSignal : signal < kSleepSignal)) {
    asleep_ = true;
    const double power = std::norm(window[0].value) / (gain_ * gain_);
    const double seen = window[0].centred ? std::norm(window[0].centre) : power;
    const double rate = std::max(kNoiseSmoothing, 1.0 / static_cast<double>(count_ + 1));
    noise_ += rate * (std::max(kAsleepNoise * seen, 0.05 * noise_) - noise_);
    power_ += keep * (power - power_);
    ++count_;
    if (!std::isfinite(noise_ + power_)) reset();
    weight_ = 0.0f;
    last_reference_ = {};
    return given;
  }
  double window_power = 0.0;
  double least = std::numeric_limits<double>::infinity();
  for (int k = 0; k < n; ++k) {
    const double power = std::norm(window[k].value) / (gain_ * gain_);
    window_power += power;
    least = std::min(least, power);
  }
  window_power /= n;
  // A signal coming up out of noise sets the filters' pace at once (else
  // they, tuned to noise, would follow it far too slowly and bound its
  // innovations as clicks); a fade lowers it only slowly.
  power_ = window_power > power_ ? window_power : power_ + keep * (window_power - power_);
  if (asleep_) {
    asleep_ = false;
    start_models();
  }

  // The filters' steps from the window before still hold as far as its
  // symbols are the same (a preamble measured again changes them), except
  // one computed before the symbol after it was known, or the one before a
  // changed symbol.
  // The filters take a symbol once the one after it is known (its
  // neighbours come out by their decisions), the last of a run without.
  const int filtered = n > 1 ? n - 1 : 1;
  int valid = std::min(cached_, filtered);
  for (int k = 0; k < valid; ++k) {
    const symbol& a = seen_[(base_ + k) & (kWindow - 1)];
    const symbol& b = window[k];
    if (a.value != b.value || a.centre != b.centre || a.centred != b.centred || a.turn != b.turn) {
      valid = std::max(k - 1, 0);
      break;
    }
  }
  // Only the filter that runs alone on a strong steady signal (see below)
  // has steps for the window.
  const int alone = alone_;
  const int lead = alone >= 0 ? alone : 0;
  if (valid > 0 && valid < n && !steps_[lead][(base_ + valid - 1) & (kWindow - 1)].had_next)
    --valid;
  const int kept = cached_;
  for (int k = valid; k < filtered; ++k) {
    const int slot = (base_ + k) & (kWindow - 1);
    // A step computed again for a symbol whose turn is the same keeps its
    // rotation.
    if (k >= kept || seen_[slot].turn != window[k].turn)
      rotations_[slot] = std::polar(1.0, static_cast<double>(window[k].turn) / 2.0);
    seen_[slot] = window[k];
  }
  cached_ = filtered;

  // Filter `m`'s steps from symbol `from` on, and its score.
  auto run = [&](int m, int from) {
    auto& steps = steps_[m];
    model& filter = models_[m];
    // The innovations' likelihood over the window, kept as a running sum:
    // the steps computed again leave it first.
    if (from == 0) {
      filter.window = 0.0;
    } else {
      for (int k = from; k < kept; ++k)
        filter.window -= steps[(base_ + k) & (kWindow - 1)].likelihood;
    }
    for (int k = from; k < filtered; ++k) {
      const symbol* next = k + 1 < n ? &window[k + 1] : nullptr;
      step& out = steps[(base_ + k) & (kWindow - 1)];
      if (k == 0) {
        forward(m, filter.now, filter.decision, window[0], next, rotations_[base_], out);
      } else {
        step& before = steps[(base_ + k - 1) & (kWindow - 1)];
        forward(m, before.filtered, before.decision, window[k], next,
                rotations_[(base_ + k) & (kWindow - 1)], out);
        before.back_known = false;
      }
      filter.window += out.likelihood;
    }
    return filter.likelihood + filter.window;
  };
  int best = 0;
  double best_score = -std::numeric_limits<double>::infinity();
  auto pick = [&](int m, double score) {
    if (score > best_score) {
      best_score = score;
      best = m;
    }
  };
  if (alone >= 0) {
    pick(alone, run(alone, valid));
  } else {
    for (int m = 0; m < kModels; ++m) pick(m, run(m, valid));
  }
  step first = steps_[best][base_];
  const double rate = std::max(kNoiseSmoothing, 1.0 / static_cast<double>(count_ + 1));
  noise_ += rate * (std::max(first.innovation - first.predicted.p[0], 0.05 * noise_) - noise_);
  ++count_;
  // A slowly fading signal so strong over the whole window that the symbol
  // before is as good a reference: the chain's output comes out, and the
  // chosen filter runs alone until the window holds a weaker symbol (some
  // twenty symbols before it is given out); then the others start again
  // from its gain over the whole window.
  bool plain = kRates[best] <= kPlainRate && least > kPlainSnr * noise_;
  bool asleep = alone >= 0;
  if (asleep && !plain) {
    asleep = false;
    alone_ = -1;
    for (int m = 0; m < kModels; ++m) {
      if (m == alone) continue;
      models_[m].now.x = models_[alone].now.x;
      models_[m].decision = models_[alone].decision;
      models_[m].likelihood = models_[alone].likelihood;
      pick(m, run(m, 0));
    }
    first = steps_[best][base_];
    plain = kRates[best] <= kPlainRate && least > kPlainSnr * noise_;
  } else if (!asleep && plain) {
    alone_ = best;
  }
  const auto snr = static_cast<float>((window_power - noise_) / noise_);
  // The part of the reference's weight that the backward pass does not
  // decide: where it is nought (noise alone, a run of reversals, a signal
  // too weak for either reference, or a plain one) the chain's output comes
  // out, so the pass is not made.
  const float open = (window[0].preamble || plain ? 0.0f : 1.0f) *
                     std::clamp((signal - kSignalStart) / kSignalSpan, 0.0f, 1.0f) *
                     std::clamp((snr - kSnrStart) / kSnrSpan, 0.0f, 1.0f);
  std::complex<double> turns;
  std::complex<double> second;
  state chosen =
      open > 0.0f ? smooth(steps_[best], best, filtered, turns, second, smoothed_.data()) : state{};
  // Where the window holds a fade and the reference already decides the
  // output in full, its symbols decided again against that estimate and
  // the chosen filter run over them once more: the first pass's decisions
  // against its forward predictions are what go wrong in a fade, and the
  // estimate made from them with them. (Run too while the reference is
  // still taking over, in noise or as a signal comes up, it showed a little
  // more noise as text and lost a short transmission more.)
  observation own{.value = first.decision * first.clean, .noise = noise_, .clean = first.clean};
  if (open > 0.0f && weight_ >= 1.0f && least < kFadeSnr * noise_) {
    own = refit(best, filtered, window);
    chosen = smooth(again_, best, filtered, turns, second, nullptr);
  }
  for (int m = 0; m < kModels; ++m) {
    if (asleep && m != alone) continue;
    const step& leaving = steps_[m][base_];
    model& filter = models_[m];
    filter.likelihood = (1.0 - kLikelihoodMemory) * filter.likelihood + leaving.likelihood;
    filter.window -= leaving.likelihood;
    filter.now = leaving.filtered;
    filter.decision = leaving.decision;
  }
  base_ = (base_ + 1) & (kWindow - 1);
  --cached_;
  if (!(open > 0.0f)) {
    if (!std::isfinite(noise_ + power_)) reset();
    // With the weight at nought the reference given out keeps to the
    // reference's own phase: the next that is made starts from there.
    weight_ = 0.0f;
    last_reference_ = {};
    return given;
  }

  // The estimate without the symbol's own observation, and the symbol
  // decided again against it.
  const std::complex<double> y = own.clean;
  const auto [gain, variance] = without(chosen, own.value, own.noise);
  const double decision = std::real(y * std::conj(gain)) >= 0.0 ? 1.0 : -1.0;
  const std::complex<float> reference(decision * gain);
  if (!(std::norm(reference) > 0.0f) || !std::isfinite(std::norm(reference)) ||
      !std::isfinite(noise_) || !std::isfinite(power_)) {
    // Nothing to follow yet, or a state gone bad: the chain's own output.
    if (!std::isfinite(noise_ + power_ + std::norm(reference))) reset();
    weight_ = 0.0f;
    return given;
  }
  const float deviation = dsp_arg(std::complex<float>(y) * std::conj(reference));
  // The reference given out turns from the symbol before's by the channel's
  // turn over the window (weighted by its power: the offset and a slow
  // drift), and by half a cycle where the two decided symbols lie apart once
  // the channel's change between them (as the window before saw it) is taken
  // out; it follows the reference's own phase only slowly. So where the
  // channel's phase swings round in a fade's null, faster than a quarter
  // cycle a symbol, the terminal does not read that swing as a reversal.
  const float own_phase = dsp_arg(reference);
  float virtual_phase = own_phase;
  const std::complex<double> pair = std::complex<double>(reference) *
                                    std::conj(std::complex<double>(last_reference_)) *
                                    std::conj(last_change_);
  if (std::norm(pair) > 0.0 && std::norm(turns) > 0.0) {
    const float ahead = last_phase_ + static_cast<float>(std::arg(turns)) +
                        (std::real(pair) < 0.0 ? std::numbers::pi_v<float> : 0.0f);
    // Where the reference has not decided the output, it keeps to the
    // reference's own phase, so that it takes over from where that lies.
    const float follow = 1.0f - (1.0f - kFollow) * weight_;
    virtual_phase = ahead + follow * dsp_wrap(own_phase - ahead);
  }
  last_reference_ = reference;
  last_change_ = second * std::conj(chosen.x[0]);
  last_phase_ = dsp_wrap(virtual_phase);
  const float coherent = virtual_phase + dsp_phase_tracker::kKeptDeviation * deviation;

  // The previous symbol as the reference has its noise and the channel's
  // change over one symbol.
  const double spread = kRates[best];
  const double change = spread * spread * std::max(power_ - noise_, 0.0);
  const auto clean = static_cast<float>(variance / (noise_ + change));
  const float target =
      open * std::clamp((kCleanVariance + kVarianceSpan - clean) / kVarianceSpan, 0.0f, 1.0f);
  weight_ = std::min(target, weight_ + kWeightStep);
  const float chain = dsp_arg(given);
  return std::polar(dsp_abs(given) + dsp_abs(reference),
                    chain + weight_ * dsp_wrap(coherent - chain));
}

}  // namespace dsk
