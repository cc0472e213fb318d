// The signal browser: finds every signal of this mode in the passband and
// decodes each with a receiver of its own. The spectrum, averaged over about
// a second, shows where power stands above the noise; a receiver is started
// on each such place, and it is a signal once its receiver locks (see
// dsp_channel_receiver). A signal whose receiver has not been locked for
// kForgetSeconds is dropped.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsk/dsp/channel_receiver.h"
#include "dsk/dsp/spectrum.h"
#include "dsk/dsp/thread_pool.h"
#include "dsk/dsp/varicode_decoder.h"

namespace dsk {

class dsp_signal_browser {
 public:
  struct config {
    double low_hz = 200.0;
    double high_hz = 2800.0;
    int max_channels = 48;
    int threads = 1;  // the receivers' threads, the caller's among them
    // Sum the spectra of the periods taken (spectrum_sum()), for a caller
    // that hands over several periods at a time and wants each one's.
    bool sum_spectra = false;
  };

  // One signal found.
  struct signal {
    int id = 0;             // stays the same while it is kept
    double hz = 0.0;        // measured carrier
    float strength_db = 0;  // power around it over the noise in as wide a band
    bool on_air = false;    // its receiver is locked now
    double heard_s = 0.0;   // when it was last on the air, seconds of audio
    std::string text;       // what it sent, oldest first (at most kTextKept)
    long characters = 0;    // all it sent since found, text's end included
  };

  static constexpr double kSmoothing = 1.0 / 32.0;  // of the spectrum, per period
  // Signal width summed for detection: +-kHalfWidthBins (about +-20 Hz).
  static constexpr int kHalfWidthBins = 5;
  // Power over the noise in that width at which a receiver is started.
  static constexpr double kStartRatio = 2.0;
  // No second receiver closer than this to one that runs.
  static constexpr double kSpacingHz = 20.0;
  // A receiver that has not locked in this time is stopped, and nothing is
  // started there again for kRestSeconds.
  static constexpr double kTrialSeconds = 4.0;
  static constexpr double kRestSeconds = 6.0;
  // Unless the power there has grown by this factor since.
  static constexpr double kRetryGrowth = 1.6;
  // A signal becomes one after this many locked symbols.
  static constexpr long kFoundSymbols = 8;
  // A signal off the air this long is parked: its line stays (until
  // kForgetSeconds), its receiver stops, and a receiver is started on it
  // again when power stands there, going on with its line.
  static constexpr double kParkSeconds = 4.0;
  // Sooner once its over has ended (the carrier detector went off in the
  // postamble): only a new over brings it back, and the power of the one
  // that ended, fading from the average, wakes nobody (a wake wants power
  // growing there).
  static constexpr double kEndedParkSeconds = 1.0;
  static constexpr double kForgetSeconds = 90.0;
  // A receiver this far below the strongest signal on the air is on its
  // side products (the distortion of a card or a recording's rounding,
  // tens of dB below it, which a receiver can lock on where no noise
  // covers them), and does not become a signal.
  static constexpr double kSideProductDb = 60.0;
  static constexpr std::size_t kTextKept = 240;
  // A receiver starts on the audio of this many periods before the survey
  // that started it: the average needs about a second to show a new signal,
  // and the receiver wants the preamble before it (about 1.3 s).
  static constexpr long kBackFillPeriods = 160;
  // A parked line is woken at the first survey that shows power again
  // there, without waiting for it to settle: its receiver, on the carrier
  // the line had, needs less of the audio before (about 3 s). One that
  // locks without a preamble all the same is started again on more.
  static constexpr long kWakePeriods = 96;
  // The audio kept: a receiver that locked without having heard a preamble
  // is started again on up to this many periods (about 10 s), enough for a
  // weak signal that took a few trials to lock on.
  static constexpr long kKeptPeriods = 320;

  dsp_signal_browser(const dsp_varicode_decoder::table& t, config c);
  explicit dsp_signal_browser(const dsp_varicode_decoder::table& t)
      : dsp_signal_browser(t, config{}) {}

  // Takes one symbol period of audio (kSamplesPerSymbol samples).
  void execute(const float* period);
  // Takes `periods` symbol periods one after the other; with more than one
  // thread the receivers run side by side a few periods at a time.
  void execute_block(const float* audio, long periods);

  // Seconds of audio taken.
  double seconds() const { return static_cast<double>(periods_) * kSamplesPerSymbol / kSampleRate; }
  const dsp_spectrum& spectrum() const { return spectrum_; }
  // With config::sum_spectra, the bins' power summed over the periods taken
  // since clear_spectrum_sum(); empty without.
  const std::vector<float>& spectrum_sum() const { return spectrum_sum_; }
  void clear_spectrum_sum() { std::fill(spectrum_sum_.begin(), spectrum_sum_.end(), 0.0f); }
  // The noise power of one bin, from the averaged spectrum.
  double noise_floor() const { return floor_; }

  // The signals found, sorted by frequency.
  std::vector<signal> signals() const;
  // Receivers started since the beginning (signals and trials).
  long receivers_started() const { return next_id_ - 1; }
  // Receivers running (signals and trials).
  int receivers() const;

