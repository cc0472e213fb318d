// The receiver: mixes down at the receive frequency, filters with the matched
// filter, finds the symbol centres itself, removes the neighbours' overlap,
// follows the carrier's phase over many symbols and gives the phase of each
// symbol against that reference as a phase byte: 1/256 cycle units, bit 0
// clear (128 steps). A signal above the receive frequency turns the baseband
// forwards, so its phase grows from symbol to symbol. The receiver makes no
// frequency correction of its own; the terminal does that.
//
// The first symbols of a transmission come before the timing, the
// equaliser's measure of a signal and the carrier reference have settled.
// With the look-back on, the phases come out kLookBackSymbols later than the
// chain gives them. Once the power swing shows a run of reversals (a
// preamble) and the carrier is not yet tracked, the centres are placed where
// the swing puts them, a fit over the run (every symbol of it the filter's
// output kept in the look-back still holds, its start searched among them)
// gives the carrier, the run is measured again where the fitted carrier puts
// the centres and fitted again, the symbols not yet given out are measured
// again against it, and the tracker starts from it. At each centre after
// that, as long as the fit still finds the run, the run is fitted again with
// the new symbol, the centres are moved to where the decided run puts them,
// and the symbols not yet given out are measured again: so the preamble
// comes out as if the receiver had been settled from key-down, against a
// carrier fitted to all of it.
//
// With the look-back on, each symbol as it leaves the queue is measured
// once more against a reference that follows the channel's gain through
// fading, estimated from the symbols on both sides of it (the ones still
// waiting behind it as well as those before), where the signal allows
// (dsk/dsp/channel_smoother.h).
//
// A sample that is not a number, or one far beyond full scale, does not stop
// the receiver: once its filter's output leaves any value that audio within
// full scale can give, or its state is no longer finite, it starts again as
// new, on the same frequency and time base.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsk/dsp/channel_smoother.h"
#include "dsk/dsp/equalizer.h"
#include "dsk/dsp/look_back.h"
#include "dsk/dsp/matched_filter.h"
#include "dsk/dsp/nco.h"
#include "dsk/dsp/phase_tracker.h"
#include "dsk/dsp/preamble_fit.h"
#include "dsk/dsp/symbol_timing.h"

namespace dsk {

class dsp_demodulator {
 public:
  // Symbols by which the phases come out later than the chain gives them,
  // and symbols of a run of reversals after which they are measured again.
  static constexpr int kLookBackSymbols = 20;
  static constexpr int kReplayRun = 3;
  // Centres after the swing's run ends at which a first fit is still tried.
  static constexpr int kSearchAfterRun = 12;
  // From a symbol centre in the input to the sample at which its phase byte
  // comes out with the look-back on: the filter's delay, the equaliser's and
  // the tracker's lag, and the look-back.
  static constexpr int kLatency =
      dsp_matched_filter::kDelay +
      (dsp_equalizer::kDelay + dsp_phase_tracker::kDelay + kLookBackSymbols) * kSamplesPerSymbol;

  // The matched filter's output for audio at full scale (+-1) stays within
  // its window's sum, 256; far beyond that the input was not audio.
  static constexpr float kMaxOutput = 1e6f;

  explicit dsp_demodulator(double timing_gain = dsp_symbol_timing::kDefaultGain);

  // Back to the state of a new receiver, with its first symbol centre guess
  // `start` samples in; the frequency stays.
  void reset(double start = 0.0);
  // A new receive frequency turns the symbols from it on by the difference;
  // the carrier tracking is told, so that its loop need not find it.
  void set_frequency_word(std::uint16_t word) {
    nco_.set_frequency_word(word);
    retune(word * kHzPerFrequencyUnit);
  }
  void set_frequency_hz(double hz) {
    nco_.set_frequency_hz(hz);
    retune(hz);
  }

  // Takes `n` samples of audio; stores the phase byte of every symbol that
  // ends in them (at most `max_phases`) and returns how many. With
  // `differential`, stores there too each symbol's phase byte against the
  // receiver's own oscillator alone, as with tracking off.
  int execute_block(const float* in, int n, std::uint8_t* phases, int max_phases,
                    std::uint8_t* differential = nullptr);

  // Where the centre of the last symbol given lay in the input, in samples
  // since reset.
  double last_symbol_time() const { return last_symbol_time_; }

  // Carrier tracking on (the default) or off: off, every phase is measured
  // against the receiver's own oscillator alone (the differential
  // reference), as a receiver wants that moves its own tuning every few
  // symbols and measures the carrier from the turn of the phases.
  void set_tracking(bool on) { tracking_on_ = on; }

  // The look-back on or off (the default): on, with tracking on, the
  // phases come out kLookBackSymbols later and a preamble is measured again
  // (the terminal's receiver); off, they come out as the chain gives them.
  void set_look_back(bool on) { look_back_on_ = on; }

  // How far the phases given out now follow the tracked carrier reference,
  // 0 (the differential reference alone) to 1.
  float tracking() const { return tracking_on_ ? tracker_.lock() : 0.0f; }

  // How often the receiver has started again on a state that was no longer
  // finite, since it was made.
  long restarts() const { return restarts_; }

