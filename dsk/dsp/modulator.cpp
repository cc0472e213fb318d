// The transmitter's envelope and carrier.
#include "dsk/dsp/modulator.h"

#include "dsk/dsp/pulse.h"

namespace dsk {

dsp_modulator::dsp_modulator(float amplitude) : amplitude_(amplitude) {
  for (int n = 0; n < kSamplesPerSymbol; ++n) fall_[n] = static_cast<float>(dsp_pulse(n));
}

void dsp_modulator::reset() {
  nco_.reset();
  level_ = 0.0f;
  sign_ = 1.0f;
}

// Fades from the last period's level to the next. From +1 to -1 at amplitude 0.5 the envelope is
// 0.5 * (2 * fall_[n] - 1), zero where fall_ is one half.
void dsp_modulator::execute(tx_symbol sym, float* out) {
  float next = 0.0f;
  switch (sym) {
    case tx_symbol::key_up:
      break;
    case tx_symbol::steady:
      next = sign_;
      break;
    case tx_symbol::reversal:
      next = -sign_;
      break;
  }
  const float from = level_ * amplitude_;
  const float to = next * amplitude_;
  for (int n = 0; n < kSamplesPerSymbol; ++n) {
    const float envelope = from * fall_[n] + to * (1.0f - fall_[n]);
    // The oscillator is stepped in silent periods too, so the carrier's phase runs on through
    // key-up.
    out[n] = envelope * nco_.execute_cos();
  }
  level_ = next;
  // Key-up leaves sign_ alone, so a later steady or reversal still has a sign to refer to.
  if (next != 0.0f) sign_ = next;
}

}  // namespace dsk