 private:
  struct channel {
    int id;
    std::unique_ptr<dsp_channel_receiver> receiver;
    double started_s;
    double start_ratio;     // power over the noise where it was started
    double heard_s = -1.0;  // -1: never locked long enough
    float strength_db = 0.0f;
    bool side_product = false;
    bool twin = false;     // a symbol rate beside a stronger signal
    bool on_line = false;  // started where the squared baseband showed a line
    bool parked = false;
    double woke_s = -1.0;     // when a receiver was last started on it again
    double kept_hz = 0.0;     // its carrier when parked
    bool replayed = false;    // its receiver was started again once it locked
    long preamble_at = -1;    // periods taken when it first heard a preamble
    bool restarted = false;   // its receiver was started again at the preamble
    std::string woke_text{};  // the line's text when its receiver was started
    long woke_characters = 0;
    bool found() const { return heard_s >= 0.0; }
  };
  // A place where power stands and no receiver runs yet.
  struct candidate {
    double hz;
    int surveys;       // in which it was seen
    long last_survey;  // the last of them
  };
  struct rest {
    double hz;
    double until_s;
    double ratio;  // of the trial that failed there
  };

  // The spectrum is surveyed every this many periods.
  static constexpr long kSurveyPeriods = 8;
  // A receiver starts where power has stood in this many surveys (with
  // gaps of fewer surveys between them; a signal beside a stronger one is a
  // peak in some surveys and not in others): in
  // the first of a new signal the average places it several hertz off, as
  // far as its preamble's two lines are apart, and a receiver started there
  // locks only after the call at the start of the over. The back-fill makes
  // up for the wait.
  static constexpr int kSettleSurveys = 2;
  // A new receiver whose measure over the audio kept has this coherence
  // and puts the carrier this far from where it was started starts again
  // there.
  static constexpr float kPlacedCoherence = 0.3f;
  static constexpr double kPlacedHz = 0.5;

  // A place to start a receiver: a bin, and the bins either side its
  // carrier is placed from.
  struct peak {
    int bin;
    int reach;
  };
  std::vector<peak> peaks() const;
  void take_spectrum(const float* period);
  // Runs a new receiver over the last `periods` of the audio kept, oldest
  // first.
  void back_fill(dsp_channel_receiver& r, long periods) const;
  // Hands each of the last `periods` of the audio kept (at most all of
  // it) to `f`, oldest first.
  template <typename F>
  void for_each_kept_period(long periods, F f) const {
    // Periods kept so far, the oldest at `first` in the ring.
    const long kept = std::min(periods_, kKeptPeriods);
    const long first = periods_ % kKeptPeriods;
    for (long p = kKeptPeriods - std::min(kept, periods); p < kKeptPeriods; ++p) {
      const long at = (first + p) % kKeptPeriods;
      f(&history_[static_cast<std::size_t>(at * kSamplesPerSymbol)]);
    }
  }
  // The carrier near `hz` from the squared baseband of the last
  // kSquarePeriods of the audio kept, where it shows a clear line:
  // the average shows a new signal about a second after it began, and the
  // audio before that adds only noise to the line.
  static constexpr long kSquarePeriods = 64;
  std::optional<double> squared_carrier_hz(double hz) const;
  void survey();
  void start_where_power_stands();
  void drop_stale();
  // Whether a new receiver may start at `hz` now (see kSettleSurveys).
  bool settled(double hz);
  double band_power(int centre) const;
  double power_between(int low, int high) const;
  // A line's carrier: its receiver's, or where it was when parked until the
  // receiver started on it again has locked.
  static double hz_of(const channel& c);
  void wake(channel& c);
  // `line`, parked, takes over the receiver of `runner`, on its signal.
  static void adopt(channel& line, channel& runner);
  // A new receiver back-filled with the noise before a signal locks only
  // once its coherence, averaged over some 30 symbols, has climbed out of
  // that noise: 40 symbols into the signal at Eb/N0 10 dB, past 2 s with
  // the receiver's latency. Once it has heard a preamble, one started just
  // before the preamble began averages the signal alone from its first
  // symbols and locks as soon as it may. Only where the squared baseband
  // showed a line: noise seldom shows one, and a receiver that averages
  // noise alone over so few symbols locks now and then.
  void restart_at_preamble(channel& c);
  // The periods before the first reversals heard that such a receiver
  // takes: the receiver's latency, the carrier detector's 16 reversals, and
  // a few for the timing to settle.
  static constexpr long kPreambleLeadPeriods =
      dsp_demodulator::kLatency / kSamplesPerSymbol + 16 + 2;
  // A receiver that locked without having heard a preamble was started off
  // the carrier, or after the preamble: one started on the carrier it
  // measured, over the audio kept, reads the over from its first character.
  void replay_without_preamble(channel& c);
  // The strongest power in the band, dB over the noise in a signal's width.
  float strongest_db() const;

  const dsp_varicode_decoder::table& table_;
  config config_;
  dsp_spectrum spectrum_;
  std::vector<double> average_;
  std::vector<double> sums_;    // prefix sums of average_
  std::vector<double> before_;  // sums_ at the survey before
  std::vector<float> history_;  // the last kKeptPeriods periods, a ring of periods
  std::vector<float> spectrum_sum_;
  int low_bin_;
  int high_bin_;
  double floor_ = 0.0;
  float strongest_db_ = 0.0f;  // at the last survey
  long periods_ = 0;
  int next_id_ = 1;
  std::vector<channel> channels_;
  std::vector<rest> rests_;
  std::vector<candidate> candidates_;
  std::vector<std::size_t> running_;  // channels not parked, at each run
  long surveys_ = 0;
  thread_pool pool_;
};

}  // namespace dsk
