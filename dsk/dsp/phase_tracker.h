// Carrier phase tracking over many symbols. The terminal decides each bit
// from the change of phase between two symbols, so with phases measured
// against the receiver's own oscillator both symbols' noise goes into every
// decision. This block follows the carrier's phase and its turn per symbol
// (a second-order loop on the decided symbols) and gives each symbol's phase
// against that clean reference instead: the reference's phase, plus half a
// cycle for a reversed symbol, plus a part of the symbol's own deviation from
// it. So the phase still turns from symbol to symbol by the frequency offset
// (the terminal's frequency correction, tuning indicator and carrier detect
// see it as before), a weak signal still scatters on the tuning indicator,
// and a bit decision goes wrong only where a symbol itself falls on the
// wrong side of the reference.
//
// With the reference known, the neighbours' overlap is taken out by what
// they were (the decisions, scaled by the reference) rather than by the
// equaliser's inverse filter, which costs no noise. The next symbol's
// decision is a first guess from the equalised symbol, so the output lags
// one symbol more than the equaliser.
//
// Where the decisions do not hold together (noise alone, a deep fade, a
// carrier moving faster than the loop) the lock measure falls, or the bit
// decisions the terminal would make on the tracked phases part from those on
// the equalised ones; then the equaliser's own symbol, the differential
// reference, comes out instead.
#pragma once

#include <complex>

namespace dsk {

class dsp_phase_tracker {
 public:
  // Output lag in symbols after the equaliser.
  static constexpr int kDelay = 1;
  // Part of its own deviation from the reference a symbol keeps in the phase
  // given out.
  static constexpr float kKeptDeviation = 0.35f;
  // The loop's noise bandwidth against the symbol rate, and its damping.
  static constexpr float kLoopBandwidth = 0.045f;
  static constexpr float kDamping = 0.8f;
  // Symbols over which the reference is averaged from key-down on before the
  // loop alone follows it, and symbols in a row without a signal (in the
  // equaliser's measure) after which the next signal is a new one.
  static constexpr int kAcquireSymbols = 16;
  static constexpr int kGapSymbols = 8;
  // Symbols from key-down before the tracked reference may decide the output.
  static constexpr int kTrustSymbols = 4;
  // The equaliser's measure of a signal from which a new signal is
  // acquired; part of each symbol taken into the followed measure, and the
  // gain from it to the part tracking may take (so that noise alone, where
  // the measure stays near 0, keeps to the differential reference).
  static constexpr float kStartSignal = 0.5f;
  static constexpr float kSignalSmoothing = 0.125f;
  static constexpr float kSignalGain = 2.5f;
  // Part of each symbol taken into the lock measure, the measure (mean of
  // cos 2 psi over the symbols' deviations psi: 1 clean, 0 noise) from which
  // tracking takes over, and the span to full take-over.
  static constexpr float kLockSmoothing = 0.125f;
  static constexpr float kLockStart = 0.3f;
  static constexpr float kLockSpan = 0.25f;
  // Part of each symbol taken into the agreement of the tracked and the
  // differential bit decisions, and the agreement below which tracking
  // gives way (a carrier turning faster than the loop, as in a fade, makes
  // them differ in bursts; in steady noise they differ in a few symbols of
  // a thousand).
  static constexpr float kAgreementSmoothing = 0.03125f;
  static constexpr float kAgreementStart = 0.88f;
  static constexpr float kAgreementSpan = 0.05f;
  // A loop that lags (a carrier that fades and turns faster than it can
  // follow): the symbols' deviations from the reference, followed quickly,
  // lean to one side. From this lean (radians) tracking gives way over the
  // span; noise alone leans far less.
  static constexpr float kLeanSmoothing = 0.25f;
  static constexpr float kLeanStart = 0.3f;
  static constexpr float kLeanSpan = 0.2f;
  // A fading signal: the reference's size against its slow mean, its
  // logarithm's size followed (0 for a steady carrier, about 0.5 for
  // Rayleigh fading), and from where tracking gives way over the span.
  // Where the carrier fades and turns faster than the loop, the loop's
  // decisions break in bursts that its other measures see too late.
  static constexpr float kAmplitudeSmoothing = 1.0f / 64.0f;
  static constexpr float kFadingSmoothing = 1.0f / 32.0f;
  static constexpr float kFadingStart = 0.1f;
  static constexpr float kFadingSpan = 0.05f;
  // The most the weight of tracking changes from one symbol to the next.
  static constexpr float kWeightStep = 0.125f;

