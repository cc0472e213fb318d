// Symbol timing recovery on the matched filter's output. A Gardner detector
// compares the output half-way between two symbol centres with the change
// from one centre to the next: on a phase reversal the half-way output is zero
// when the centres are right, and its part along the change tells early from
// late. It works on the complex baseband whatever the carrier phase, gives no
// error on steady symbols (where there is nothing to learn), and is
// normalised by the symbols' power, so its loop gain does not depend on the
// signal level.
//
// The Gardner loop pulls in slowly from far off, and a transmission begins
// anywhere within a symbol. Its preamble of reversals makes the output's
// power swing once a symbol, peaking at the centres; the phase of that swing,
// taken from the output at 16 points a symbol, tells where the centres lie.
// While the swing is strong (reversals), its mean since it became strong
// places the centres instead of the loop: at once when it puts them far from
// the loop's, then following it as the mean settles. So the timing is right
// within a few reversals of key-down, after a gap, and for a new station.
//
// The filter output is needed only at a few samples of each symbol: wants()
// says whether the next sample is one of them; the others are passed by
// skip().
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>

#include "dsk/dsp/lanes.h"
#include "dsk/dsp/signal_format.h"

namespace dsk {

class dsp_symbol_timing {
 public:
  // Part of the normalised timing error taken per symbol once settled, and
  // at the start, falling to the settled gain over kSettleSymbols.
  static constexpr double kDefaultGain = 0.02;
  static constexpr double kStartGain = 0.06;
  static constexpr int kSettleSymbols = 64;
  // Points a symbol at which the power swing is measured.
  static constexpr int kSwingPoints = 16;
  // Part of each symbol's swing taken into the followed one.
  static constexpr double kSwingSmoothing = 0.25;
  // Strength of the swing (its size against the mean power: 0.5 for a clean
  // run of reversals, less in noise, near 0 for steady carrier and noise
  // alone) from which it moves the centres, how far off (in samples) they
  // must be, and at how many centres in a row.
  static constexpr double kSwingStrength = 0.2;
  // Once strong, the swing holds down to this strength.
  static constexpr double kSwingHold = 0.12;
  static constexpr double kSwingMinMove = kSamplesPerSymbol / 16.0;
  static constexpr int kSwingAgreements = 3;
  // The most the swing moves the centres in a symbol once placed, in
  // samples: a settled swing places them within a sample; a short run of
  // reversals in random data does not pull them away.
  static constexpr double kSwingMaxStep = 2.0;
  // Symbols over which the swing's mean is taken at most.
  static constexpr int kSwingMean = 16;

  explicit dsp_symbol_timing(double gain = kDefaultGain);

  // The first centre `start` samples in (0 <= start < kSamplesPerSymbol).
  void reset(double start = 0.0);

  // Whether the next sample's filter output is needed.
  bool wants() const {
    return count_ == wanted_[0] || count_ == wanted_[1] || count_ == wanted_[2] ||
           count_ == wanted_[3] || swing_point();
  }
  // Passes a sample whose output is not needed.
  void skip() { ++count_; }
  // How many samples in a row from the next one on are not needed, at most
  // `most`; and passes `n` of them.
  int unwanted(int most) const {
    std::int64_t next =
        (count_ + kSwingSpacing - 1) & ~static_cast<std::int64_t>(kSwingSpacing - 1);
    // The wanted samples are two pairs, the half-way point's a symbol
    // before the centre's: the first one not passed, without a search.
    const std::int64_t mid = wanted_[0];
    const std::int64_t centre = wanted_[2];
    if (count_ <= mid + 1)
      next = std::min(next, std::max(count_, mid));
    else if (count_ <= centre + 1)
      next = std::min(next, std::max(count_, centre));
    return static_cast<int>(std::min<std::int64_t>(next - count_, most));
  }
  void skip(int n) { count_ += n; }
  // Takes one filter output; true when a symbol centre has been passed, then
  // centre() holds the output at that centre.
  bool execute(std::complex<float> y) {
    history_[static_cast<std::size_t>(count_) & (kHistory - 1)] = y;
    if (swing_point()) take_swing(y);
    // Interpolation needs the sample after the centre.
    return count_++ > wanted_[2] && centre_passed();
  }

