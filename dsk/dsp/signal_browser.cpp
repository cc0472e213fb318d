// Finding, following and dropping the browser's signals.
#include "dsk/dsp/signal_browser.h"

#include <algorithm>
#include <cmath>

#include "dsk/dsp/squared_carrier.h"

namespace dsk {

namespace {

// Before this many periods the spectrum's history is not yet full audio.
constexpr long kFullPeriods = dsp_spectrum::kSize / kSamplesPerSymbol;
// The average is surveyed once it holds this many periods (a second).
constexpr long kWarmPeriods = kFullPeriods + 32;
// The noise floor is this fraction into the sorted bins of the band: low
// enough to fall between signals when they stand 60 Hz apart, side by side.
constexpr double kFloorQuantile = 0.1;
// A local maximum of the summed power over +- this many bins (about
// +-20 Hz): wider, the skirt of a stronger station 50 Hz away hides the
// weaker one until the stronger stops.
constexpr int kPeakBins = 5;
// The core of a signal, +- this many bins (about +-8 Hz), and how far
// (about 40 Hz) a core's maximum must lie from a maximum of the wide sum to
// be a signal of its own.
constexpr int kCoreBins = 2;
constexpr int kShoulderBins = 10;
// A receiver a symbol rate beside a stronger signal hears that signal's
// keying turned by about a cycle a symbol, as reversals on a carrier of its
// own (between two stations 60 Hz apart their preambles' inner lines make
// one), and does not become a signal.
constexpr double kSymbolRateHz = static_cast<double>(kSampleRate) / kSamplesPerSymbol;
constexpr double kTwinSpreadHz = 4.0;
// Receivers one thread runs in turn.
constexpr long kReceiversPerItem = 16;
// Two receivers closer than this are on one signal.
constexpr double kSameSignalHz = 8.0;
// A receiver gives each symbol this long after the symbol was on the air.
constexpr double kReceiverLatencySeconds =
    static_cast<double>(dsp_demodulator::kLatency) / kSampleRate;

int bin_of(double hz) {
  return static_cast<int>(std::lround(hz / dsp_spectrum::kBinHz));
}

}  // namespace

dsp_signal_browser::dsp_signal_browser(const dsp_varicode_decoder::table& t, config c)
    : table_(t),
      config_(c),
      average_(dsp_spectrum::kBins, 0.0),
      sums_(dsp_spectrum::kBins + 1, 0.0),
      before_(dsp_spectrum::kBins + 1, 0.0),
      history_(static_cast<std::size_t>(kKeptPeriods * kSamplesPerSymbol), 0.0f),
      spectrum_sum_(c.sum_spectra ? dsp_spectrum::kBins : 0, 0.0f),
      low_bin_(std::max(kHalfWidthBins + kPeakBins, bin_of(c.low_hz))),
      high_bin_(std::min(dsp_spectrum::kBins - 1 - kHalfWidthBins - kPeakBins, bin_of(c.high_hz))),
      pool_(std::max(c.threads, 1)) {
  channels_.reserve(static_cast<std::size_t>(std::max(c.max_channels, 1)));
}

void dsp_signal_browser::execute(const float* period) {
  execute_block(period, 1);
}

void dsp_signal_browser::execute_block(const float* audio, long periods) {
  while (periods > 0) {
    // Up to the next survey, so that it sees the same as period by period.
    const long group = std::min(periods, kSurveyPeriods - periods_ % kSurveyPeriods);
    for (long g = 0; g < group; ++g) take_spectrum(audio + g * kSamplesPerSymbol);
    const double now = seconds();
    // Only the receivers that run: a parked one would still cost the
    // threads a turn each.
    running_.clear();
    for (std::size_t i = 0; i < channels_.size(); ++i)
      if (!channels_[i].parked) running_.push_back(i);
    // A few receivers to a thread's item: a receiver's few periods are
    // short beside waking a thread.
    const auto count = static_cast<long>(running_.size());
    const long items = (count + kReceiversPerItem - 1) / kReceiversPerItem;
    pool_.run(static_cast<int>(items), [&](int item) {
      for (long r = item * kReceiversPerItem; r < std::min(count, (item + 1) * kReceiversPerItem);
           ++r) {
        channel& c = channels_[running_[static_cast<std::size_t>(r)]];
        for (long g = 0; g < group; ++g) {
          c.receiver->execute_block(audio + g * kSamplesPerSymbol, kSamplesPerSymbol);
          if (c.preamble_at < 0 && !c.found() && c.receiver->carrier_seen())
            c.preamble_at = periods_ - group + g + 1;
          if (!c.side_product && !c.twin &&
              ((c.receiver->locked_symbols() >= kFoundSymbols && c.receiver->keyed()) ||
               (c.found() && c.receiver->hearing())))
            c.heard_s = now;
        }
        std::string& text = c.receiver->text();
        if (text.size() > kTextKept) text.erase(0, text.size() - kTextKept);
      }
    });
    if (periods_ >= kWarmPeriods && periods_ % kSurveyPeriods == 0) survey();
    audio += group * kSamplesPerSymbol;
    periods -= group;
  }
}

void dsp_signal_browser::take_spectrum(const float* period) {
  spectrum_.execute(period);
  const std::vector<float>& power = spectrum_.power();
  for (std::size_t k = 0; k < spectrum_sum_.size(); ++k) spectrum_sum_[k] += power[k];
  std::copy(period, period + kSamplesPerSymbol,
            history_.begin() + (periods_ % kKeptPeriods) * kSamplesPerSymbol);
  ++periods_;
  // A plain mean while the average is younger than its time constant.
  const double weight = std::max(kSmoothing, 1.0 / static_cast<double>(periods_ - kFullPeriods));
  if (periods_ > kFullPeriods) {
    for (std::size_t k = 0; k < average_.size(); ++k)
      average_[k] += weight * (power[k] - average_[k]);
  }
}

double dsp_signal_browser::band_power(int centre) const {
  return power_between(centre - kHalfWidthBins, centre + kHalfWidthBins);
}

double dsp_signal_browser::power_between(int low, int high) const {
  const int lo = std::clamp(low, 0, dsp_spectrum::kBins - 1);
  const int hi = std::clamp(high, 0, dsp_spectrum::kBins - 1);
  return sums_[static_cast<std::size_t>(hi) + 1] - sums_[static_cast<std::size_t>(lo)];
}

void dsp_signal_browser::survey() {
  std::vector<double> band(average_.begin() + low_bin_, average_.begin() + high_bin_ + 1);
  const auto at =
      band.begin() + static_cast<long>(kFloorQuantile * static_cast<double>(band.size()));
  std::nth_element(band.begin(), at, band.end());
  floor_ = *at;
  before_.swap(sums_);
  for (std::size_t k = 0; k < average_.size(); ++k) sums_[k + 1] = sums_[k] + average_[k];
  strongest_db_ = strongest_db();
  for (channel& c : channels_) restart_at_preamble(c);
  for (channel& c : channels_) replay_without_preamble(c);
  drop_stale();
  ++surveys_;
  if (floor_ > 0.0) start_where_power_stands();
  std::erase_if(candidates_,
                [this](const candidate& c) { return surveys_ - c.last_survey > kSettleSurveys; });
  const double width = 2.0 * kHalfWidthBins + 1.0;
  // A signal that has gone keeps the strength it had on the air.
  for (channel& c : channels_) {
    if (c.found() && !c.receiver->hearing()) continue;
    const double ratio = band_power(bin_of(hz_of(c))) / (width * floor_);
    c.strength_db = static_cast<float>(10.0 * std::log10(std::max(ratio, 1e-3)));
  }
  for (channel& c : channels_) {
    if (c.found()) continue;
    c.side_product = c.strength_db < strongest_db_ - kSideProductDb;
    c.twin = std::any_of(channels_.begin(), channels_.end(), [&](const channel& d) {
      return !d.parked && d.strength_db > c.strength_db &&
             std::abs(std::abs(hz_of(d) - hz_of(c)) - kSymbolRateHz) < kTwinSpreadHz;
    });
  }
}

std::vector<dsp_signal_browser::peak> dsp_signal_browser::peaks() const {
  const double width = 2.0 * kHalfWidthBins + 1.0;
  const auto local_maximum = [](int k, const auto& power) {
    const double here = power(k);
    // Most bins fail beside their neighbours already.
    if (power(k - 1) >= here || power(k + 1) > here) return false;
    for (int j = k - kPeakBins; j <= k + kPeakBins; ++j)
      if (j != k && (power(j) > here || (power(j) == here && j < k))) return false;
    return true;
  };
  const auto wide = [this](int k) { return band_power(k); };
  const auto core = [this](int k) { return power_between(k - kCoreBins, k + kCoreBins); };
  std::vector<peak> out;
  for (int k = low_bin_; k <= high_bin_; ++k)
    if (band_power(k) >= kStartRatio * width * floor_ && local_maximum(k, wide))
      out.push_back(peak{k, kHalfWidthBins});
  // The weaker of two signals about 50 Hz apart lies on the skirt of the
  // stronger, which hides it from the wide sum; its core still stands out.
  // Nearer a wide peak, a core's maximum is that signal's own preamble line,
  // side band or key click.
  const std::size_t wide_peaks = out.size();
  for (int k = low_bin_; k <= high_bin_; ++k) {
    if (band_power(k) < kStartRatio * width * floor_ || !local_maximum(k, core)) continue;
    const bool apart =
        std::none_of(out.begin(), out.begin() + static_cast<long>(wide_peaks),
                     [k](const peak& p) { return std::abs(p.bin - k) < kShoulderBins; });
    if (apart) out.push_back(peak{k, kCoreBins + 1});
  }
  return out;
}

void dsp_signal_browser::start_where_power_stands() {
  const double width = 2.0 * kHalfWidthBins + 1.0;
  for (const peak& p : peaks()) {
    const int k = p.bin;
    const double here = band_power(k);
    double weight = 0.0;
    double moment = 0.0;
    for (int j = k - p.reach; j <= k + p.reach; ++j) {
      const double w = std::max(average_[static_cast<std::size_t>(j)] - floor_, 0.0);
      weight += w;
      moment += w * j;
    }
    double hz = (weight > 0.0 ? moment / weight : k) * dsp_spectrum::kBinHz;
    // A rest, and a trial off to one side, give way to clearly more power
    // than they had: a signal that has just begun where noise was tried.
    const double ratio = here / (width * floor_);
    const auto near = [&hz](double other) { return std::abs(other - hz) < kSpacingHz; };
    const auto outgrown = [ratio](double then) { return ratio > kRetryGrowth * then; };
    // A parked line on that signal is woken rather than a new one started;
    // one farther off, within reach of a receiver started there, was
    // another signal, and stands in nobody's way.
    const auto parked = std::find_if(channels_.begin(), channels_.end(), [&](const channel& c) {
      return c.parked && std::abs(hz_of(c) - hz) < kSameSignalHz;
    });
    const double then = before_[static_cast<std::size_t>(k + kHalfWidthBins) + 1] -
                        before_[static_cast<std::size_t>(k - kHalfWidthBins)];
    if (parked != channels_.end() &&
        std::none_of(channels_.begin(), channels_.end(),
                     [&](const channel& c) { return !c.parked && near(hz_of(c)); })) {
      if (here > then && receivers() < config_.max_channels) wake(*parked);
      continue;
    }
    const auto gives_way = [&](const channel& c) {
      return !c.found() && std::abs(hz_of(c) - hz) >= kSameSignalHz && outgrown(c.start_ratio);
    };
    const auto taken = [&] {
      return std::any_of(rests_.begin(), rests_.end(),
                         [&](const rest& r) { return near(r.hz) && !outgrown(r.ratio); }) ||
             std::any_of(channels_.begin(), channels_.end(), [&](const channel& c) {
               return !c.parked && near(hz_of(c)) && !gives_way(c);
             });
    };
    if (taken() || !settled(hz)) continue;
    // The average places a new signal only within several hertz, at times
    // beyond the reach of a receiver's doubled measure, which would then
    // take a line half the symbol rate away for the carrier: the line of
    // its squared baseband places it within a few tenths of a hertz. Where
    // that is on a signal a receiver already has (the place was one line
    // of its preamble), nothing starts.
    const std::optional<double> line = squared_carrier_hz(hz);
    if (line) {
      hz = *line;
      if (taken()) continue;
    }
    std::erase_if(channels_, [&](const channel& c) { return near(hz_of(c)) && gives_way(c); });
    if (receivers() >= config_.max_channels) return;
    auto receiver = std::make_unique<dsp_channel_receiver>(table_, hz);
    back_fill(*receiver, kBackFillPeriods);
    // Without that line, what the receiver measured over the audio kept
    // places it better than the average, and a receiver started there
    // reads the preamble's end and the call.
    if (!line && receiver->coherence() > kPlacedCoherence &&
        std::abs(receiver->carrier_hz() - hz) > kPlacedHz) {
      hz = receiver->carrier_hz();
      receiver = std::make_unique<dsp_channel_receiver>(table_, hz);
      back_fill(*receiver, kBackFillPeriods);
    }
    channel c{next_id_++, std::move(receiver), seconds(), ratio};
    c.on_line = line.has_value();
    c.strength_db = static_cast<float>(10.0 * std::log10(ratio));
    c.side_product = c.strength_db < strongest_db_ - kSideProductDb;
    channels_.push_back(std::move(c));
  }
}

bool dsp_signal_browser::settled(double hz) {
  auto it = std::find_if(candidates_.begin(), candidates_.end(),
                         [hz](const candidate& c) { return std::abs(c.hz - hz) < kSpacingHz; });
  if (it == candidates_.end()) {
    candidates_.push_back(candidate{hz, 1, surveys_});
    return kSettleSurveys <= 1;
  }
  if (it->last_survey != surveys_) ++it->surveys;
  it->hz = hz;
  it->last_survey = surveys_;
  return it->surveys >= kSettleSurveys;
}

float dsp_signal_browser::strongest_db() const {
  double strongest = 0.0;
  for (int k = low_bin_; k <= high_bin_; ++k) strongest = std::max(strongest, band_power(k));
  const double width = 2.0 * kHalfWidthBins + 1.0;
  return floor_ > 0.0 ? static_cast<float>(10.0 * std::log10(strongest / (width * floor_))) : 0.0f;
}

std::optional<double> dsp_signal_browser::squared_carrier_hz(double hz) const {
  dsp_squared_carrier square(hz);
  for_each_kept_period(kSquarePeriods, [&](const float* period) { square.execute(period); });
  if (!square.found()) return std::nullopt;
  return square.carrier_hz();
}

void dsp_signal_browser::back_fill(dsp_channel_receiver& r, long periods) const {
  for_each_kept_period(periods,
                       [&](const float* period) { r.execute_block(period, kSamplesPerSymbol); });
}

int dsp_signal_browser::receivers() const {
  return static_cast<int>(std::count_if(channels_.begin(), channels_.end(),
                                        [](const channel& c) { return !c.parked; }));
}

double dsp_signal_browser::hz_of(const channel& c) {
  return c.receiver->ever_locked() || c.woke_s < 0.0 ? c.receiver->carrier_hz() : c.kept_hz;
}

void dsp_signal_browser::wake(channel& c) {
  auto fresh = std::make_unique<dsp_channel_receiver>(table_, c.kept_hz);
  c.woke_text = c.receiver->text();
  c.woke_characters = c.receiver->characters();
  c.replayed = false;
  fresh->keep_text(c.woke_text, c.woke_characters);
  back_fill(*fresh, kWakePeriods);
  c.receiver = std::move(fresh);
  c.parked = false;
  c.woke_s = seconds();
}

void dsp_signal_browser::adopt(channel& line, channel& runner) {
  line.woke_text = line.receiver->text();
  line.woke_characters = line.receiver->characters();
  runner.receiver->keep_text(line.woke_text + runner.receiver->text(),
                             line.woke_characters + runner.receiver->characters());
  line.receiver = std::move(runner.receiver);
  line.parked = false;
  line.woke_s = runner.started_s;
  line.replayed = runner.replayed;
  line.heard_s = std::max(line.heard_s, runner.heard_s);
}

void dsp_signal_browser::restart_at_preamble(channel& c) {
  if (c.found() || c.restarted || !c.on_line || c.preamble_at < 0) return;
  c.restarted = true;
  auto fresh = std::make_unique<dsp_channel_receiver>(table_, c.receiver->tuned_hz());
  back_fill(*fresh, periods_ - c.preamble_at + kPreambleLeadPeriods);
  if (fresh->carrier_seen()) c.receiver = std::move(fresh);
}

void dsp_signal_browser::replay_without_preamble(channel& c) {
  if (c.parked || c.replayed || !c.receiver->locked() || c.receiver->carrier_seen()) return;
  c.replayed = true;
  auto fresh = std::make_unique<dsp_channel_receiver>(table_, c.receiver->carrier_hz());
  fresh->keep_text(c.woke_text, c.woke_characters);
  // A woken line's text before its wake came from the audio before it.
  long periods = kKeptPeriods;
  if (c.woke_s >= 0.0) {
    const auto since = static_cast<long>((seconds() - c.woke_s) * kSampleRate / kSamplesPerSymbol);
    periods = std::min(periods, since + kBackFillPeriods);
  }
  back_fill(*fresh, periods);
  if (fresh->locked() || fresh->carrier_seen()) c.receiver = std::move(fresh);
}

void dsp_signal_browser::drop_stale() {
  const double now = seconds();
  std::erase_if(rests_, [now](const rest& r) { return r.until_s <= now; });
  // Two receivers on one signal: the one found, or else the older, stays.
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    for (std::size_t j = i + 1; j < channels_.size(); ++j) {
      channel& a = channels_[i];
      channel& b = channels_[j];
      if (a.receiver == nullptr || b.receiver == nullptr) continue;
      if (std::abs(hz_of(a) - hz_of(b)) >= kSameSignalHz) continue;
      if (a.parked != b.parked) {
        // A receiver started beside a parked line has come to its signal:
        // the line takes it on, and keeps its row.
        channel& line = a.parked ? a : b;
        channel& runner = a.parked ? b : a;
        if (!runner.receiver->ever_locked()) continue;
        adopt(line, runner);
        continue;
      }
      const bool keep_a = a.found() || !b.found();
      (keep_a ? b : a).receiver.reset();
    }
  }
  std::erase_if(channels_, [&](channel& c) {
    if (c.receiver == nullptr) return true;
    const double hz = hz_of(c);
    if (hz < config_.low_hz - kSpacingHz || hz > config_.high_hz + kSpacingHz) return true;
    if (c.found()) {
      const double quiet = c.receiver->over_ended() ? kEndedParkSeconds : kParkSeconds;
      if (!c.parked && !c.receiver->hearing() && now - std::max(c.heard_s, c.woke_s) > quiet) {
        c.kept_hz = hz_of(c);
        c.parked = true;
      }
      return now - c.heard_s > kForgetSeconds;
    }
    if (now - c.started_s < kTrialSeconds) return false;
    rests_.push_back(rest{hz, now + kRestSeconds, c.start_ratio});
    return true;
  });
}

std::vector<dsp_signal_browser::signal> dsp_signal_browser::signals() const {
  std::vector<signal> out;
  for (const channel& c : channels_) {
    if (!c.found()) continue;
    out.push_back(signal{c.id, hz_of(c), c.strength_db, c.receiver->hearing(),
                         c.heard_s - kReceiverLatencySeconds, c.receiver->text(),
                         c.receiver->characters()});
  }
  std::sort(out.begin(), out.end(), [](const signal& a, const signal& b) { return a.hz < b.hz; });
  return out;
}

}  // namespace dsk
