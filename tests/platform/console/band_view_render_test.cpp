// The band view's cells as the renderer gets them, from a picture published
// on the feed.
#include "platform/console/band_view_render.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "band_view/band_view_feed.h"

namespace {

constexpr int kLines = 45;
constexpr int kCols = 100;
std::array<std::array<char, kCols>, kLines> g_cells;

void keep_cell(int row, int col, std::uint8_t byte, std::uint8_t) {
  if (row >= 0 && row < kLines && col >= 0 && col < kCols)
    g_cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = static_cast<char>(byte);
}

// Every row of the terminal below the 80x25 screen, as text.
std::string view_text() {
  g_cells = {};
  band_view_paint(kLines, kCols, false, true, keep_cell);
  std::string text;
  for (int r = 25; r < kLines; ++r) text += std::string(g_cells[r].data(), kCols) + "\n";
  return text;
}

double dial_7074_khz() {
  return 7074000.0;
}

TEST(BandViewRender, ShowsTheFrequencyOnTheAirOnlyWithADial) {
  band_view_picture p;
  p.rx_hz = 1500.0;
  p.tx_hz = 1500.0;
  band_view_feed_publish(p);

  band_view_feed_set_dial_source(nullptr);
  EXPECT_EQ(view_text().find("RF "), std::string::npos);

  band_view_feed_set_dial_source(&dial_7074_khz);
  const std::string shown = view_text();
  band_view_feed_set_dial_source(nullptr);
  EXPECT_NE(shown.find("RF 7075.500 kHz"), std::string::npos) << shown;
  // The scale and its receive marker are still there.
  EXPECT_NE(shown.find("1000"), std::string::npos) << shown;
  EXPECT_NE(shown.find('R'), std::string::npos);
}

}  // namespace

namespace {

// Rows claimed by another painter below the screen are left alone; the view
// lies below them, and is gone when too few rows are left.
TEST(BandViewRender, LeavesClaimedRowsToAnotherPainter) {
  band_view_picture p;
  p.rx_hz = 1500.0;
  p.tx_hz = 1000.0;
  band_view_feed_publish(p);
  EXPECT_EQ(band_view_area_of(kLines, kCols).top, 25);
  band_view_claim_rows(2);
  const band_view_area a = band_view_area_of(kLines, kCols);
  EXPECT_EQ(a.top, 27);
  EXPECT_EQ(a.height, kLines - 27);
  const std::string shown = view_text();
  EXPECT_EQ(shown.substr(0, 2 * (kCols + 1)),
            std::string(2 * kCols, '\0').insert(kCols, "\n") + "\n")
      << "the claimed rows were painted";
  EXPECT_NE(shown.find("1000"), std::string::npos) << shown;
  EXPECT_EQ(band_view_area_of(kLines - 17, kCols).height, 0) << "only three rows left";
  band_view_claim_rows(0);
}

}  // namespace

namespace {

int g_drawn = 0;

void count_cell(int row, int col, std::uint8_t byte, std::uint8_t attribute) {
  ++g_drawn;
  keep_cell(row, col, byte, attribute);
}

// Cells drawn by a frame that is not asked to paint everything.
int frame(bool monochrome = false) {
  g_drawn = 0;
  const bool painted = band_view_paint(kLines, kCols, monochrome, false, count_cell);
  EXPECT_EQ(painted, g_drawn > 0);
  return g_drawn;
}

// The renderer paints for every change of its screen; the view draws only
// what a new picture, the dial or the colours changed.
TEST(BandViewRender, DrawsOnlyWhatChanged) {
  band_view_feed_set_dial_source(nullptr);
  band_view_picture p;
  p.rx_hz = 1500.0;
  p.tx_hz = 1000.0;
  band_view_feed_publish(p);
  view_text();
  EXPECT_EQ(frame(), 0) << "no new picture";
  band_view_feed_publish(p);
  EXPECT_EQ(frame(), 0) << "a new picture with the same cells";
  p.rx_hz = 1560.0;
  band_view_feed_publish(p);
  EXPECT_EQ(frame(), 2) << "the R marker moved: its old cell and its new one";
  EXPECT_EQ(frame(), 0);
  band_view_feed_set_dial_source(&dial_7074_khz);
  EXPECT_GT(frame(), 0) << "the dial came";
  band_view_feed_set_dial_source(nullptr);
  EXPECT_GT(frame(), 0) << "the dial went";
  EXPECT_GT(frame(true), 0) << "the markers lose their colour";
  EXPECT_EQ(frame(true), 0);
  EXPECT_GT(frame(false), 0);
}

}  // namespace
