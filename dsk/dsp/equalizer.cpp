// The equaliser's taps from the pulse's own overlap, and the turn it follows.
#include "dsk/dsp/equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dsk/dsp/angle.h"
#include "dsk/dsp/complex_size.h"
#include "dsk/dsp/complex_times.h"
#include "dsk/dsp/pulse.h"

namespace dsk {

dsp_equalizer::dsp_equalizer() {
  const double rho = dsp_pulse_inverse_root();
  for (int k = -kDelay; k <= kDelay; ++k)
    taps_[k + kDelay] = static_cast<float>(std::pow(rho, std::abs(k)));
}

void dsp_equalizer::reset() {
  window_.fill({});
  turn_square_ = {};
  turn_ = 0.0f;
  half_back_ = 1.0f;
  weight_ = 0.0f;
  full_square_ = {};
  full_size_ = 0.0f;
  last_full_ = {};
  slow_square_ = {};
  slow_size_ = 0.0f;
  clear_ = steady_ = 0;
  held_ = false;
  armed_ = true;
}

float dsp_equalizer::measured_weight() const {
  if (full_size_ <= 0.0f) return 0.0f;
  const float coherence = dsp_abs(full_square_) / full_size_;
  return std::clamp((coherence - kNoiseCoherence) / kCoherenceSpan, 0.0f, 1.0f);
}

// `full_change` is the change from the fully equalised symbol before to this
// one and `size` its magnitude, the measures already updated with it.
void dsp_equalizer::hold(std::complex<float> full_change, float size) {
  if (size > 0.0f)
    slow_square_ += kSlowSmoothing * (dsp_times(full_change, full_change) / size - slow_square_);
  slow_size_ += kSlowSmoothing * (size - slow_size_);
  // Steady where the change, turned back by the turn, keeps the phase.
  // (Only the sign: the turn back as the half turn's square.)
  const bool steady = std::real(dsp_times(full_change, dsp_times(half_back_, half_back_))) > 0.0f;
  steady_ = steady ? std::min(steady_ + 1, kTailSymbols) : 0;
  // After a carrier tail the measure still reads clear for a while in the
  // noise after key-up: a clear signal counts again only once it has not.
  const bool clear = weight() >= 1.0f;
  if (steady_ >= kTailSymbols) armed_ = false;
  if (!clear) armed_ = true;
  clear_ = armed_ && clear ? std::min(clear_ + 1, kClearSymbols) : 0;
  const float slow = slow_size_ > 0.0f ? dsp_abs(slow_square_) / slow_size_ : 0.0f;
  if (clear_ >= kClearSymbols) held_ = true;
  if (slow < kGoneCoherence || steady_ >= kTailSymbols) held_ = false;
}

std::complex<float> dsp_equalizer::shift_in(std::complex<float> centre, std::complex<float>& own) {
  const std::complex<float> change = dsp_times(centre, std::conj(window_[kTaps - 1]));
  const float size = dsp_abs(change);
  if (size > 0.0f) {
    turn_square_ += kTurnSmoothing * (dsp_times(change, change) / size - turn_square_);
    turn_ = dsp_arg(turn_square_) / 2.0f;
  }
  for (int i = 0; i + 1 < kTaps; ++i) window_[i] = window_[i + 1];
  window_[kTaps - 1] = centre;

  // window_[kDelay + m] lies m symbols after the output symbol; it is turned
  // back by m half-turns, the one m symbols before it forward as much.
  const std::complex<float> half = std::polar(1.0f, -turn() / 2.0f);
  half_back_ = half;
  std::complex<float> neighbours{};
  std::complex<float> back = 1.0f;
  for (int m = 1; m <= kDelay; ++m) {
    back = dsp_times(back, half);
    neighbours += taps_[kDelay + m] * (dsp_times(window_[kDelay + m], back) +
                                       dsp_times(window_[kDelay - m], std::conj(back)));
  }
  own = taps_[kDelay] * window_[kDelay];
  return neighbours;
}

void dsp_equalizer::measure(std::complex<float> centre) {
  std::complex<float> own;
  const std::complex<float> neighbours = shift_in(centre, own);
  last_full_ = own + neighbours;
}

std::complex<float> dsp_equalizer::execute(std::complex<float> centre) {
  std::complex<float> own;
  const std::complex<float> neighbours = shift_in(centre, own);
  const std::complex<float> full = own + neighbours;
  const std::complex<float> full_change = dsp_times(full, std::conj(last_full_));
  last_full_ = full;
  const float full_change_size = dsp_abs(full_change);
  if (full_change_size > 0.0f)
    full_square_ += kCoherenceSmoothing *
                    (dsp_times(full_change, full_change) / full_change_size - full_square_);
  full_size_ += kCoherenceSmoothing * (full_change_size - full_size_);
  weight_ = measured_weight();
  hold(full_change, full_change_size);
  return own + applied() * neighbours;
}

}  // namespace dsk
