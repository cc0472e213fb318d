// The squared baseband's line, searched window by window and point by point.
#include "dsk/dsp/squared_carrier.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "dsk/dsp/complex_times.h"

namespace dsk {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace

const dsp_squared_carrier::tables& dsp_squared_carrier::shared_tables() {
  // A function-local static is initialised once even when several threads build searches at the
  // same time, and is only read afterwards.
  static const tables made = [] {
    tables t;
    // Three running sums in a row, normalised.
    std::array<double, kDecimatorLength> sums{};
    // Counting the ways a + b + c can reach an index convolves three boxes of 32, up to index 93.
    // The counts total 32^3, so dividing by that gives unit gain at zero frequency.
    for (int a = 0; a < kDecimation; ++a)
      for (int b = 0; b < kDecimation; ++b)
        for (int c = 0; c < kDecimation; ++c) sums[a + b + c] += 1.0;
    for (int m = 0; m < kDecimatorLength; ++m)
      t.decimator[m] = static_cast<float>(sums[m] / (kDecimation * kDecimation * kDecimation));
    double sum = 0.0;
    for (int m = 0; m < kWindowLength; ++m) {
      const double u = m - (kWindowLength - 1) / 2.0;
      const double x = kTwoPi * kCutoffHz * u / kRate;
      const double hamming = 0.54 - 0.46 * std::cos(kTwoPi * m / (kWindowLength - 1));
      // The length is odd, so the middle tap (m = 26) has u = 0 exactly, where sin(x) / x would be
      // 0 / 0.
      t.shape[m] = static_cast<float>((u == 0.0 ? 1.0 : std::sin(x) / x) * hamming);
      sum += t.shape[m];
    }
    for (float& v : t.shape) v = static_cast<float>(v / sum);
    for (int k = 0; k < kPointsPerWindow; ++k) {
      // Offsets run from -1.75 to 1.75 Hz. With centres 4 Hz apart, the next window begins at 2.25
      // Hz, so the 0.5 Hz grid continues unbroken across windows.
      const double offset = (k - (kPointsPerWindow - 1) / 2.0) * kStepHz;
      // The square turns by twice the offset.
      t.rotation[k] =
          std::polar(1.0f, static_cast<float>(-kTwoPi * 2.0 * offset * kSquareStep / kRate));
    }
    return t;
  }();
  return made;
}

dsp_squared_carrier::dsp_squared_carrier(double hz)
    : hz_(hz), turn_(std::polar(1.0, -kTwoPi * hz / kSampleRate)), tables_(shared_tables()) {
  for (int i = 0; i < kWindows; ++i) {
    // The integer division gives 7, so the 15 centres lie at -28 to 28 Hz about the start.
    const double centre = (i - (kWindows - 1) / 2) * kWindowSpacingHz;
    windows_[i].turn = std::polar(1.0f, static_cast<float>(-kTwoPi * centre / kRate));
    windows_[i].phasor.fill({1.0f, 0.0f});
  }
}

void dsp_squared_carrier::execute(const float* period) {
  constexpr int kHeld = kDecimatorLength - 1;
  for (int n = 0; n < kSamplesPerSymbol; ++n) {
    mixed_[kHeld + n] = std::complex<float>(oscillator_ * static_cast<double>(period[n]));
    oscillator_ = dsp_times(oscillator_, turn_);
  }
  // Repeated multiplication lets rounding move the oscillator's magnitude away from one, so it is
  // pulled back every period.
  oscillator_ /= std::abs(oscillator_);
  // The sums hold audio alone from the second period on.
  if (periods_++ >= 1) {
    for (int j = 0; j < kPerPeriod; ++j) {
      // Each sum ends on the last sample of its group of 32: the first reads mixed_[31..124], the
      // last 255..348, the end of the array. The 93 samples carried over supply the overlap.
      const std::complex<float>* x = &mixed_[kHeld + (j + 1) * kDecimation - kDecimatorLength];
      std::complex<float> sum{};
      for (int m = 0; m < kDecimatorLength; ++m) sum += tables_.decimator[m] * x[m];
      take_decimated(sum);
    }
  }
  std::copy(mixed_.end() - kHeld, mixed_.end(), mixed_.begin());
}

void dsp_squared_carrier::take_decimated(std::complex<float> x) {
  const auto at = static_cast<std::size_t>(decimated_ % kWindowLength);
  ++decimated_;
  for (window& w : windows_) {
    // Written twice, the ring can be read in time order without wrapping: after 54 samples the
    // oldest is at slot 1, and slots 1 to 53 are the run.
    w.held[at] = w.held[at + kWindowLength] = dsp_times(x, w.oscillator);
    w.oscillator = dsp_times(w.oscillator, w.turn);
  }
  // No square is taken until the filter is full; then every second sample gives one, 125 a second.
  if (decimated_ < kWindowLength || decimated_ % kSquareStep != 0) return;
  const auto oldest = static_cast<std::size_t>(decimated_ % kWindowLength);
  const bool block_ends = ++squares_in_block_ == kSquaresPerBlock;
  for (int i = 0; i < kWindows; ++i) {
    window& w = windows_[i];
    const std::complex<float>* run = &w.held[oldest];
    float re = 0.0f;
    float im = 0.0f;
    for (int m = 0; m < kWindowLength; ++m) {
      re += tables_.shape[m] * run[m].real();
      im += tables_.shape[m] * run[m].imag();
    }
    const std::complex<float> y(re, im);
    const std::complex<float> square = dsp_times(y, y);
    for (int k = 0; k < kPointsPerWindow; ++k) {
      w.block[k] += dsp_times(square, w.phasor[k]);
      w.phasor[k] = dsp_times(w.phasor[k], tables_.rotation[k]);
    }
    if (block_ends) {
      for (int k = 0; k < kPointsPerWindow; ++k) {
        // Only the block's magnitude counts, so the phasors run on into the next block and need
        // just their length restored.
        power_[i * kPointsPerWindow + k] += std::norm(w.block[k]);
        w.block[k] = 0.0f;
        w.phasor[k] /= std::abs(w.phasor[k]);
      }
      w.oscillator /= std::abs(w.oscillator);
    }
  }
  if (block_ends) squares_in_block_ = 0;
}

// Adding the unfinished block to a copy gives a reading before the first block of 64 squares is
// complete, and leaves the running sums untouched.
std::array<float, dsp_squared_carrier::kPoints> dsp_squared_carrier::power() const {
  std::array<float, kPoints> p = power_;
  for (int i = 0; i < kWindows; ++i)
    for (int k = 0; k < kPointsPerWindow; ++k)
      p[i * kPointsPerWindow + k] += std::norm(windows_[i].block[k]);
  return p;
}

double dsp_squared_carrier::offset_of(int point) const {
  const int i = point / kPointsPerWindow;
  const int k = point % kPointsPerWindow;
  // Points straddle the start frequency: 59 is at -0.25 Hz and 60 at +0.25 Hz.
  return (i - (kWindows - 1) / 2) * kWindowSpacingHz + (k - (kPointsPerWindow - 1) / 2.0) * kStepHz;
}

float dsp_squared_carrier::ratio() const {
  return ratio_of(power());
}

float dsp_squared_carrier::ratio_of(const std::array<float, kPoints>& p) {
  const auto reach = p.begin() + kFirstReachPoint;
  const float mean =
      std::accumulate(reach, reach + kReachPoints, 0.0f) / static_cast<float>(kReachPoints);
  const float peak = *std::max_element(reach, reach + kReachPoints);
  // Before any square is taken the mean is zero; returning 0 then keeps line() from reporting a
  // find.
  return mean > 0.0f ? peak / mean : 0.0f;
}

int dsp_squared_carrier::line(const std::array<float, kPoints>& p) const {
  const auto reach = p.begin() + kFirstReachPoint;
  const auto g = static_cast<int>(std::max_element(reach, reach + kReachPoints) - reach);
  // A maximum at the edge may be the slope of a line outside the reach, so it is refused.
  if (g == 0 || g == kReachPoints - 1 || ratio_of(p) < kFoundRatio) return -1;
  return kFirstReachPoint + g;
}

int dsp_squared_carrier::carrier(const std::array<float, kPoints>& p, int at) const {
  int best = at;
  // The twin's points within a step of half the symbol rate either side.
  for (double side : {-kTwinHz, kTwinHz}) {
    const double twin = offset_of(at) + side;
    // The end points are left out because carrier_hz() reads both neighbours of the point
    // returned.
    for (int g = 1; g < kPoints - 1; ++g)
      if (std::abs(offset_of(g) - twin) <= kStepHz && p[g] > p[best]) best = g;
  }
  return best;
}

bool dsp_squared_carrier::found() const {
  return line(power()) >= 0;
}

double dsp_squared_carrier::carrier_hz() const {
  const std::array<float, kPoints> p = power();
  const int at = line(p);
  if (at < 0) return hz_;
  const int g = carrier(p, at);
  // A parabola through the peak and its neighbours.
  const double curve = p[g - 1] - 2.0 * p[g] + p[g + 1];
  // Powers 2, 4, 3 give a curve of -3 and a shift of 1/6 step, about 0.08 Hz upwards. A twin's
  // point need not be a local peak, hence the check on the curve and the clamp to half a step.
  const double between = curve < 0.0 ? 0.5 * (p[g - 1] - p[g + 1]) / curve : 0.0;
  return hz_ + offset_of(g) + std::clamp(between, -0.5, 0.5) * kStepHz;
}

}  // namespace dsk
