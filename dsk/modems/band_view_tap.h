// The band view's ear on the audio modem: every symbol period of what the
// receiver hears goes through the signal browser, and a few times a second
// the waterfall, the signals and the receive and transmit frequencies are
// published for the terminal's band view (platform/console/band_view_feed.h).
// Runs on the DSK's thread; the browser's cost is a few percent of one core
// with dozens of signals.
//
// Platform settings: BANDVIEW=0 turns the band view off (no tap is made);
// BANDVIEW_LOW=, BANDVIEW_HIGH= the band shown in Hz (default 200 to 2800).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsk/board/modem.h"
#include "dsk/dsp/signal_browser.h"
#include "dsk/dsp/varicode_decoder.h"

namespace dsk {

class band_view_tap {
 public:
  // Symbol periods summed into one waterfall row (about 4 rows a second),
  // and rows kept (a dozen seconds).
  static constexpr int kRowPeriods = 8;
  static constexpr std::size_t kRowsKept = 48;

  struct band {
    double low_hz = 200.0;
    double high_hz = 2800.0;
  };
  // The band of the platform settings; throws on a bad value.
  static band band_setting();
  // False when BANDVIEW=0.
  static bool wanted();

  explicit band_view_tap(band b);

  // One symbol period of received audio, with the receive and transmit
  // frequency words the modem runs on.
  void execute(const float* period, std::uint16_t rx_word, std::uint16_t tx_word);

  const dsp_signal_browser& browser() const { return browser_; }

 private:
  void publish(std::uint16_t rx_word, std::uint16_t tx_word);

  band band_;
  dsp_varicode_decoder::table table_;
  dsp_signal_browser browser_;
  int first_bin_;
  int last_bin_;
  std::vector<float> sum_;
  int summed_ = 0;
  std::vector<std::vector<float>> rows_;
};

// Gives `m` a tap when it is an audio modem and the band view is wanted.
void band_view_attach(modem& m);

}  // namespace dsk
