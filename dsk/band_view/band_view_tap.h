// The band view's ear on the audio modem: every symbol period of what the
// receiver hears goes through the signal browser, and a few times a second
// the waterfall, the signals and the receive and transmit frequencies are
// published for the terminal's band view (band_view/band_view_feed.h).
// Runs on the DSK's thread; the browser's cost is a few percent of one core
// with dozens of signals, so the spectrum and the browser run only while a
// band view is shown (band_view_feed_watched), and start afresh when one is.
// The periods of a waterfall row are kept and handed to the browser in one
// block when the row is complete: the view shows nothing between rows, and
// each receiver then runs through the row's periods at a stretch, its state
// in the cache, rather than in turn with all the others every period.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "band_view/band_view_settings.h"
#include "dsk/board/modem.h"
#include "dsk/dsp/signal_browser.h"
#include "dsk/dsp/varicode_decoder.h"
#include "dsk/modems/audio_listener.h"

namespace dsk {

class band_view_tap final : public audio_listener {
 public:
  // Symbol periods summed into one waterfall row (about 4 rows a second),
  // and rows kept (a dozen seconds).
  static constexpr int kRowPeriods = 8;
  static constexpr std::size_t kRowsKept = 48;
  static constexpr int kMaxChannels = 48;

  explicit band_view_tap(const band_view_settings& s);

  // One symbol period of received audio, with the receive and transmit
  // frequency words the modem runs on.
  void hear(const float* period, std::uint16_t rx_word, std::uint16_t tx_word) override;

 private:
  void rest(std::uint16_t rx_word, std::uint16_t tx_word);
  void publish(std::uint16_t rx_word, std::uint16_t tx_word);

  double low_hz_;
  double high_hz_;
  dsp_varicode_decoder::table table_;
  std::optional<dsp_signal_browser> browser_;  // while a view is shown
  int first_bin_;
  int last_bin_;
  std::vector<float> periods_;  // the row's audio so far
  int summed_ = 0;              // periods in it
  std::vector<std::vector<float>> rows_;
  bool published_ = false;
  std::uint16_t published_rx_ = 0;
  std::uint16_t published_tx_ = 0;
};

// The measured carriers of the signals `b` found, for the band view's snap
// rule (band_view/band_view_snap.h).
std::vector<double> band_view_carriers(const dsp_signal_browser& b);

// Gives `m` a tap when it is an audio modem and the band view is on; throws
// std::runtime_error on a bad band view setting.
void band_view_attach(modem& m);

}  // namespace dsk
