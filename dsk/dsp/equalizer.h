// Removes the overlap of neighbouring symbols at the matched filter's centres.
// Two pulses one period apart overlap, so each centre holds a sixth of each
// neighbour besides its own symbol; at a run of reversals that takes away a
// third of the amplitude. The inverse of that overlap, r1 z^-1 + r0 + r1 z, is
// rho^|k| with rho the root of r1 rho^2 + r0 rho + r1 = 0 inside the unit
// circle (about -0.17); five taps of it leave under 1% of a neighbour and
// cost a quarter of a decibel of noise. The output lags two symbols.
//
// A signal off the receive frequency turns from one centre to the next, and
// the overlap of two pulses lies half-way between them: each tap is turned
// back by half the turn per symbol for each symbol it reaches. The turn is
// followed from the centres themselves (the square of the change from one to
// the next, which does not depend on the data). This only places the
// neighbours; the phases given out still turn with the offset, for the
// terminal's frequency correction to see.
//
// The equalised noise of one symbol leans against the next one's (by -0.17),
// which in noise alone would make the terminal see phase reversals more often
// than steady symbols (57 to 43) and keep its carrier detect on. So the
// neighbours are taken out only as far as the change between equalised
// symbols is coherent, as it is with a signal: in noise the output is the
// matched filter's, whose slight lean the other way lets the carrier detect
// drop. The coherence is followed quickly, within a few symbols of a
// preamble, so that the terminal's carrier detect sees the equalised
// reversals.
#pragma once

#include <array>
#include <cmath>
#include <complex>

namespace dsk {

class dsp_equalizer {
 public:
  static constexpr int kTaps = 5;
  static constexpr int kDelay = kTaps / 2;
  // Part of each new symbol's turn taken into the followed one.
  static constexpr float kTurnSmoothing = 0.03f;
  // Part of each new symbol taken into the coherence.
  static constexpr float kCoherenceSmoothing = 0.1f;
  // Coherence of the squared change (1 for a clean signal, about 0.25 in
  // noise) below which the neighbours stay in, and the span to full removal.
  static constexpr float kNoiseCoherence = 0.3f;
  static constexpr float kCoherenceSpan = 0.2f;

  dsp_equalizer();

  void reset();
  // Takes the centre of one symbol, gives the symbol kDelay before it.
  std::complex<float> execute(std::complex<float> centre);

  // The turn per symbol now followed, in radians (-pi/2 .. pi/2).
  float turn() const { return std::arg(turn_square_) / 2.0f; }
  // How far the neighbours are now taken out, 0 (noise) to 1 (a signal).
  float weight() const;
  // The last symbol given, with the neighbours fully taken out.
  std::complex<float> full() const { return last_full_; }
  // The matched filter's centre `m` symbols after the last symbol given
  // (-kDelay <= m <= kDelay).
  std::complex<float> centre(int m) const { return window_[kDelay + m]; }
  // False once the state is no longer finite.
  bool finite() const {
    // Part by part, not through a hypot each: nothing here comes near
    // overflowing a magnitude.
    auto finite = [](std::complex<float> z) {
      return std::isfinite(z.real()) && std::isfinite(z.imag());
    };
    return finite(turn_square_) && finite(full_square_) && std::isfinite(full_size_) &&
           finite(last_full_);
  }

 private:
  std::array<float, kTaps> taps_;
  std::array<std::complex<float>, kTaps> window_{};
  // The squared change between centres, smoothed, its angle twice the turn.
  std::complex<float> turn_square_{};
  // The squared change between fully equalised symbols and its size, both
  // smoothed: their ratio is the coherence.
  std::complex<float> full_square_{};
  float full_size_ = 0.0f;
  std::complex<float> last_full_{};
};

}  // namespace dsk
