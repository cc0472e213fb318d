// A reference for each symbol from the channel around it, both ways. The
// receiver's phases wait in the look-back for about twenty symbols before
// they go out, so the symbols after the one going out are already known:
// the channel's gain and phase at it (the carrier, its turn and its fade)
// can be measured over a window on both sides of it, where the tracker's
// loop sees only the symbols before it. In a fade the loop gives way to the
// differential reference, the symbol before with all its noise; a window of
// neighbours, each turned to the carrier's sign by its decision, is nearly
// clean even where the channel turns within a few symbols, and with
// differentially encoded data that is worth most in the fades, where the
// errors are.
//
// The decisions come in two steps. The square of each symbol does not depend
// on the data; its sum over a short window gives the square of the channel,
// and its root, kept continuous from one symbol to the next, a first
// reference against which each symbol of the window is decided. Those
// decisions turn the symbols into samples of the channel, and the reference
// is their mean over a window that leaves the symbol itself out. The window's
// length follows the channel: of a few lengths, the one whose reference
// predicts the neighbouring symbols best (least residual power) is taken.
//
// The reference is used only where it is the better one, symbol by symbol:
// where the channel is slow enough that a window of several symbols fits it
// best (in a channel that turns within a few symbols the symbol before is as
// good a reference in the fades, where the errors are), where its residual
// is well below that of the symbol before as a reference, and where the
// equaliser has seen a signal for a while (so that noise alone keeps to what
// the chain gave, the tracker's blend, and the window holds no noise from
// before key-down). A preamble's symbols, measured again against a carrier
// fitted over the whole run, go out as they are. The reference's phase is its own, plus half a
// cycle for a reversed symbol, plus dsp_phase_tracker::kKeptDeviation of
// the symbol's own deviation from it, as the tracker gives it: the phases
// still turn with the offset and a weak signal still scatters on the tuning
// indicator. Each phase given out is the one before turned by the change of
// the reference chosen for it, so that a switch between the two hands the
// terminal exactly one reference's change.
#pragma once

#include <array>
#include <complex>

namespace dsk {

class dsp_channel_smoother {
 public:
  // Symbols kept after they went out, and the most taken after the one
  // going out.
  static constexpr int kHistory = 24;
  static constexpr int kAhead = 24;
  // Symbols each way of the window over the squares.
  static constexpr int kSquareSpan = 2;
  // Window lengths (symbols each way) to choose from, and symbols each way
  // over which their residuals are compared.
  static constexpr std::array<int, 5> kSpans = {1, 2, 4, 8, 16};
  static constexpr int kResidualSpan = 6;
  // Symbols from one choice of the window to the next.
  static constexpr int kSelectEvery = 4;
  // Residual of the reference against the differential reference's from
  // which it gives way, and the span to the differential reference alone.
  static constexpr float kResidualStart = 0.6f;
  static constexpr float kResidualSpanRatio = 0.3f;
  // The shortest window with which the reference may be used (a channel
  // slow enough for it), and how far the best such window's residual may
  // lie above the best of all.
  static constexpr int kSlowSpan = 4;
  static constexpr float kSlowSlack = 1.2f;
  // Symbols in a row with a signal before the reference may be used: the
  // window then holds no noise from before key-down.
  static constexpr int kSettleSymbols = 16;
  // The weight from which the reference's change goes out.
  static constexpr float kTakeOver = 0.5f;
  // The most the weight of the reference grows from one symbol to the next.
  static constexpr float kWeightStep = 0.125f;

  // What the chain gave for one symbol.
  struct symbol {
    std::complex<float> full;    // fully equalised
    std::complex<float> given;   // what goes out without the smoother
    float signal = 0.0f;         // the equaliser's measure of a signal, 0 .. 1
    float turn = 0.0f;           // the carrier's turn per symbol, radians
    std::complex<float> centre;  // the matched filter's own centre, 0 if not known
    bool fitted = false;         // measured against a preamble's fit: goes out as given
  };

  dsp_channel_smoother();

  void reset();
  // Takes the symbol going out, `ahead[0]`, and the `count - 1` after it
  // (count >= 1); gives the value whose phase goes out.
  std::complex<float> execute(const symbol* ahead, int count);

 private:
  // One symbol, turned back by the carrier's turn since the first one kept
  // (so that a carrier off the receive frequency stays put in the window):
  // its value, its square, the first reference at it (continuous from one
  // symbol to the next), its decision against that and the channel's sample.
  struct entry {
    std::complex<float> full;  // as the chain gave it
    float turn = 0.0f;
    float back = 0.0f;  // radians turned back
    std::complex<float> z;
    std::complex<float> square;
    std::complex<float> root;
    float decision = 1.0f;
    std::complex<float> sample;
  };
  static constexpr int kRing = 64;  // a power of two above kHistory + kAhead
  std::array<entry, kRing> ring_{};
  long head_ = 0;   // the symbol going out next, counted since reset
  long known_ = 0;  // the end of the symbols kept
  int history_size_ = 0;
  entry& at(long a) { return ring_[static_cast<std::size_t>(a & (kRing - 1))]; }

  float overlap_;        // a neighbour's share of a matched filter centre
  float gain_;           // the equaliser's gain on a symbol against the centre's
  float weight_ = 0.0f;  // how far the reference decides, grown by steps
  int run_ = 0;          // symbols in a row with a signal
  // The window chosen last, its residual and the best of a slow channel's,
  // the differential reference's, and symbols until the next choice.
  int chosen_ = kSpans[0];
  float best_ = 0.0f;
  float best_slow_ = 0.0f;
  float differential_ = 0.0f;
  int select_in_ = 0;
  // The phase given out last, and the phases of both references then.
  float phase_ = 0.0f;
  float last_given_ = 0.0f;
  float last_tracked_ = 0.0f;
  bool has_last_ = false;

  static constexpr int kMax = kHistory + kAhead;
  // The window's samples and their running sums, parts apart.
  std::array<float, kMax> samples_re_{};
  std::array<float, kMax> samples_im_{};
  std::array<float, kMax + 1> sums_re_{};
  std::array<float, kMax + 1> sums_im_{};
  std::array<float, kMax + 1> reciprocals_{};  // 1/i, 0 for 0

  // Takes in the symbols from `ahead[first]` on and renews the first
  // references that depend on them.
  void take(const symbol* ahead, int first, int count);
};

}  // namespace dsk
