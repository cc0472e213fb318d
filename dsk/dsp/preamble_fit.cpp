// The fit of a run of reversals: the pattern, its start, the spectrum's peak.
#include "dsk/dsp/preamble_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsk/dsp/complex_size.h"
#include "dsk/dsp/complex_times.h"
#include "dsk/dsp/lanes.h"

namespace dsk {

std::complex<float> dsp_preamble_fit::carrier(int k) const {
  return at_last_ * std::polar(1.0f, turn_ * static_cast<float>(k - last_));
}

bool dsp_preamble_fit::decide(const std::vector<std::complex<float>>& symbols) {
  bool changed = false;
  for (int k = first_; k <= last_; ++k) {
    const float d = std::real(symbols[static_cast<std::size_t>(k)] * std::conj(carrier(k))) >= 0.0f
                        ? 1.0f
                        : -1.0f;
    changed = changed || d != decisions_[static_cast<std::size_t>(k)];
    decisions_[static_cast<std::size_t>(k)] = d;
  }
  return changed;
}

// The turn that gathers the decided symbols best is the peak of their
// spectrum, |sum d_k s_k exp(-j w k)|: the maximum-likelihood estimate of a
// tone's frequency, which keeps to the bound at a few dB a symbol where the
// changes between neighbours scatter several times as far. The spectrum is
// taken at eight points per lobe width and its peak placed by a parabola
// through the three points about it.
//
// The sums at every point are first formed side by side, each point's
// rotation turned on from symbol to symbol; they are only near the exact
// ones, so those are then formed one by one at the points that can hold the
// peak (within far more than the coarse sums' rounding of the greatest) and
// at its neighbours. The peak and the parabola come out as from the exact
// sums at every point, at a few of them: the fit is tried at many centres in
// noise, where this search was most of the receiver's time.
std::complex<float> dsp_preamble_fit::spectrum(const std::vector<std::complex<float>>& symbols,
                                               float w) const {
  std::complex<float> sum{};
  const std::complex<float> step = std::polar(1.0f, -w);
  std::complex<float> turn = std::polar(1.0f, -w * static_cast<float>(first_ - last_));
  for (int k = first_; k <= last_; ++k) {
    sum += dsp_times(decisions_[static_cast<std::size_t>(k)] * symbols[static_cast<std::size_t>(k)],
                     turn);
    turn = dsp_times(turn, step);
  }
  return sum;
}

void dsp_preamble_fit::fit(const std::vector<std::complex<float>>& symbols) {
  const int n = last_ - first_ + 1;
  if (n >= 2) {
    const float step = std::numbers::pi_v<float> / (4.0f * static_cast<float>(n));
    const int points = static_cast<int>(std::ceil(kMaxTurn / step)) + 1;
    const auto size_at = [&](int i) {
      return dsp_abs(spectrum(symbols, static_cast<float>(i) * step));
    };
    int at = 0;
    float best = -1.0f;
    if (!coarse_peak(symbols, points, step, at, best)) {
      for (int i = -points; i <= points; ++i) {
        const float size = size_at(i);
        if (size > best) {
          best = size;
          at = i;
        }
      }
    }
    float offset = 0.0f;
    if (at > -points && at < points) {
      const float before = size_at(at - 1);
      const float after = size_at(at + 1);
      const float curve = before - 2.0f * best + after;
      if (curve < 0.0f) offset = 0.5f * (before - after) / curve;
    }
    turn_ = (static_cast<float>(at) + offset) * step;
  }
  at_last_ = spectrum(symbols, turn_) / static_cast<float>(n);
}

bool dsp_preamble_fit::coarse_peak(const std::vector<std::complex<float>>& symbols, int points,
                                   float step, int& at, float& best) const {
  const int count = 2 * points + 1;
  if (count > kCoarsePoints || last_ - first_ + 1 > kCoarsePoints) return false;
  // Whole blocks of eight points, so that each row is taken a vector at a
  // time; the points beyond the last stay at nothing.
  const int padded = (count + 7) & ~7;
  using row = std::array<float, kCoarsePoints>;
  row rotation_re{}, rotation_im{}, phasor_start{}, sum_re{}, sum_im{};
  // rotation[p] turns the sum at point p on by one symbol, exp(j w) for
  // w = (p - points) step; its phasor is that rotation to the symbol's
  // distance from the last.
  const std::complex<float> unit = std::polar(1.0f, step);
  std::complex<float> r = 1.0f;
  for (int i = 0; i <= points; ++i) {
    rotation_re[static_cast<std::size_t>(points + i)] = r.real();
    rotation_im[static_cast<std::size_t>(points + i)] = r.imag();
    rotation_re[static_cast<std::size_t>(points - i)] = r.real();
    rotation_im[static_cast<std::size_t>(points - i)] = -r.imag();
    r = dsp_times(r, unit);
  }
  for (int p = 0; p < count; ++p) phasor_start[static_cast<std::size_t>(p)] = 1.0f;
  // The decided symbols, the last first (fewer than the points: there are
  // more than one a symbol).
  row decided_re{}, decided_im{};
  int taken = 0;
  float scale = 0.0f;  // at least the sum of the symbols' sizes
  for (int k = last_; k >= first_; --k, ++taken) {
    const std::complex<float> u =
        decisions_[static_cast<std::size_t>(k)] * symbols[static_cast<std::size_t>(k)];
    decided_re[static_cast<std::size_t>(taken)] = u.real();
    decided_im[static_cast<std::size_t>(taken)] = u.imag();
    scale += std::abs(u.real()) + std::abs(u.imag());
  }
  // A block of eight points at a time over all the symbols, its phasors and
  // sums held in registers: each point takes the same products in the same
  // order as symbol by symbol over all the points.
  using lanes::f32x4;
  for (int b = 0; b < padded; b += 8) {
    const f32x4 rotation_re0 = lanes::load<f32x4>(&rotation_re[static_cast<std::size_t>(b)]);
    const f32x4 rotation_re1 = lanes::load<f32x4>(&rotation_re[static_cast<std::size_t>(b + 4)]);
    const f32x4 rotation_im0 = lanes::load<f32x4>(&rotation_im[static_cast<std::size_t>(b)]);
    const f32x4 rotation_im1 = lanes::load<f32x4>(&rotation_im[static_cast<std::size_t>(b + 4)]);
    f32x4 phasor_re0 = lanes::load<f32x4>(&phasor_start[static_cast<std::size_t>(b)]);
    f32x4 phasor_re1 = lanes::load<f32x4>(&phasor_start[static_cast<std::size_t>(b + 4)]);
    f32x4 phasor_im0{}, phasor_im1{}, sum_re0{}, sum_re1{}, sum_im0{}, sum_im1{};
    for (int j = 0; j < taken; ++j) {
      const float ur = decided_re[static_cast<std::size_t>(j)];
      const float ui = decided_im[static_cast<std::size_t>(j)];
      const f32x4 vr = {ur, ur, ur, ur};
      const f32x4 vi = {ui, ui, ui, ui};
      sum_re0 += vr * phasor_re0 - vi * phasor_im0;
      sum_re1 += vr * phasor_re1 - vi * phasor_im1;
      sum_im0 += vr * phasor_im0 + vi * phasor_re0;
      sum_im1 += vr * phasor_im1 + vi * phasor_re1;
      const f32x4 next_re0 = phasor_re0 * rotation_re0 - phasor_im0 * rotation_im0;
      const f32x4 next_re1 = phasor_re1 * rotation_re1 - phasor_im1 * rotation_im1;
      phasor_im0 = phasor_re0 * rotation_im0 + phasor_im0 * rotation_re0;
      phasor_im1 = phasor_re1 * rotation_im1 + phasor_im1 * rotation_re1;
      phasor_re0 = next_re0;
      phasor_re1 = next_re1;
    }
    lanes::store(&sum_re[static_cast<std::size_t>(b)], sum_re0);
    lanes::store(&sum_re[static_cast<std::size_t>(b + 4)], sum_re1);
    lanes::store(&sum_im[static_cast<std::size_t>(b)], sum_im0);
    lanes::store(&sum_im[static_cast<std::size_t>(b + 4)], sum_im1);
  }
  if (!std::isfinite(scale)) return false;
  row norms;
  float most = 0.0f;
  for (int p = 0; p < count; ++p) {
    const float re = sum_re[static_cast<std::size_t>(p)];
    const float im = sum_im[static_cast<std::size_t>(p)];
    norms[static_cast<std::size_t>(p)] = re * re + im * im;
    most = std::max(most, norms[static_cast<std::size_t>(p)]);
  }
  if (!std::isfinite(most)) return false;
  // Each sum, coarse or exact, is off the true one by at most a few
  // roundings of the symbols' sizes a symbol; the margin is thousands of
  // them.
  const float margin = kCoarseMargin * scale;
  const float floor = std::sqrt(most) - 2.0f * margin;
  const float least = floor > 0.0f ? floor * floor : -1.0f;
  for (int p = 0; p < count; ++p) {
    if (norms[static_cast<std::size_t>(p)] < least) continue;
    const int i = p - points;
    const float size = dsp_abs(spectrum(symbols, static_cast<float>(i) * step));
    if (size > best) {
      best = size;
      at = i;
    }
  }
  return true;
}

bool dsp_preamble_fit::execute(const std::vector<std::complex<float>>& symbols, int run, bar taken,
                               bool search_start) {
  const int n = static_cast<int>(symbols.size());
  evidence_ = 0.0f;
  if (n == 0 || run < 2) return false;
  if (search_start) run = std::max(run, kMinRun);
  if (run > n) run = n;
  last_ = n - 1;
  first_ = n - run;
  float mean = 0.0f;
  for (int k = first_; k <= last_; ++k) mean += std::norm(symbols[static_cast<std::size_t>(k)]);
  mean /= static_cast<float>(run);
  while (first_ < last_ && std::norm(symbols[static_cast<std::size_t>(first_)]) < kWeak * mean)
    ++first_;
  decisions_.assign(symbols.size(), 1.0f);
  // The pattern: each symbol reversed against the one before.
  for (int k = first_; k <= last_; ++k)
    decisions_[static_cast<std::size_t>(k)] = ((last_ - k) & 1) != 0 ? -1.0f : 1.0f;
  fit(symbols);
  const float size = std::norm(at_last_);
  if (!(size > 0.0f)) return false;
  // Before the run the pattern carries on back to where the symbols stop
  // looking like the carrier: with the carrier c known, a symbol s of sign d
  // adds 2 Re(d s c*) - |c|^2 to the log-likelihood of signal against noise
  // (in units of the noise power, which only scales it), so the run starts
  // where the sum from there on is greatest. A symbol that noise has turned
  // over costs the sum a little and does not end the run.
  // Searching the start, the sum runs from the last symbol, so that the run
  // may also start inside the symbols the pattern was fitted to.
  float sum = 0.0f;
  float best = search_start ? -std::numeric_limits<float>::infinity() : 0.0f;
  int start = first_;
  for (int k = search_start ? last_ : first_ - 1; k >= 0; --k) {
    const float sign = ((last_ - k) & 1) != 0 ? -1.0f : 1.0f;
    decisions_[static_cast<std::size_t>(k)] = sign;
    sum += 2.0f * sign * std::real(symbols[static_cast<std::size_t>(k)] * std::conj(carrier(k))) -
           size;
    if (sum > best) {
      best = sum;
      start = k;
    }
  }
  // A fit again on the same run and the same decisions would come out as
  // the one before (the fit depends on nothing else): it is made only where
  // either changed.
  const bool moved = start != first_;
  first_ = start;
  if (moved) fit(symbols);
  if (decide(symbols)) {
    fit(symbols);
    decide(symbols);
  }
  float power = 0.0f;
  for (int k = first_; k <= last_; ++k) power += std::norm(symbols[static_cast<std::size_t>(k)]);
  const int length = last_ - first_ + 1;
  power /= static_cast<float>(length);
  const float carrier = std::norm(at_last_);
  evidence_ = power > carrier ? static_cast<float>(length) * carrier / (power - carrier)
                              : std::numeric_limits<float>::infinity();
  if (!std::isfinite(power)) evidence_ = 0.0f;
  // A run of reversals, but for one symbol that noise has turned over: a
  // stretch of text whose power swings for a while is not one.
  int breaks = 0;
  for (int k = first_ + 1; k <= last_; ++k)
    breaks +=
        decisions_[static_cast<std::size_t>(k)] == decisions_[static_cast<std::size_t>(k - 1)];
  if (breaks > kBreaks + (last_ - first_ + 1 - kMinRun) / kSymbolsPerBreak) return false;
  // A steady carrier reads as reversals turning half a cycle a symbol.
  return length >= kMinRun && std::abs(turn_) <= kMaxTurn && std::isfinite(turn_) &&
         std::isfinite(dsp_abs(at_last_)) && carrier >= taken.signal * taken.signal * power &&
         static_cast<float>(length) * carrier >= taken.evidence * (power - carrier);
}

}  // namespace dsk
