// Fuzzes the band view with any picture the software DSK could publish (a
// band, waterfall rows of any power, signals anywhere in the band with any
// text), painted in a terminal of any size, and any left clicks, in or out
// of the view. A paint writes only cells of the terminal outside the 80x25
// screen; a click outside the view makes no tuning request; a click in it
// asks for a frequency in the band shown, or a signal's own carrier. The
// input is read in turns: a picture, a terminal size, a paint, clicks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "band_view/band_view_feed.h"
#include "band_view/band_view_tuning.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/console/band_view_render.h"

namespace {

constexpr int kConsoleRows = 25;
constexpr int kConsoleCols = 80;
constexpr int kMaxLines = 100;
constexpr int kMaxCols = 300;
constexpr int kMaxTurns = 4;
constexpr int kMaxClicks = 16;
constexpr int kMaxSignals = 40;
constexpr int kMaxRows = 20;
constexpr int kMaxBins = 700;

int g_lines = 0;
int g_cols = 0;

void check_cell(int row, int col, std::uint8_t, std::uint8_t) {
  FUZZ_CHECK(row >= 0 && row < g_lines && col >= 0 && col < g_cols);
  FUZZ_CHECK(row >= kConsoleRows || col >= kConsoleCols);
}

band_view_picture picture_from(FuzzedDataProvider& in) {
  band_view_picture p;
  p.low_hz = in.ConsumeFloatingPointInRange(0.0, 3800.0);
  p.high_hz = p.low_hz + in.ConsumeFloatingPointInRange(50.0, 4000.0 - p.low_hz);
  p.bin_hz = in.ConsumeFloatingPointInRange(0.5, 20.0);
  p.first_hz = in.ConsumeFloatingPointInRange(0.0, p.high_hz);
  // Rows of one length, which may be no bins at all.
  const int rows = in.ConsumeIntegralInRange(0, kMaxRows);
  const int bins = in.ConsumeIntegralInRange(0, kMaxBins);
  for (int r = 0; r < rows; ++r) {
    auto& row = p.rows.emplace_back();
    for (int b = 0; b < bins; ++b) row.push_back(in.ConsumeFloatingPointInRange(-200.0f, 200.0f));
  }
  const int signals = in.ConsumeIntegralInRange(0, kMaxSignals);
  double hz = p.low_hz;
  for (int i = 0; i < signals; ++i) {
    band_view_signal s;
    // Sorted by frequency; the provider may round a hair past its top.
    hz = std::min(in.ConsumeFloatingPointInRange(hz, p.high_hz), p.high_hz);
    s.hz = hz;
    s.strength_db = in.ConsumeFloatingPointInRange(-20.0f, 80.0f);
    s.on_air = in.ConsumeBool();
    s.quiet_s = in.ConsumeFloatingPointInRange(0.0, 1000.0);
    s.text = in.ConsumeRandomLengthString(200);
    p.signals.push_back(std::move(s));
  }
  p.rx_hz = in.ConsumeFloatingPointInRange(0.0, 4000.0);
  p.tx_hz = in.ConsumeFloatingPointInRange(0.0, 4000.0);
  return p;
}

bool is_signal(const band_view_picture& p, double hz) {
  for (const band_view_signal& s : p.signals)
    if (s.hz == hz) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  band_view_tuning ignored;
  band_view_take_tuning(&ignored);
  for (int turn = 0; turn < kMaxTurns && in.remaining_bytes() > 0; ++turn) {
    const band_view_picture picture = picture_from(in);
    band_view_feed_publish(picture);
    g_lines = in.ConsumeIntegralInRange(1, kMaxLines);
    g_cols = in.ConsumeIntegralInRange(1, kMaxCols);
    band_view_paint(g_lines, g_cols, in.ConsumeBool(), in.ConsumeBool(), check_cell);
    const int clicks = in.ConsumeIntegralInRange(0, kMaxClicks);
    for (int i = 0; i < clicks; ++i) {
      const int row = in.ConsumeIntegralInRange(-2, g_lines + 2);
      const int col = in.ConsumeIntegralInRange(-2, g_cols + 2);
      const bool hit = band_view_click(row, col);
      band_view_tuning request;
      FUZZ_CHECK(band_view_take_tuning(&request) == hit);
      const double hz = request.hz;
      if (row >= 0 && row < kConsoleRows && col >= 0 && col < kConsoleCols) FUZZ_CHECK(!hit);
      if (row < 0 || row >= g_lines || col < 0 || col >= g_cols) FUZZ_CHECK(!hit);
      if (!hit) continue;
      FUZZ_CHECK(std::isfinite(hz));
      FUZZ_CHECK(is_signal(picture, hz) || (hz >= picture.low_hz && hz <= picture.high_hz));
    }
  }
  return 0;
}