  // A baseband value as a phase byte (0 for a value that is not finite).
  static std::uint8_t phase_byte(std::complex<float> z);

 private:
  dsp_nco nco_;
  dsp_matched_filter filter_;
  dsp_symbol_timing timing_;
  dsp_equalizer equalizer_;
  dsp_phase_tracker tracker_;
  double last_symbol_time_ = 0.0;
  // Samples taken before the blocks' own count began (at a restart).
  double time_base_ = 0.0;
  std::int64_t samples_ = 0;
  long restarts_ = 0;
  bool tracking_on_ = true;
  bool look_back_on_ = false;
  std::complex<float> untracked_{};               // the symbol before, with tracking off
  dsp_channel_smoother::symbol last_measured_{};  // and as the smoother takes it
  dsp_channel_smoother smoother_;
  long smoothed_run_ = 0;  // restarts before the symbols the smoother follows

  // Symbols from a centre taken to the symbol the chain gives for it.
  static constexpr int kChainSymbols = dsp_equalizer::kDelay + dsp_phase_tracker::kDelay;
  // What the chain gives for one symbol: the value given out, the value
  // against the receiver's own oscillator alone, and what the channel's
  // smoother takes of it.
  struct output {
    std::complex<float> given;
    std::complex<float> differential;
    dsp_channel_smoother::symbol measured;
  };
  // A symbol given by the chain and not yet given out: its values and its
  // centre in the input, in samples since reset.
  struct pending {
    std::complex<float> given;
    std::complex<float> differential;
    double time = 0.0;
    long run = 0;  // restarts before it was measured
  };
  // Samples mixed down at a time.
  static constexpr int kMixChunk = kSamplesPerSymbol;
  static constexpr int kQueue = 32;  // a power of two above kLookBackSymbols + 2
  std::array<pending, kQueue> queue_{};
  // What the smoother takes of each, at its queue slot and again kQueue
  // on: the symbols from the queue's head on lie in a row, and the smoother
  // reads them where they are.
  std::array<dsp_channel_smoother::symbol, 2 * kQueue> measured_{};
  int queue_head_ = 0;
  int queue_size_ = 0;
  dsp_look_back look_back_;
  dsp_preamble_fit fit_;
  std::vector<std::complex<float>> symbols_;  // measured again
  int owed_ = 0;                              // phase bytes still owed since reset
  bool replay_due_ = false;                   // at the next centre
  bool replayed_ = false;                     // in this run of reversals
  bool refitting_ = false;                    // the run is fitted again at each centre
  int search_left_ = 0;                       // centres a first fit is still tried
  int fitted_ = 0;                            // symbols of the run the last fit found

  void restart();
  void retune(double hz);
  void clear_look_back();
  // The equaliser and the tracker on one centre.
  output chain(std::complex<float> centre, bool reversals);
  // The tracker on the equaliser's last symbol, `fallback` its differential
  // value.
  output track(std::complex<float> fallback);
  // `time` in the timing's samples.
  void push(output symbol, double time);
  // What a try to fit the run came to: taken; refused (nothing changed but
  // the equaliser's window, which has taken this centre); or dropped before
  // anything changed (the chain is still to take this centre).
  enum class fit_try { taken, refused, dropped };
  // Measures again the symbols not yet given out, up to the centre just
  // passed, at the timing's centres now, and moves the centres to come to
  // where the fitted run puts them; not taken where the run does not (or no
  // longer) look like a signal. `again`: the run was fitted at the centre
  // before, and the chain has taken this centre already (never dropped).
  fit_try replay(bool again);
  // A first try whose fit shows under this part of the evidence asked
  // before the run is measured again is dropped: measuring it again and
  // filling the equaliser's window cost most of a try, and such a fit seldom
  // reaches the bar (in noise, where the swing shows short runs, most tries
  // are like that). After the swing's run has ended, a try showing under
  // the smaller part ends the search: a preamble still going on gains
  // evidence with every reversal, and the next run the swing shows starts a
  // search again.
  static constexpr float kTryEvidence = 0.5f;
  static constexpr float kSearchEvidence = 0.25f;
  // A first fit measures the run again at the centres it asks, at most this
  // many times, while they move by a step or more and the fit found a run
  // of at least kRetimeRun symbols.
  static constexpr int kRetimePasses = 3;
  static constexpr double kRetimeStep = kSamplesPerSymbol / 32.0;
  static constexpr int kRetimeRun = dsp_preamble_fit::kMinRun;
  // The shift of the centres that the fitted run asks, in samples.
  double run_timing(double end, int kept, int count) const;

  // Symbols from a retuning until the symbols the tracker takes were
  // measured at the new frequency: the filter's and the equaliser's delay.
  static constexpr int kRetuneSymbols =
      dsp_matched_filter::kDelay / kSamplesPerSymbol + dsp_equalizer::kDelay;
  double hz_ = 0.0;
  bool tuned_ = false;
  float pending_turn_ = 0.0f;  // radians a symbol, still to tell the tracker
  int retune_in_ = 0;          // symbols until then
};

}  // namespace dsk
