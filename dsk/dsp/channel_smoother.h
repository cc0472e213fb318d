// A coherent reference that follows the channel through fading, from the
// symbols waiting in the receiver's look-back queue. The terminal decides
// each bit from the change of phase between two symbols; against the
// previous symbol (the differential reference) both symbols' noise goes into
// every decision, and in a fade that previous symbol is as weak as the one
// decided. A reference smoothed over many symbols on both sides is nearly
// clean even there: with a perfect reference a differentially encoded bit
// goes wrong with 2p(1-p), p the symbol error at that fade level, and
// averaged over Rayleigh fading that is 0.8-0.9 dB less Eb/N0 than the
// differential detector needs for the same error rate.
//
// The channel's complex gain is followed per symbol by Kalman filters (the
// gain and its change per symbol, in the receiver's own oscillator frame
// turned by the tracker's turn), each matched to one rate of fading, from a
// steady carrier to a path that turns within a few symbols. Each filter
// decides every symbol against its own prediction and takes the decided
// symbol as its observation, the matched filter's centre with the
// neighbours taken out by their decisions scaled by the predicted gain (as
// the tracker does: it costs no noise, where the equaliser's inverse filter
// costs a quarter of a decibel); a backward (Rauch-Tung-Striebel) pass over
// the symbols still waiting gives the gain at the symbol given out, seen
// from both sides. That symbol is decided again against the estimate made
// without its own observation, and its phase given out is the reference's,
// plus half a cycle for a reversed symbol, plus the part of its own
// deviation that the tracker keeps: the phases still turn with the offset
// and a weak signal still scatters on the tuning indicator. The filter whose
// innovations fit best around that symbol gives it. Where the window holds
// a fade (and the reference decides in full), the filter's own decisions against its predictions
// are what go wrong, and the estimate with them: there every waiting symbol is decided again
// against the smoothed estimate without its own observation, its neighbours taken out by those
// decisions, and the chosen filter runs over them once more, each symbol observed as its expected
// value with the spread of an unsure decision as noise, so that a doubtful symbol in the fade moves
// the estimate little. The reference given out turns with the channel's power-weighted turn, not
// with its swing through a fade's null (see execute).
//
// The reference takes over from what the chain gives (the tracker) only
// where the equaliser sees a signal and the estimate is cleaner than one
// symbol, and never in a run of reversals, where the chain's fit over the
// whole run gives the preamble that the terminal's carrier detect waits
// for: in noise alone and before a signal is settled the chain's output
// comes out unchanged. Nor on a slowly fading signal strong over the whole
// window, where the symbol before is reference enough: there the filter
// chosen runs alone and the backward pass is not made, which is most of a
// clean recording's decode. It takes over by a small step a symbol, as the
// tracker does, so that a change of reference does not read as a change of
// phase. While the window holds noise alone the filters sleep and only the
// noise is measured; they wake, started afresh from the window, as a signal
// comes into it.
#pragma once

#include <array>
#include <complex>

