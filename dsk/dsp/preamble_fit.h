// The carrier of a run of reversals, fitted to the whole run at once: its
// turn per symbol and its phase, and the sign of each symbol against it.
// Where a loop needs many symbols to settle, a fit over the run is as good
// at its first symbol as at its last. The fit starts from the reversal
// pattern of the run's last symbols (which the power swing has shown), takes
// in the symbols before them as far as they look more like the carrier
// carrying on the pattern than like noise, then decides every symbol against
// the fitted carrier and fits again on the decided symbols: the turn from the
// peak of their spectrum (the maximum-likelihood estimate of a tone's
// frequency), the phase from their mean.
#pragma once

#include <complex>
#include <vector>

namespace dsk {

class dsp_preamble_fit {
 public:
  // The fitted carrier's size against the symbols' root mean square from
  // which the run is a signal: about 0.85 at the weakest signal worth
  // taking, about 1/sqrt(n) for n symbols of noise; a run already taken
  // holds down to kHeldSignal.
  static constexpr float kSignal = 0.8f;
  static constexpr float kHeldSignal = 0.75f;
  // Symbols of the run fitted at least; a symbol at its start below this
  // part of the run's mean power is not taken as part of it (the swing
  // becomes strong a little before the equalised symbols show the signal).
  static constexpr int kMinRun = 8;
  static constexpr float kWeak = 0.25f;
  // Symbols off the pattern, once decided, in a run still taken (one symbol
  // turned over by noise breaks it twice).
  // and one more for every kSymbolsPerBreak symbols beyond kMinRun (a long
  // run at a few dB holds a turned symbol or two).
  static constexpr int kBreaks = 2;
  static constexpr int kSymbolsPerBreak = 4;
  // The most turn a symbol taken, in radians (6 Hz at 31.25 symbols/s; the
  // terminal's bit decision fails at 7.8 Hz).
  static constexpr float kMaxTurn = 1.2f;

  // Fits the carrier to `symbols` (oldest first), of which the last `run`
  // are known to be in the run, and from which the carrier's size against
  // the symbols' root mean square is a signal. False if there is nothing to
  // fit or the run does not look like a signal.
  bool execute(const std::vector<std::complex<float>>& symbols, int run, float signal = kSignal);

  // The first symbol of the run, as found.
  int first() const { return first_; }
  // The turn per symbol in radians, and the carrier at symbol `k`.
  float turn() const { return turn_; }
  std::complex<float> carrier(int k) const;
  // The sign of symbol `k` (first() <= k) against the carrier: +1 or -1.
  float decision(int k) const { return decisions_[static_cast<std::size_t>(k)]; }

 private:
  void decide(const std::vector<std::complex<float>>& symbols);
  void fit(const std::vector<std::complex<float>>& symbols);

  int first_ = 0;
  int last_ = 0;
  float turn_ = 0.0f;
  std::complex<float> at_last_{};  // the carrier at the last symbol
  std::vector<float> decisions_;
  std::vector<float> sizes_;  // the spectrum's size at the points searched
};

}  // namespace dsk