  std::complex<float> centre() const { return centre_; }
  // Where that centre lies, in samples since reset (fractional).
  double centre_time() const { return centre_time_; }
  // Whether the swing has been strong for a few symbols: a run of
  // reversals, as in a preamble.
  bool reversals() const { return strong_ >= kSwingAgreements; }
  // Symbols in a row the swing has been strong, up to kSwingMean.
  int run() const { return strong_; }
  // Samples taken since reset.
  std::int64_t count() const { return count_; }
  // Places the next centre where the swing's mean puts it, at once however
  // near the centres already are (a run of reversals has been measured).
  void align_to_swing();
  // Moves the next centre by `samples` (a measure of the run's centres
  // better than the swing's), and keeps the swing from moving them again
  // until its run ends.
  void place(double samples);
  // The power swing's strength now (0.5 for a run of reversals).
  double swing_strength() const { return power_ > 0.0 ? std::abs(swing_) / power_ : 0.0; }
  // False once the state is no longer finite.
  bool finite() const;

 private:
  static constexpr int kHistory = 512;  // a power of two above T + 2
  static constexpr int kSwingSpacing = kSamplesPerSymbol / kSwingPoints;
  // The swing points' turns exp(-j 2 pi n / T), n the point's sample within
  // a symbol: a table, since a swing point costs a sine and a cosine
  // otherwise.
  static const std::array<std::complex<double>, kSwingPoints> kSwingTurns;

  bool swing_point() const { return (count_ & (kSwingSpacing - 1)) == 0; }
  // The output interpolated at time t, in the low half (as a value
  // returned in a register: the compiler returns a complex value in parts).
  lanes::f32x4 at(double t) const;
  // Adds the output at a swing point to this symbol's sums.
  void take_swing(std::complex<float> y) {
    const double power = std::norm(y);
    const auto k = (static_cast<std::uint64_t>(count_) / kSwingSpacing) & (kSwingPoints - 1);
    swing_sum_ +=
        std::complex<double>(power * kSwingTurns[k].real(), power * kSwingTurns[k].imag());
    power_sum_ += power;
    if (++swing_taken_ == kSwingPoints) end_swing();
  }
  // Follows the swing at the end of a symbol's points.
  void end_swing();
  // The centre at next_ and the timing error there, once its samples are in.
  bool centre_passed();
  void schedule();
  void follow_swing();

  double gain_;
  std::array<std::complex<float>, kHistory> history_{};
  std::int64_t count_ = 0;  // samples taken
  double next_ = 0.0;       // time of the next centre
  // The samples the next half-way point and its centre interpolate between,
  // in that order: floor(next_ - T/2) and the one after, floor(next_) and
  // the one after.
  std::array<std::int64_t, 4> wanted_{};
  bool jumped_ = false;                // the last centre was moved by the swing
  int strong_ = 0;                     // symbols in a row with a strong swing
  int settled_ = 0;                    // symbols since reset, up to kSettleSymbols
  std::complex<double> swing_mean_{};  // of the normalised swing, since strong
  std::complex<float> centre_{};
  std::complex<float> previous_{};
  double centre_time_ = 0.0;
  // The power swing: this symbol's sums, and the followed ones.
  std::complex<double> swing_sum_{};
  double power_sum_ = 0.0;
  int swing_taken_ = 0;
  std::complex<double> swing_{};
  double power_ = 0.0;
  int since_jump_ = 0;   // centres since the swing last moved them at once
  bool placed_ = false;  // by place(), in this run of the swing
};

}  // namespace dsk