namespace dsk {

class dsp_channel_smoother {
 public:
  // Rates of fading the filters are matched to: the channel's change over
  // one symbol, in radians (a Gaussian Doppler spectrum of spread 2 sigma
  // Hz: 2 pi sigma / 31.25).
  static constexpr std::array<double, 5> kRates = {0.002, 0.01, 0.03, 0.07, 0.15};
  static constexpr int kModels = static_cast<int>(kRates.size());
  // The noise driving the gain itself, against that driving its change per
  // symbol (the square of a filter's rate times the signal's power): a
  // little, so that a turn the model does not know is followed too.
  static constexpr double kGainNoise = 0.05;
  // The innovation's bound, in its standard deviations.
  static constexpr double kOutlier = 3.0;
  // Most symbols a window holds.
  static constexpr int kWindow = 32;
  // Part of each symbol taken into the noise's measure and into the
  // signal's power, and the weight of the innovations before a window
  // against those in it.
  static constexpr double kNoiseSmoothing = 1.0 / 128.0;
  static constexpr double kPowerSmoothing = 1.0 / 256.0;
  static constexpr double kLikelihoodMemory = 1.0 / 32.0;
  // The equaliser's measure of a signal, averaged over the window, from
  // which the reference may take over, and the span to full take-over (in
  // noise alone the measure flickers up now and then; over a window it
  // stays low).
  static constexpr float kSignalStart = 0.65f;
  static constexpr float kSignalSpan = 0.25f;
  // The signal's power over the window against the noise's from which the
  // reference may take over, and the span to full take-over: in noise alone
  // it stays near 0, and in a deeper fade neither reference helps.
  static constexpr float kSnrStart = 1.0f;
  static constexpr float kSnrSpan = 1.0f;
  // The power of the window's weakest symbol against the noise's above
  // which the symbol before is reference enough on a slowly fading
  // channel: there a differential decision goes wrong far less often than
  // once in a transmission, and
  // the reference waits for a fade to come into the window (it sees one
  // some twenty symbols before it is given out).
  static constexpr double kPlainSnr = 16.0;
  // The fastest fading (the chosen filter's rate) at which that holds: on a
  // faster one the channel's change from one symbol to the next puts a
  // floor under the differential decision's errors however strong it is.
  static constexpr double kPlainRate = 0.01;
  // The power of the window's weakest symbol against the noise's below
  // which the window holds a fade, and its symbols are decided again
  // against the first pass's estimate for a second.
  static constexpr double kFadeSnr = 4.0;
  // The estimate's variance against the symbol before as a reference (its
  // noise and the channel's change over one symbol) below which the
  // reference takes over in full, and the span over which it gives way.
  static constexpr float kCleanVariance = 0.5f;
  static constexpr float kVarianceSpan = 0.3f;
  // Part of the way to the reference's own phase the reference given out
  // goes at each symbol while it decides the output in full (all of the
  // way where it does not decide it at all).
  static constexpr float kFollow = 0.1f;
  // The most the weight changes from one symbol to the next, upwards.
  static constexpr float kWeightStep = 0.125f;
  // The equaliser's measure of a signal, averaged over the window, below
  // which the filters sleep and above which they wake, started afresh from
  // the window (as at reset) with the noise measured meanwhile: where the
  // window holds noise alone their estimates are never used, and they were
  // most of the receiver's work on an hour of noise. Waking well below
  // kSignalStart, they have run over the whole window for some symbols
  // before the reference may take over (the average moves by at most one
  // symbol's part a symbol).
  static constexpr float kWakeSignal = 0.5f;
  static constexpr float kSleepSignal = 0.4f;
  // The filters' measure of the noise in noise alone, against the symbols'
  // power: each follows some of the noise as gain. Asleep, the noise is
  // measured from the symbols' power scaled by this, so that the gate sees
  // a signal coming up as it would with the filters awake.
  static constexpr double kAsleepNoise = 0.6;

  // What the chain knows of one waiting symbol.
  struct symbol {
    std::complex<float> value;   // fully equalised
    std::complex<float> centre;  // the matched filter's own centre
    bool centred = false;        // the centre is known (not for a preamble measured again)
    float turn = 0.0f;           // the carrier's turn from the symbol before, radians
    float signal = 0.0f;         // the equaliser's measure of a signal, 0 .. 1
    bool preamble = false;       // in a run of reversals, which the chain's fit gives
  };

  dsp_channel_smoother();
  void reset();
  // `window[0]` is the symbol given out now, `window[1..n-1]` those after it
  // still waiting; `given` what the chain gives for it. Returns the value
  // whose phase is given out.
  std::complex<float> execute(const symbol* window, int n, std::complex<float> given);

  // How far the reference now decides the output, 0 to 1.
  float weight() const { return weight_; }

