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
//
// In a fade that measure falls like noise, and the symbol between the two
// reversals of a character gap would lose a third of its amplitude to its
// neighbours: the terminal then misses gaps and, with two missed within 16
// symbols, drops its carrier detect for the rest of the transmission. So once
// a signal has been clear for a while the neighbours stay out in full, as
// long as a slow measure of the same coherence (over a few seconds, where a
// signal even at 0 dB a symbol stands out of noise) still sees one. Sixteen
// steady symbols in a row end that at once: text never sends them, a
// transmission's carrier tail does (the terminal's carrier detect goes off
// there), so the noise after key-up does not lean towards reversals; and
// since the fast measure still reads the tail's carrier for a second after
// key-up, a hold starts again only from a clear signal after it has read
// less than clear once.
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
  // Symbols in a row of a clear signal (the neighbours out in full) from
  // which it is held; part of each symbol taken into the slow coherence, the
  // slow coherence (about 0.1 in noise) below which the signal is gone, and
  // steady symbols in a row that end the hold.
  static constexpr int kClearSymbols = 16;
  static constexpr float kSlowSmoothing = 1.0f / 64.0f;
  static constexpr float kGoneCoherence = 0.2f;
  static constexpr int kTailSymbols = 16;

  dsp_equalizer();

  void reset();
  // Takes the centre of one symbol, gives the symbol kDelay before it.
  std::complex<float> execute(std::complex<float> centre);
  // The same for a copy that only measures symbols again: full() and the
  // turn follow, the measure of a signal and the hold do not.
  void measure(std::complex<float> centre);

  // The turn per symbol now followed, in radians (-pi/2 .. pi/2).
  float turn() const { return turn_; }
  // The measure of a signal, 0 (noise) to 1 (clear).
  float weight() const { return weight_; }
  // How far the neighbours are now taken out: in full while a clear signal
  // is held, else the measure.
  float applied() const { return held_ ? 1.0f : weight(); }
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
           finite(last_full_) && finite(slow_square_) && std::isfinite(slow_size_);
  }

 private:
  std::array<float, kTaps> taps_;
  std::array<std::complex<float>, kTaps> window_{};
  // The squared change between centres, smoothed, its angle twice the turn.
  std::complex<float> turn_square_{};
  // turn() and weight() as last worked out: each is asked several times a
  // symbol, and an angle or a magnitude costs a library call.
  float turn_ = 0.0f;
  float weight_ = 0.0f;
  // Half the turn back, as the neighbours are placed with it.
  std::complex<float> half_back_ = 1.0f;
  // The squared change between fully equalised symbols and its size, both
  // smoothed: their ratio is the coherence.
  std::complex<float> full_square_{};
  float full_size_ = 0.0f;
  std::complex<float> last_full_{};
  // The same, smoothed slowly, for the hold.
  std::complex<float> slow_square_{};
  float slow_size_ = 0.0f;
  int clear_ = 0;   // symbols in a row with the signal clear
  int steady_ = 0;  // steady symbols in a row
  bool held_ = false;
  bool armed_ = true;  // a clear signal may start a hold

  void hold(std::complex<float> full_change, float size);
  // The measure of a signal from the coherence's measures now.
  float measured_weight() const;
  // Takes the centre in and the turn with it; gives the neighbours' part of
  // the symbol kDelay before, and its own part in `own`.
  std::complex<float> shift_in(std::complex<float> centre, std::complex<float>& own);
};

}  // namespace dsk
