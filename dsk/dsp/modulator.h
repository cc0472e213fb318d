// The transmitter: one symbol period of audio at a time. The symbol centres
// lie on the boundaries of the periods; in a period the amplitude goes from
// the symbol before to the symbol after along the pulse's halves, so steady
// periods keep the carrier, reversals pass through zero mid-period, and key-up
// periods are silent after a raised-cosine fall.
#pragma once

#include <array>
#include <cstdint>

#include "dsk/dsp/nco.h"
#include "dsk/dsp/signal_format.h"

namespace dsk {

class dsp_modulator {
 public:
  // Peak output with the carrier on, in full-scale units.
  static constexpr float kDefaultAmplitude = 0.5f;

  explicit dsp_modulator(float amplitude = kDefaultAmplitude);

  // Key up, carrier phase 0.
  void reset();
  void set_frequency_word(std::uint16_t word) { nco_.set_frequency_word(word); }
  void set_frequency_hz(double hz) { nco_.set_frequency_hz(hz); }

  // Writes the kSamplesPerSymbol samples of one period that transmits `sym`.
  void execute(tx_symbol sym, float* out);

  // True when the carrier is on at the end of the last period.
  bool keyed() const { return level_ != 0.0f; }

 private:
  dsp_nco nco_;
  float amplitude_;
  // The symbol value at the last period boundary: +1, -1, or 0 when keyed up.
  float level_ = 0.0f;
  // The carrier's sign when last keyed, so a key-down resumes relative to it.
  float sign_ = 1.0f;
  // The falling half of the pulse across one period; the rising half is 1 - it.
  std::array<float, kSamplesPerSymbol> fall_;
};

}  // namespace dsk