 private:
  // A filter's state: the gain and its change per symbol, and their
  // covariance (real: the noise is circular and the model's turn unitary).
  struct state {
    std::array<std::complex<double>, 2> x{};
    std::array<double, 3> p{};  // p00, p01, p11
  };
  struct step {
    state predicted;
    state filtered;
    std::complex<double> clean;     // the symbol without its neighbours
    std::complex<double> rotation;  // the turn into it
    bool had_next = false;          // the symbol after it was known
    double decision = 1.0;
    double innovation = 0.0;  // its square, bounded
    double likelihood = 0.0;
    // The backward pass's gain from the step after into this one (c00, c01,
    // c10, c11): it depends on the covariances alone, so it holds as long
    // as both steps do, and the window after reuses it.
    std::array<double, 4> back{};
    bool back_known = false;
    bool back_none = false;  // no gain: the filtered state stands
  };
  struct model {
    state now;                // after the last symbol given out
    double decision = 0.0;    // of that symbol (0: none)
    double likelihood = 0.0;  // of the innovations before the window, fading
    double window = 0.0;      // of those over the window
  };
  double overlap_;  // a neighbour's share of a matched filter centre
  double gain_;     // the equaliser's gain on a symbol against the centre's
  std::array<model, kModels> models_{};
  // Each filter's steps over the window, and the window's symbols they were
  // computed from, in rings from base_: the window moves on by one symbol
  // at a time, and only the new symbols need new steps.
  std::array<std::array<step, kWindow>, kModels> steps_{};
  std::array<symbol, kWindow> seen_{};
  std::array<std::complex<double>, kWindow> rotations_{};  // half their turns
  int base_ = 0;
  int cached_ = 0;
  int alone_ = -1;       // the filter that runs alone on a plain signal, or -1
  double noise_ = 0.0;   // the variance of one symbol's noise
  double power_ = 0.0;   // the symbols' mean power
  long count_ = 0;       // symbols given out since reset
  bool asleep_ = false;  // the filters sleep: the window holds noise alone
  float weight_ = 0.0f;
  std::complex<float> last_reference_{};  // the symbol before's, decided
  float last_phase_ = 0.0f;               // the reference given out for it
  // The channel's change from it to the symbol now, as its window saw it.
  std::complex<double> last_change_{};

  void start(const symbol* window, int n);
  // Each filter knowing nothing of the gain, at the power and the noise
  // measured.
  void start_models();
  // Filter `m`'s state a symbol on, turned by `turn`.
  state predict(int m, const state& before, std::complex<double> turn) const;
  // `pr` updated by the gain `seen` with its noise, into `f`; returns the
  // innovation taken, bounded.
  static std::complex<double> update(const state& pr, std::complex<double> seen, double noise,
                                     state& f);
  // One symbol into a filter: prediction, decision, update.
  // `next` the symbol after `s`, or null; `half` half the turn into `s`,
  // as a unit value.
  void forward(int m, const state& before, double before_decision, const symbol& s,
               const symbol* next, std::complex<double> half, step& out) const;
  // The gain at window[0] from both sides, from `steps` (filter `m`'s, of
  // either pass) over the `n` symbols of the window. `turns`: the sum of
  // each smoothed gain times the one before's conjugate; `second`: the
  // smoothed gain at window[1]; `each`, where not null, is given the
  // smoothed state at every symbol of the window.
  state smooth(std::array<step, kWindow>& steps, int m, int n, std::complex<double>& turns,
               std::complex<double>& second, state* each);
  // A symbol's observation of the gain: the symbol times its decision (or
  // its expected value), the noise about the gain, and the symbol without
  // its neighbours.
  struct observation {
    std::complex<double> value;
    double noise;
    std::complex<double> clean;
  };
  // Filter `m` over the window's `n` steps again from smoothed_, each
  // symbol observed as decided against the others' gain, its noise raised
  // by how unsure that decision is; the steps into again_. Returns
  // window[0]'s observation.
  observation refit(int m, int n, const symbol* window);
  // The gain a smoothed state `both` gives without the observation `value`
  // of the given noise that went into it, and that gain's variance (the
  // noise, where the observation was all the state knew).
  struct left_out {
    std::complex<double> gain;
    double variance;
  };
  left_out without(const state& both, std::complex<double> value, double noise) const;
  // The second pass's steps, in the same ring as steps_, and the first
  // pass's smoothed gain at each symbol of the window.
  std::array<step, kWindow> again_{};
  std::array<state, kWindow> smoothed_{};
};

}  // namespace dsk
