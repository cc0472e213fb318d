// The fit of a run of reversals: the pattern, the take-in, two fits.
#include "dsk/dsp/preamble_fit.h"

#include <cmath>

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

void dsp_preamble_fit::fit(const std::vector<std::complex<float>>& symbols) {
  const int n = last_ - first_ + 1;
  auto decided = [&](int k) {
    return decisions_[static_cast<std::size_t>(k)] * symbols[static_cast<std::size_t>(k)];
  };
  if (n >= 2) {
    // The weights of the changes: a parabola over the run.
    std::complex<float> change{};
    const float half = static_cast<float>(n) / 2.0f;
    for (int k = first_ + 1; k <= last_; ++k) {
      const float x = (static_cast<float>(k - first_) - half) / half;
      change += (1.0f - x * x) * decided(k) * std::conj(decided(k - 1));
    }
    if (std::abs(change) > 0.0f) turn_ = std::arg(change);
  }
  std::complex<float> sum{};
  for (int k = first_; k <= last_; ++k)
    sum += decided(k) * std::polar(1.0f, -turn_ * static_cast<float>(k - last_));
  at_last_ = sum / static_cast<float>(n);
}

bool dsp_preamble_fit::execute(const std::vector<std::complex<float>>& symbols, int run) {
  const int n = static_cast<int>(symbols.size());
  if (n == 0 || run < 2) return false;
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
  // One symbol that noise has pushed off the pattern does not end the run
  // where the one before it carries on.
  auto along = [&](int k) {
    return std::real(symbols[static_cast<std::size_t>(k)] * std::conj(carrier(k))) / size;
  };
  while (first_ > 0) {
    const int k = first_ - 1;
    const float sign = -decisions_[static_cast<std::size_t>(first_)];
    int taken = 0;
    if (along(k) * sign >= kTakeIn)
      taken = 1;
    else if (k > 0 && along(k - 1) * -sign >= kTakeIn)
      taken = 2;
    if (taken == 0) break;
    for (int i = 0; i < taken; ++i) {
      decisions_[static_cast<std::size_t>(k - i)] = (i & 1) != 0 ? -sign : sign;
      first_ = k - i;
    }
  }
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
  if (breaks > kBreaks) return false;
  float power = 0.0f;
  for (int k = first_; k <= last_; ++k) power += std::norm(symbols[static_cast<std::size_t>(k)]);
  power /= static_cast<float>(last_ - first_ + 1);
  // A steady carrier reads as reversals turning half a cycle a symbol.
  return last_ - first_ + 1 >= kMinRun && std::abs(turn_) <= kMaxTurn && std::isfinite(turn_) &&
         std::isfinite(std::abs(at_last_)) && std::norm(at_last_) >= kSignal * kSignal * power;
}

}  // namespace dsk
