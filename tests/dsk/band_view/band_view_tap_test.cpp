// The band view's tap: the spectrum and the browser work only while a view is
// shown, and the view still learns that audio is heard and where the
// receiver and transmitter stand.
#include "dsk/band_view/band_view_tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "band_view/band_view_feed.h"
#include "dsk/dsp/nco.h"
#include "dsk/dsp/signal_format.h"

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

}  // namespace
