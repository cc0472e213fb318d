// The fit of a run of reversals: the pattern, its start, the spectrum's peak.
#include "dsk/dsp/preamble_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace dsk {

std::complex<float> dsp_preamble_fit::carrier(int k) const {
  return at_last_ * std::polar(1.0f, turn_ * static_cast<float>(k - last_));
}

void dsp_preamble_fit::decide(const std::vector<std::complex<float>>& symbols) {
  for (int k = first_; k <= last_; ++k)
    decisions_[static_cast<std::size_t>(k)] =
        std::real(symbols[static_cast<std::size_t>(k)] * std::conj(carrier(k))) >= 0.0f ? 1.0f
                                                                                        : -1.0f;
}

// The turn that gathers the decided symbols best is the peak of their
// spectrum, |sum d_k s_k exp(-j w k)|: the maximum-likelihood estimate of a
// tone's frequency, which keeps to the bound at a few dB a symbol where the
// changes between neighbours scatter several times as far. The spectrum is
// taken at eight points per lobe width and its peak placed by a parabola
// through the three points about it.
void dsp_preamble_fit::fit(const std::vector<std::complex<float>>& symbols) {
  const int n = last_ - first_ + 1;
  auto decided = [&](int k) {
    return decisions_[static_cast<std::size_t>(k)] * symbols[static_cast<std::size_t>(k)];
  };
  auto spectrum = [&](float w) {
    std::complex<float> sum{};
    const std::complex<float> step = std::polar(1.0f, -w);
    std::complex<float> turn = std::polar(1.0f, -w * static_cast<float>(first_ - last_));
    for (int k = first_; k <= last_; ++k) {
      sum += decided(k) * turn;
      turn *= step;
    }
    return sum;
  };
  if (n >= 2) {
    const float step = std::numbers::pi_v<float> / (4.0f * static_cast<float>(n));
    const int points = static_cast<int>(std::ceil(kMaxTurn / step)) + 1;
    float best = -1.0f;
    int at = 0;
    sizes_.assign(static_cast<std::size_t>(2 * points + 1), 0.0f);
    for (int i = -points; i <= points; ++i) {
      const float size = std::abs(spectrum(static_cast<float>(i) * step));
      sizes_[static_cast<std::size_t>(i + points)] = size;
      if (size > best) {
        best = size;
        at = i;
      }
    }
    float offset = 0.0f;
    if (at > -points && at < points) {
      const float before = sizes_[static_cast<std::size_t>(at + points - 1)];
      const float after = sizes_[static_cast<std::size_t>(at + points + 1)];
      const float curve = before - 2.0f * best + after;
      if (curve < 0.0f) offset = 0.5f * (before - after) / curve;
    }
    turn_ = (static_cast<float>(at) + offset) * step;
  }
  at_last_ = spectrum(turn_) / static_cast<float>(n);
}

bool dsp_preamble_fit::execute(const std::vector<std::complex<float>>& symbols, int run, bar taken,
                               bool search_start) {
  const int n = static_cast<int>(symbols.size());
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
  first_ = start;
  fit(symbols);
  decide(symbols);
  fit(symbols);
  decide(symbols);
  // A run of reversals, but for one symbol that noise has turned over: a
  // stretch of text whose power swings for a while is not one.
  int breaks = 0;
  for (int k = first_ + 1; k <= last_; ++k)
    breaks +=
        decisions_[static_cast<std::size_t>(k)] == decisions_[static_cast<std::size_t>(k - 1)];
  if (breaks > kBreaks + (last_ - first_ + 1 - kMinRun) / kSymbolsPerBreak) return false;
  float power = 0.0f;
  for (int k = first_; k <= last_; ++k) power += std::norm(symbols[static_cast<std::size_t>(k)]);
  const int length = last_ - first_ + 1;
  power /= static_cast<float>(length);
  const float carrier = std::norm(at_last_);
  // A steady carrier reads as reversals turning half a cycle a symbol.
  return length >= kMinRun && std::abs(turn_) <= kMaxTurn && std::isfinite(turn_) &&
         std::isfinite(std::abs(at_last_)) && carrier >= taken.signal * taken.signal * power &&
         static_cast<float>(length) * carrier >= taken.evidence * (power - carrier);
}

}  // namespace dsk