  dsp_phase_tracker();

  // Back to the state of a new tracker.
  void reset();
  // What the equaliser knows of one symbol.
  struct input {
    std::complex<float> symbol;    // fully equalised
    std::complex<float> fallback;  // as the equaliser gives it out
    std::complex<float> centre;    // the matched filter's own centre
    float turn = 0.0f;             // the equaliser's turn per symbol, radians
    float signal = 0.0f;           // its measure of a signal, 0 (noise) .. 1
  };

  // Takes one symbol; gives the symbol kDelay before it, whose phase is the
  // phase to report.
  std::complex<float> execute(const input& in);

  // The carrier now turns `turn` radians a symbol more (the receiver was
  // retuned).
  void retune(float turn) {
    turn_ += turn;
    turn_square_ *= std::polar(1.0f, 2.0f * turn);
  }

  // Starts tracking at once on a carrier found otherwise (a fit over a
  // preamble), in place of acquiring it: `pending` is the symbol that comes
  // out at the next call, `reference` the carrier at it (as the equaliser
  // measures it) and `turn` its turn per symbol; `decision`, `phase` and
  // `symbol` are the sign, the phase given out and the fully equalised value
  // of the symbol before it.
  struct seed {
    input pending;
    std::complex<float> reference;
    float turn = 0.0f;
    float decision = 1.0f;
    float phase = 0.0f;
    std::complex<float> symbol;
  };
  void start(const seed& s);

  // The loop's turn per symbol, radians.
  float turn() const { return turn_; }
  // How far tracking now decides the output, 0 (differential) to 1.
  float lock() const { return lock_weight_; }
  bool finite() const;

 private:
  // The pending symbol without its neighbours, its sign against the
  // reference, its value along the reference and its deviation from it.
  struct decided {
    std::complex<float> clean;
    float decision = 1.0f;
    std::complex<float> along;
    float deviation = 0.0f;
  };
  std::complex<float> squared_change(std::complex<float> symbol);
  bool acquire(const input& p, std::complex<float> square);
  void decide(const input& p, std::complex<float> next, decided& d) const;
  void follow(const decided& d, float n);
  void agree(float tracked, float equalised);
  void measure(const decided& d, std::complex<float> ref, bool fresh, float n);
  float target_weight() const;

  float overlap_;  // a neighbour's share of a matched filter centre
  float gain_;     // the equaliser's gain on a symbol against the centre's
  float alpha_;    // the loop's phase gain
  float beta_;     // its frequency gain
  input pending_{};
  bool has_pending_ = false;
  std::complex<float> reference_{};  // the pending symbol's predicted reference
  float turn_ = 0.0f;                // the loop's turn per symbol, radians
  float last_decision_ = 1.0f;       // +1 or -1 for the symbol before the pending one
  int acquired_ = 0;                 // symbols since the signal began
  int gap_ = kGapSymbols;            // symbols in a row without a signal
  float signal_ = 0.0f;              // the equaliser's measure, followed
  float lock_ = 0.0f;
  float lock_weight_ = 0.0f;
  float agreement_ = 1.0f;
  float lean_ = 0.0f;                  // the deviations, followed
  float amplitude_ = 0.0f;             // the reference's size, followed slowly
  float fading_ = 0.0f;                // the size of the log of its ratio to that
  float last_tracked_ = 0.0f;          // phases of the symbol before, radians: tracked
  float last_equalised_ = 0.0f;        // and fully equalised
  std::complex<float> turn_square_{};  // mean squared change while acquiring
  int turn_signals_ = 0;               // symbols in it
  std::complex<float> last_symbol_{};
};

}  // namespace dsk
