// The carrier of a run of reversals, fitted to the whole run at once: its
// turn per symbol and its phase, and the sign of each symbol against it.
// Where a loop needs many symbols to settle, a fit over the run is as good
// at its first symbol as at its last. The fit starts from the reversal
// pattern of the run's last symbols (which the power swing has shown), takes
// in the symbols before them for as long as they carry on the pattern (one
// symbol off it is passed over where the one before is on it), then
// decides every symbol against the fitted carrier and fits again on the
// decided symbols: the turn from the weighted change between neighbours
// (the estimator that reaches the bound for a tone in noise), the phase from
// their mean.
#pragma once

#include <complex>
#include <vector>

namespace dsk {

class dsp_preamble_fit {
 public:
  // A symbol before the run is taken in where its part along the predicted
  // carrier, against the carrier's size, has the pattern's sign and at
  // least this size.
  static constexpr float kTakeIn = 0.25f;
  // The fitted carrier's size against the symbols' root mean square from
  // which the run is a signal: about 0.85 at the weakest signal worth
  // taking, about 1/sqrt(n) for n symbols of noise.
  static constexpr float kSignal = 0.8f;
  // Symbols of the run fitted at least; a symbol at its start below this
  // part of the run's mean power is not taken as part of it (the swing
  // becomes strong a little before the equalised symbols show the signal).
  static constexpr int kMinRun = 8;
  static constexpr float kWeak = 0.25f;
  // Symbols off the pattern, once decided, in a run still taken (one symbol
  // turned over by noise breaks it twice).
  static constexpr int kBreaks = 2;
  // The most turn a symbol taken, in radians (6 Hz at 31.25 symbols/s; the
  // terminal's bit decision fails at 7.8 Hz).
  static constexpr float kMaxTurn = 1.2f;

  // Fits the carrier to `symbols` (oldest first), of which the last `run`
  // are known to be in the run. False if there is nothing to fit or the run
  // does not look like a signal.
  bool execute(const std::vector<std::complex<float>>& symbols, int run);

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
};

}  // namespace dsk
