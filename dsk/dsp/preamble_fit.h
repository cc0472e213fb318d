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
  // What a run must show to be taken as a signal: the fitted carrier's size
  // against the symbols' root mean square (about 0.85 at the weakest signal
  // worth taking, about 1/sqrt(n) for n symbols of noise), and its evidence,
  // n |c|^2 / (P - |c|^2) for n symbols of mean power P and a carrier c: the
  // log-likelihood of the run against noise in units of the noise power
  // (about 3 a symbol at 5 dB). Noise alone often fits eight symbols or so
  // above the size's bar, seldom many with that much evidence. A first fit,
  // which tries many starts at many centres, asks more (a preamble at 5 dB
  // has it after about fourteen reversals, well before the look-back's
  // first symbols come out); a run already taken holds down to kHeld.
  struct bar {
    float signal = 0.0f;
    float evidence = 0.0f;
  };
  static constexpr bar kFirst{0.8f, 40.0f};
  static constexpr bar kHeld{0.75f, 20.0f};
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
  // are known to be in the run. False if there is nothing to fit or the run
  // does not pass `taken`. With `search_start`, the pattern is first fitted
  // to at least kMinRun symbols and the run's start searched among all of
  // them: a run the power swing has only just shown (a few symbols, too few
  // for the turn) is fitted over enough of the symbols before it.
  bool execute(const std::vector<std::complex<float>>& symbols, int run, bar taken = kFirst,
               bool search_start = false);

  // The evidence of the run as found by the last execute(), whether it
  // was taken or not (0 where nothing was fitted).
  float evidence() const { return evidence_; }
  // The first symbol of the run, as found.
  int first() const { return first_; }
  // The turn per symbol in radians, and the carrier at symbol `k`.
  float turn() const { return turn_; }
  std::complex<float> carrier(int k) const;
  // The sign of symbol `k` (first() <= k) against the carrier: +1 or -1.
  float decision(int k) const { return decisions_[static_cast<std::size_t>(k)]; }

 private:
  // Decides every symbol of the run against the carrier; true if a decision
  // changed.
  bool decide(const std::vector<std::complex<float>>& symbols);
  void fit(const std::vector<std::complex<float>>& symbols);
  // The decided symbols' sum turned back by `w` a symbol to the last.
  std::complex<float> spectrum(const std::vector<std::complex<float>>& symbols, float w) const;
  // The spectrum's greatest size among the `2 points + 1` points `step`
  // apart about 0, in `best`, and its point in `at`; false (nothing found)
  // where there are too many points or the symbols are not finite.
  bool coarse_peak(const std::vector<std::complex<float>>& symbols, int points, float step, int& at,
                   float& best) const;

  int first_ = 0;
  int last_ = 0;
  float turn_ = 0.0f;
  float evidence_ = 0.0f;
  std::complex<float> at_last_{};  // the carrier at the last symbol
  std::vector<float> decisions_;
  // The coarse sums side by side: up to kCoarsePoints points (a run of 64
  // symbols needs 199), and a margin for their rounding against the
  // symbols' sizes.
  static constexpr int kCoarsePoints = 256;
  static constexpr float kCoarseMargin = 1e-4f;
};

}  // namespace dsk
