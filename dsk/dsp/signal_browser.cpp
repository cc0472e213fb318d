// Finding, following and dropping the browser's signals.
#include "dsk/dsp/signal_browser.h"

#include <algorithm>
#include <cmath>

namespace dsk {

namespace {

// Before this many periods the spectrum's history is not yet full audio.
constexpr long kFullPeriods = dsp_spectrum::kSize / kSamplesPerSymbol;
// The average is surveyed once it holds this many periods (a second).
constexpr long kWarmPeriods = kFullPeriods + 32;
// The noise floor is this fraction into the sorted bins of the band: low
// enough to fall between signals when they stand 60 Hz apart, side by side.
constexpr double kFloorQuantile = 0.1;
// A local maximum of the summed power over +- this many bins.
constexpr int kPeakBins = 8;
// Two receivers closer than this are on one signal.
constexpr double kSameSignalHz = 8.0;

int bin_of(double hz) {
  return static_cast<int>(std::lround(hz / dsp_spectrum::kBinHz));
}

}  // namespace

dsp_signal_browser::dsp_signal_browser(const dsp_varicode_decoder::table& t, config c)
    : table_(t),
      config_(c),
      average_(dsp_spectrum::kBins, 0.0),
      sums_(dsp_spectrum::kBins + 1, 0.0),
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
    pool_.run(static_cast<int>(channels_.size()), [&](int i) {
      channel& c = channels_[static_cast<std::size_t>(i)];
      for (long g = 0; g < group; ++g) {
        c.receiver->execute_block(audio + g * kSamplesPerSymbol, kSamplesPerSymbol);
        if (c.receiver->locked_symbols() >= kFoundSymbols) c.heard_s = now;
      }
      std::string& text = c.receiver->text();
      if (text.size() > kTextKept) text.erase(0, text.size() - kTextKept);
    });
    if (periods_ >= kWarmPeriods && periods_ % kSurveyPeriods == 0) survey();
    audio += group * kSamplesPerSymbol;
    periods -= group;
  }
}

void dsp_signal_browser::take_spectrum(const float* period) {
  spectrum_.execute(period);
  const std::vector<float>& power = spectrum_.power();
  ++periods_;
  // A plain mean while the average is younger than its time constant.
  const double weight = std::max(kSmoothing, 1.0 / static_cast<double>(periods_ - kFullPeriods));
  if (periods_ > kFullPeriods) {
    for (std::size_t k = 0; k < average_.size(); ++k)
      average_[k] += weight * (power[k] - average_[k]);
  }
}

double dsp_signal_browser::band_power(int centre) const {
  const int lo = std::clamp(centre - kHalfWidthBins, 0, dsp_spectrum::kBins - 1);
  const int hi = std::clamp(centre + kHalfWidthBins, 0, dsp_spectrum::kBins - 1);
  return sums_[static_cast<std::size_t>(hi) + 1] - sums_[static_cast<std::size_t>(lo)];
}

void dsp_signal_browser::survey() {
  std::vector<double> band(average_.begin() + low_bin_, average_.begin() + high_bin_ + 1);
  const auto at =
      band.begin() + static_cast<long>(kFloorQuantile * static_cast<double>(band.size()));
  std::nth_element(band.begin(), at, band.end());
  floor_ = *at;
  for (std::size_t k = 0; k < average_.size(); ++k) sums_[k + 1] = sums_[k] + average_[k];
  drop_stale();
  if (floor_ > 0.0) start_where_power_stands();
  const double width = 2.0 * kHalfWidthBins + 1.0;
  // A signal that has gone keeps the strength it had on the air.
  for (channel& c : channels_) {
    if (c.found() && !c.receiver->locked()) continue;
    const double ratio = band_power(bin_of(c.receiver->carrier_hz())) / (width * floor_);
    c.strength_db = static_cast<float>(10.0 * std::log10(std::max(ratio, 1e-3)));
  }
}

void dsp_signal_browser::start_where_power_stands() {
  const double width = 2.0 * kHalfWidthBins + 1.0;
  for (int k = low_bin_; k <= high_bin_; ++k) {
    const double here = band_power(k);
    if (here < kStartRatio * width * floor_) continue;
    bool peak = true;
    for (int j = k - kPeakBins; j <= k + kPeakBins && peak; ++j) {
      if (j != k && (band_power(j) > here || (band_power(j) == here && j < k))) peak = false;
    }
    if (!peak) continue;
    double weight = 0.0;
    double moment = 0.0;
    for (int j = k - kHalfWidthBins; j <= k + kHalfWidthBins; ++j) {
      const double w = std::max(average_[static_cast<std::size_t>(j)] - floor_, 0.0);
      weight += w;
      moment += w * j;
    }
    const double hz = (weight > 0.0 ? moment / weight : k) * dsp_spectrum::kBinHz;
    // A rest, and a trial off to one side, give way to clearly more power
    // than they had: a signal that has just begun where noise was tried.
    const double ratio = here / (width * floor_);
    const auto near = [hz](double other) { return std::abs(other - hz) < kSpacingHz; };
    const auto outgrown = [ratio](double then) { return ratio > kRetryGrowth * then; };
    const auto gives_way = [&](const channel& c) {
      return !c.found() && std::abs(c.receiver->carrier_hz() - hz) >= kSameSignalHz &&
             outgrown(c.start_ratio);
    };
    if (std::any_of(rests_.begin(), rests_.end(),
                    [&](const rest& r) { return near(r.hz) && !outgrown(r.ratio); }) ||
        std::any_of(channels_.begin(), channels_.end(), [&](const channel& c) {
          return near(c.receiver->carrier_hz()) && !gives_way(c);
        })) {
      continue;
    }
    std::erase_if(channels_,
                  [&](const channel& c) { return near(c.receiver->carrier_hz()) && gives_way(c); });
    if (static_cast<int>(channels_.size()) >= config_.max_channels) return;
    channels_.push_back(
        channel{next_id_++, std::make_unique<dsp_channel_receiver>(table_, hz), seconds(), ratio});
  }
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
      if (std::abs(a.receiver->carrier_hz() - b.receiver->carrier_hz()) >= kSameSignalHz) continue;
      const bool keep_a = a.found() || !b.found();
      (keep_a ? b : a).receiver.reset();
    }
  }
  std::erase_if(channels_, [&](channel& c) {
    if (c.receiver == nullptr) return true;
    const double hz = c.receiver->carrier_hz();
    if (hz < config_.low_hz - kSpacingHz || hz > config_.high_hz + kSpacingHz) return true;
    if (c.found()) return now - c.heard_s > kForgetSeconds;
    if (now - c.started_s < kTrialSeconds) return false;
    rests_.push_back(rest{hz, now + kRestSeconds, c.start_ratio});
    return true;
  });
}

std::vector<dsp_signal_browser::signal> dsp_signal_browser::signals() const {
  std::vector<signal> out;
  for (const channel& c : channels_) {
    if (!c.found()) continue;
    out.push_back(signal{c.id, c.receiver->carrier_hz(), c.strength_db, c.receiver->locked(),
                         c.heard_s, c.receiver->text(), c.receiver->characters()});
  }
  std::sort(out.begin(), out.end(), [](const signal& a, const signal& b) { return a.hz < b.hz; });
  return out;
}

}  // namespace dsk
