// The band view's tap: the spectrum and the browser work only while a view is
// shown, and the view still learns that audio is heard and where the
// receiver and transmitter stand; its rows and lines are what a browser fed
// period by period gives.
#include "dsk/band_view/band_view_tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "band_view/band_view_feed.h"
#include "dsk/band/varicode.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/nco.h"
#include "dsk/dsp/signal_format.h"
#include "tests/support/modem_test_support.h"

namespace {

TEST(BandViewTap, WorksOnlyWhileAViewIsShown) {
  dsk::band_view_tap tap{band_view_settings{}};
  dsk::dsp_nco tone;
  tone.set_frequency_hz(1000.0);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::array<float, dsk::kSamplesPerSymbol> period{};
  const auto hear = [&](int periods) {
    for (int i = 0; i < periods; ++i) {
      for (float& v : period) v = 0.1f * tone.execute_cos() + noise(random);
      tap.hear(period.data(), 32000, 32000);
    }
  };
  const auto picture = [] {
    band_view_picture p;
    EXPECT_TRUE(band_view_feed_read(p));
    return p;
  };

  band_view_feed_set_watched(false);
  hear(3 * dsk::band_view_tap::kRowPeriods);
  band_view_picture p = picture();
  EXPECT_TRUE(p.rows.empty());
  EXPECT_NEAR(p.rx_hz, 32000 * dsk::kHzPerFrequencyUnit, 1e-9);
  const unsigned long idle = band_view_feed_generation();
  hear(dsk::band_view_tap::kRowPeriods);
  EXPECT_EQ(band_view_feed_generation(), idle) << "nothing new to say while unwatched";

  band_view_feed_set_watched(true);
  hear(6 * dsk::band_view_tap::kRowPeriods);  // the noise floor is known after a second
  p = picture();
  ASSERT_EQ(p.rows.size(), 6u);
  const std::vector<float>& row = p.rows.back();
  const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
  EXPECT_NEAR(p.first_hz + static_cast<double>(peak) * p.bin_hz, 1000.0, p.bin_hz);

  band_view_feed_set_watched(false);
  hear(1);
  EXPECT_TRUE(picture().rows.empty()) << "the history goes with the browser";
}

// The tap hands the browser a row's periods at once; what the view gets is
// what a browser that took them one at a time shows: each row the sum of its
// periods' spectra over the noise, and each line the same carrier and text.
TEST(BandViewTap, ShowsWhatABrowserFedPeriodByPeriodShows) {
  const band_view_settings settings{};
  dsk::band_view_tap tap{settings};
  const auto table = dsk::dsp_varicode_decoder::make_table(dsk::band_varicode_word);
  dsk::dsp_signal_browser reference(
      table, dsk::dsp_signal_browser::config{settings.low_hz, settings.high_hz,
                                             dsk::band_view_tap::kMaxChannels});
  const int first_bin = static_cast<int>(std::floor(settings.low_hz / dsk::dsp_spectrum::kBinHz));
  const float amplitude = dsk::dsp_modulator::kDefaultAmplitude / 4.0f;
  std::vector<dsk::dsp_modulator> stations;
  std::vector<std::vector<dsk::tx_symbol>> symbols;
  for (double hz : {700.0, 1003.3, 1063.0}) {
    stations.emplace_back(amplitude);
    stations.back().set_frequency_hz(hz);
    symbols.push_back(modem_test::varicode_symbols("cq cq de qx7tol the quick brown fox"));
  }
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, amplitude);
  band_view_feed_set_watched(true);
  std::vector<float> sum;
  int rows = 0;
  std::array<float, dsk::kSamplesPerSymbol> period{};
  std::array<float, dsk::kSamplesPerSymbol> one{};
  const long periods = 40 * 32;  // 40 s, the overs and after
  for (long i = 0; i < periods; ++i) {
    for (float& v : period) v = noise(random);
    for (std::size_t s = 0; s < stations.size(); ++s) {
      const auto at = static_cast<std::size_t>(i);
      if (at >= symbols[s].size()) continue;
      stations[s].execute(symbols[s][at], one.data());
      for (std::size_t k = 0; k < one.size(); ++k) period[k] += one[k];
    }
    tap.hear(period.data(), 32000, 32000);
    reference.execute(period.data());
    const std::vector<float>& power = reference.spectrum().power();
    sum.resize(power.size());
    for (std::size_t k = 0; k < power.size(); ++k) sum[k] += power[k];
    if ((i + 1) % dsk::band_view_tap::kRowPeriods != 0) continue;
    band_view_picture p;
    ASSERT_TRUE(band_view_feed_read(p));
    ASSERT_FALSE(p.rows.empty());
    const std::vector<float>& row = p.rows.back();
    const double floor = reference.noise_floor() * dsk::band_view_tap::kRowPeriods;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const double ratio = floor > 0.0 ? sum[static_cast<std::size_t>(first_bin) + k] / floor : 1.0;
      ASSERT_EQ(row[k], static_cast<float>(10.0 * std::log10(std::max(ratio, 1e-3))))
          << "row " << rows << " bin " << k;
    }
    std::fill(sum.begin(), sum.end(), 0.0f);
    ++rows;
    const auto heard = reference.signals();
    ASSERT_EQ(p.signals.size(), heard.size()) << "row " << rows;
    for (std::size_t s = 0; s < heard.size(); ++s) {
      EXPECT_EQ(p.signals[s].hz, heard[s].hz);
      EXPECT_EQ(p.signals[s].text, heard[s].text);
      EXPECT_EQ(p.signals[s].on_air, heard[s].on_air);
    }
  }
  band_view_picture last;
  ASSERT_TRUE(band_view_feed_read(last));
  ASSERT_EQ(last.signals.size(), 3u);
  for (const band_view_signal& s : last.signals)
    EXPECT_NE(s.text.find("the quick brown fox"), std::string::npos) << s.hz << ": " << s.text;
  band_view_feed_set_watched(false);
}

}  // namespace
