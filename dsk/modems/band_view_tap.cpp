// The browser behind the band view, and its pictures.
#include "dsk/modems/band_view_tap.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "dsk/band/varicode.h"
#include "dsk/modems/audio_modem.h"
#include "platform/console/band_view_feed.h"
#include "platform/process/setting_number.h"
#include "platform/process/settings.h"

namespace dsk {

namespace {

// Turns received audio into the pictures the band view shows. The settings give a band, which the
// constructor turns into a range of spectrum bins. Each symbol period then feeds the signal
// browser and adds its power to a running sum. Every kRowPeriods periods that sum becomes one
// waterfall row in dB over the noise floor, and the kept rows are published with the browser's
// current signals.
double hz_setting(const char* key, double fallback) {
  return number_setting(key, fallback,
                        {0.0, kSampleRate / 2.0, false, "a frequency from 0 to 4000 Hz"});
}

}  // namespace

band_view_tap::band band_view_tap::band_setting() {
  band b;
  b.low_hz = hz_setting("BANDVIEW_LOW", b.low_hz);
  b.high_hz = hz_setting("BANDVIEW_HIGH", b.high_hz);
  // The check covers defaults too: BANDVIEW_HIGH=250 alone throws, since the low edge stays at
  // 200.
  if (b.high_hz < b.low_hz + 100.0)
    throw std::runtime_error("BANDVIEW_HIGH must lie at least 100 Hz above BANDVIEW_LOW");
  return b;
}

bool band_view_tap::wanted() {
  return platform_setting("BANDVIEW").value_or("1") != "0";
}

// Band edges round outward to whole bins. browser_ is built from table_, and sum_ from both bin
// numbers, so the members' declaration order matters.
band_view_tap::band_view_tap(band b)
    : band_(b),
      table_(dsp_varicode_decoder::make_table(band_varicode_word)),
      browser_(table_, dsp_signal_browser::config{b.low_hz, b.high_hz, 48}),
      first_bin_(static_cast<int>(std::floor(b.low_hz / dsp_spectrum::kBinHz))),
      last_bin_(std::min(dsp_spectrum::kBins - 1,
                         static_cast<int>(std::ceil(b.high_hz / dsp_spectrum::kBinHz)))),
      sum_(static_cast<std::size_t>(last_bin_ - first_bin_ + 1), 0.0f) {}

void band_view_tap::execute(const float* period, std::uint16_t rx_word, std::uint16_t tx_word) {
  browser_.execute(period);
  const std::vector<float>& power = browser_.spectrum().power();
  for (std::size_t k = 0; k < sum_.size(); ++k)
    sum_[k] += power[static_cast<std::size_t>(first_bin_) + k];
  if (++summed_ < kRowPeriods) return;
  // The sum spans kRowPeriods periods, so the floor is scaled alike: ten times the floor gives 10
  // dB. A zero floor gives 0 dB, and the clamp holds empty bins at -30 dB.
  const double floor = browser_.noise_floor() * kRowPeriods;
  std::vector<float> row(sum_.size());
  for (std::size_t k = 0; k < sum_.size(); ++k) {
    const double ratio = floor > 0.0 ? sum_[k] / floor : 1.0;
    row[k] = static_cast<float>(10.0 * std::log10(std::max(ratio, 1e-3)));
  }
  std::fill(sum_.begin(), sum_.end(), 0.0f);
  summed_ = 0;
  rows_.push_back(std::move(row));
  // Oldest row first; the front one goes once kRowsKept is passed.
  if (rows_.size() > kRowsKept) rows_.erase(rows_.begin());
  publish(rx_word, tx_word);
}

void band_view_tap::publish(std::uint16_t rx_word, std::uint16_t tx_word) {
  band_view_picture p;
  p.low_hz = band_.low_hz;
  p.high_hz = band_.high_hz;
  p.first_hz = first_bin_ * dsp_spectrum::kBinHz;
  p.bin_hz = dsp_spectrum::kBinHz;
  p.rows = rows_;
  const double now = browser_.seconds();
  for (const dsp_signal_browser::signal& s : browser_.signals()) {
    p.signals.push_back(band_view_signal{s.hz, s.strength_db, s.on_air, now - s.heard_s, s.text});
  }
  p.rx_hz = rx_word * kHzPerFrequencyUnit;
  p.tx_hz = tx_word * kHzPerFrequencyUnit;
  band_view_feed_publish(std::move(p));
}

void band_view_attach(modem& m) {
  auto* audio = dynamic_cast<audio_modem*>(&m);
  // Testing wanted() before the band is read keeps a bad band setting from throwing while the view
  // is off.
  if (audio == nullptr || !band_view_tap::wanted()) return;
  audio->set_band_view(std::make_unique<band_view_tap>(band_view_tap::band_setting()));
}

}  // namespace dsk
