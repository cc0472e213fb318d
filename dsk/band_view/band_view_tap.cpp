// The browser behind the band view, and its pictures.
#include "dsk/band_view/band_view_tap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "band_view/band_view_feed.h"
#include "dsk/band/varicode.h"
#include "dsk/modems/audio_modem.h"

namespace dsk {

// Collects received audio into rows of eight symbol periods, runs each full row through a signal
// browser and publishes the resulting waterfall, signals and frequencies. hear is the entry point:
// it fills periods_ while a view is watched and hands over to rest when none is. Both end in
// publish, which builds a picture from rows_, the browser if there is one, and the two frequency
// words. The bin range is rounded outwards, so both band edges lie inside a row unless the
// spectrum ends first.
band_view_tap::band_view_tap(const band_view_settings& s)
    : low_hz_(s.low_hz),
      high_hz_(s.high_hz),
      table_(dsp_varicode_decoder::make_table(band_varicode_word)),
      first_bin_(static_cast<int>(std::floor(s.low_hz / dsp_spectrum::kBinHz))),
      last_bin_(std::min(dsp_spectrum::kBins - 1,
                         static_cast<int>(std::ceil(s.high_hz / dsp_spectrum::kBinHz)))),
      periods_(static_cast<std::size_t>(kRowPeriods) * kSamplesPerSymbol, 0.0f) {}

void band_view_tap::hear(const float* period, std::uint16_t rx_word, std::uint16_t tx_word) {
  if (!band_view_feed_watched()) {
    rest(rx_word, tx_word);
    return;
  }
  if (!browser_) {
    dsp_signal_browser::config c{low_hz_, high_hz_, kMaxChannels};
    c.sum_spectra = true;
    browser_.emplace(table_, c);
    summed_ = 0;
  }
  // Periods lie end to end: with summed_ at 2, this one starts at sample 512.
  std::copy(period, period + kSamplesPerSymbol,
            periods_.begin() + static_cast<long>(summed_) * kSamplesPerSymbol);
  if (++summed_ < kRowPeriods) return;
  summed_ = 0;
  dsp_signal_browser& browser = *browser_;
  browser.execute_block(periods_.data(), kRowPeriods);
  const std::vector<float>& sum = browser.spectrum_sum();
  // The row is a sum over eight periods, so the floor is scaled by the same eight before the two
  // are compared.
  const double floor = browser.noise_floor() * kRowPeriods;
  std::vector<float> row(static_cast<std::size_t>(last_bin_ - first_bin_ + 1));
  for (std::size_t k = 0; k < row.size(); ++k) {
    const double s = sum[static_cast<std::size_t>(first_bin_) + k];
    // A floor of zero counts as 0 dB; the lower limit of 1e-3 keeps the logarithm finite and stops
    // a bin at -30 dB.
    const double ratio = floor > 0.0 ? s / floor : 1.0;
    row[k] = static_cast<float>(10.0 * std::log10(std::max(ratio, 1e-3)));
  }
  // Without this the next row would still contain the power of this one.
  browser.clear_spectrum_sum();
  rows_.push_back(std::move(row));
  if (rows_.size() > kRowsKept) rows_.erase(rows_.begin());
  publish(rx_word, tx_word);
}

// Nobody looks: the browser and its history go, and only the frequencies are
// kept up to date, so that the view, once shown, knows it has audio here and
// where the markers stand.
void band_view_tap::rest(std::uint16_t rx_word, std::uint16_t tx_word) {
  // The first call after a view closes publishes a picture without rows or signals; later calls
  // publish just when a frequency word changes. published_ lets the very first picture out even if
  // both words are 0.
  if (browser_) {
    browser_.reset();
    rows_.clear();
    summed_ = 0;
  } else if (published_ && rx_word == published_rx_ && tx_word == published_tx_) {
    return;
  }
  publish(rx_word, tx_word);
}

void band_view_tap::publish(std::uint16_t rx_word, std::uint16_t tx_word) {
  band_view_picture p;
  p.low_hz = low_hz_;
  p.high_hz = high_hz_;
  p.first_hz = first_bin_ * dsp_spectrum::kBinHz;
  p.bin_hz = dsp_spectrum::kBinHz;
  p.rows = rows_;
  p.row_seconds = static_cast<double>(kRowPeriods) * kSamplesPerSymbol / kSampleRate;
  if (browser_) {
    const double now = browser_->seconds();
    for (const dsp_signal_browser::signal& s : browser_->signals()) {
      p.signals.push_back(
          band_view_signal{s.id, s.hz, s.strength_db, s.on_air, now - s.heard_s, s.text});
    }
  }
  p.rx_hz = rx_word * kHzPerFrequencyUnit;
  p.tx_hz = tx_word * kHzPerFrequencyUnit;
  band_view_feed_publish(std::move(p));
  published_ = true;
  published_rx_ = rx_word;
  published_tx_ = tx_word;
}

std::vector<double> band_view_carriers(const dsp_signal_browser& b) {
  std::vector<double> out;
  for (const dsp_signal_browser::signal& s : b.signals()) out.push_back(s.hz);
  return out;
}

void band_view_attach(modem& m) {
  auto* audio = dynamic_cast<audio_modem*>(&m);
  // Leaving here, before the settings are read, means a bad band view setting cannot throw for
  // another kind of modem.
  if (audio == nullptr) return;
  const band_view_settings s = band_view_settings_read();
  if (s.on) audio->set_listener(std::make_unique<band_view_tap>(s));
}

}  // namespace dsk
