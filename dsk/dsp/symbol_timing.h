// Symbol timing recovery on the matched filter's output. A Gardner detector
// compares the output half-way between two symbol centres with the change
// from one centre to the next: on a phase reversal the half-way output is zero
// when the centres are right, and its part along the change tells early from
// late. It works on the complex baseband whatever the carrier phase, gives no
// error on steady symbols (where there is nothing to learn), and is
// normalised by the symbols' power, so its loop gain does not depend on the
// signal level.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "dsk/dsp/signal_format.h"

namespace dsk {

class dsp_symbol_timing {
 public:
  // Part of the normalised timing error taken per symbol.
  static constexpr double kDefaultGain = 0.06;

  explicit dsp_symbol_timing(double gain = kDefaultGain);

  // The first centre `start` samples in (0 <= start < kSamplesPerSymbol).
  void reset(double start = 0.0);

  // Takes one filter output; true when a symbol centre has been passed, then
  // centre() holds the output at that centre.
  bool execute(std::complex<float> y);

  std::complex<float> centre() const { return centre_; }
  // Where that centre lies, in samples since reset (fractional).
  double centre_time() const { return centre_time_; }

 private:
  static constexpr int kHistory = 512;  // a power of two above T + 2

  std::complex<float> at(double t) const;

  double gain_;
  std::array<std::complex<float>, kHistory> history_{};
  std::int64_t count_ = 0;  // samples taken
  double next_ = 0.0;       // time of the next centre
  std::complex<float> centre_{};
  std::complex<float> previous_{};
  double centre_time_ = 0.0;
};

}  // namespace dsk
