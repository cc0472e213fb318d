// Removes the overlap of neighbouring symbols at the matched filter's centres.
// Two pulses one period apart overlap, so each centre holds a sixth of each
// neighbour besides its own symbol; at a run of reversals that takes away a
// third of the amplitude. The inverse of that overlap, r1 z^-1 + r0 + r1 z, is
// rho^|k| with rho the root of r1 rho^2 + r0 rho + r1 = 0 inside the unit
// circle (about -0.17); five taps of it leave under 1% of a neighbour and
// cost a quarter of a decibel of noise. The output lags two symbols.
#pragma once

#include <array>
#include <complex>

namespace dsk {

class dsp_equalizer {
 public:
  static constexpr int kTaps = 5;
  static constexpr int kDelay = kTaps / 2;

  dsp_equalizer();

  void reset();
  // Takes the centre of one symbol, gives the symbol kDelay before it.
  std::complex<float> execute(std::complex<float> centre);

  // The tap for k symbols away (|k| <= kDelay), for tests.
  float tap(int k) const { return taps_[k + kDelay]; }

 private:
  std::array<float, kTaps> taps_;
  std::array<std::complex<float>, kTaps> window_{};
};

}  // namespace dsk
