// Layout, cells and clicks of the band view. Cells are made in full for the
// view's area and compared with what was painted, so a frame sends only what
// changed.
#include "platform/console/band_view_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "band_view/band_view_feed.h"
#include "band_view/band_view_settings.h"
#include "band_view/band_view_snap.h"
#include "band_view/band_view_tuning.h"
#include "platform/console/state.h"

namespace {

constexpr int kBelowRows = 4;    // fewest extra rows for the view below
constexpr int kBesideCols = 24;  // fewest extra columns for the list beside
constexpr int kMaxWaterfallRows = 16;
constexpr double kFadeSeconds = 20.0;

// Code page 437 glyphs.
constexpr std::uint8_t kLight = 0xB0;
constexpr std::uint8_t kMedium = 0xB1;
constexpr std::uint8_t kDark = 0xB2;
constexpr std::uint8_t kFull = 0xDB;
constexpr std::uint8_t kLine = 0xC4;
constexpr std::uint8_t kTick = 0xC2;

constexpr std::uint8_t kNormal = 0x07;
constexpr std::uint8_t kBright = 0x0F;
constexpr std::uint8_t kDim = 0x08;
constexpr std::uint8_t kRxMarker = 0x0A;  // bright green
constexpr std::uint8_t kTxMarker = 0x0C;  // bright red

struct layout {
  bool shown = false;
  bool below = false;
  int top = 0, left = 0, width = 0, height = 0;
  int waterfall_rows = 0;  // below: rows top+2 ..
  int list_top = 0, list_rows = 0;
};

struct cell {
  std::uint8_t byte = ' ';
  std::uint8_t attr = 0;
  bool operator==(const cell&) const = default;
};

struct view_state {
  int lines = -1, cols = -1;
  unsigned long generation = ~0ul;
  bool had_feed = false;
  band_view_picture picture;
  layout shape;
  std::vector<cell> painted;     // the area, row by row
  std::vector<int> list_signal;  // per list row: index into picture.signals, -1
};

view_state v;

// A bad setting ends the program before the screen starts; should one reach
// here all the same, the view stays off.
bool wanted() {
  try {
    return band_view_settings_read().on;
  } catch (const std::runtime_error&) {
    return false;
  }
}

layout layout_for(int lines, int cols) {
  layout l;
  if (!wanted()) return l;
  if (lines - kConsoleHeight >= kBelowRows) {
    l.shown = l.below = true;
    l.top = kConsoleHeight;
    l.width = cols;
    l.height = lines - kConsoleHeight;
    const int rest = l.height - 2;
    l.waterfall_rows = std::clamp(rest / 2, 1, kMaxWaterfallRows);
    l.list_top = l.top + 2 + l.waterfall_rows;
    l.list_rows = l.height - 2 - l.waterfall_rows;
  } else if (cols - kConsoleWidth >= kBesideCols) {
    l.shown = true;
    l.left = kConsoleWidth;
    l.width = cols - kConsoleWidth;
    l.height = std::min(lines, kConsoleHeight);
    l.list_top = 0;
    l.list_rows = l.height;
  }
  return l;
}

double hz_at(const layout& l, int col) {
  const band_view_picture& p = v.picture;
  return p.low_hz + (col - l.left + 0.5) * (p.high_hz - p.low_hz) / l.width;
}

int col_at(const layout& l, double hz) {
  const band_view_picture& p = v.picture;
  const double x = (hz - p.low_hz) / (p.high_hz - p.low_hz) * l.width;
  if (x < 0.0 || x >= l.width) return -1;
  return l.left + static_cast<int>(x);
}

class area {
 public:
  explicit area(const layout& l) : l_(l), cells_(static_cast<std::size_t>(l.width * l.height)) {}
  void put(int row, int col, std::uint8_t byte, std::uint8_t attr) {
    const int r = row - l_.top;
    const int c = col - l_.left;
    if (r < 0 || r >= l_.height || c < 0 || c >= l_.width) return;
    cells_[static_cast<std::size_t>(r * l_.width + c)] = cell{byte, attr};
  }
  void text(int row, int col, const std::string& s, std::uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i)
      put(row, col + static_cast<int>(i), static_cast<std::uint8_t>(s[i]), attr);
  }
  std::vector<cell>& cells() { return cells_; }

 private:
  const layout& l_;
  std::vector<cell> cells_;
};

void draw_scale(const layout& l, area& a, bool monochrome) {
  const band_view_picture& p = v.picture;
  const double span = p.high_hz - p.low_hz;
  double step = 100.0;
  for (double s : {100.0, 200.0, 250.0, 500.0, 1000.0}) {
    step = s;
    if (s / span * l.width >= 8.0) break;
  }
  for (int c = l.left; c < l.left + l.width; ++c) a.put(l.top + 1, c, kLine, kNormal);
  for (double hz = std::ceil(p.low_hz / step) * step; hz <= p.high_hz; hz += step) {
    const int c = col_at(l, hz);
    if (c < 0) continue;
    a.put(l.top + 1, c, kTick, kNormal);
    char label[16];
    const int n = std::snprintf(label, sizeof label, "%.0f", hz);
    if (c + n <= l.left + l.width) a.text(l.top, c, label, kNormal);
  }
  // With a rig on CAT, the receive frequency on the air at the right end of
  // the labels: the dial plus the audio frequency.
  if (const double dial = band_view_feed_dial_hz(); dial > 0.0) {
    char rf[40];
    const int n = std::snprintf(rf, sizeof rf, " RF %.3f kHz", (dial + p.rx_hz) / 1000.0);
    if (n > 0 && n < l.width) a.text(l.top, l.left + l.width - n, rf, kBright);
  }
  const int tx = col_at(l, p.tx_hz);
  const int rx = col_at(l, p.rx_hz);
  if (tx >= 0) a.put(l.top + 1, tx, 'T', monochrome ? kBright : kTxMarker);
  if (rx >= 0) a.put(l.top + 1, rx, 'R', monochrome ? kBright : kRxMarker);
}

void draw_waterfall(const layout& l, area& a, bool monochrome) {
  const band_view_picture& p = v.picture;
  for (int r = 0; r < l.waterfall_rows; ++r) {
    if (static_cast<std::size_t>(r) >= p.rows.size()) break;
    const std::vector<float>& row = p.rows[p.rows.size() - 1 - static_cast<std::size_t>(r)];
    for (int c = l.left; c < l.left + l.width; ++c) {
      const double half = (p.high_hz - p.low_hz) / l.width / 2.0;
      const double mid = hz_at(l, c);
      auto lo = static_cast<long>(std::floor((mid - half - p.first_hz) / p.bin_hz + 0.5));
      auto hi = static_cast<long>(std::floor((mid + half - p.first_hz) / p.bin_hz + 0.5));
      lo = std::clamp(lo, 0L, static_cast<long>(row.size()) - 1);
      hi = std::clamp(hi, lo, static_cast<long>(row.size()) - 1);
      float db = -100.0f;
      for (long k = lo; k <= hi; ++k) db = std::max(db, row[static_cast<std::size_t>(k)]);
      std::uint8_t glyph = ' ';
      std::uint8_t colour = kNormal;
      if (db >= 18.0f) {
        glyph = kFull;
        colour = 0x0F;
      } else if (db >= 13.0f) {
        glyph = kDark;
        colour = 0x0E;
      } else if (db >= 9.0f) {
        glyph = kMedium;
        colour = 0x03;
      } else if (db >= 5.0f) {
        glyph = kLight;
        colour = 0x01;
      }
      a.put(l.top + 2 + r, c, glyph, monochrome ? kNormal : colour);
    }
  }
}

// A signal's line: frequency, strength, and the end of its text, so that
// the newest character stands at the right.
void draw_list(const layout& l, area& a, bool monochrome) {
  const band_view_picture& p = v.picture;
  v.list_signal.assign(static_cast<std::size_t>(l.list_rows), -1);
  const int count = static_cast<int>(p.signals.size());
  int first = 0;
  if (count > l.list_rows) {
    int nearest = 0;
    for (int i = 1; i < count; ++i) {
      if (std::abs(p.signals[i].hz - p.rx_hz) < std::abs(p.signals[nearest].hz - p.rx_hz))
        nearest = i;
    }
    first = std::clamp(nearest - l.list_rows / 2, 0, count - l.list_rows);
  }
  for (int r = 0; r < l.list_rows && first + r < count; ++r) {
    const band_view_signal& s = p.signals[static_cast<std::size_t>(first + r)];
    v.list_signal[static_cast<std::size_t>(r)] = first + r;
    const bool tuned = std::abs(s.hz - p.rx_hz) < 3.0;
    char head[32];
    std::snprintf(head, sizeof head, "%c%7.1f %3.0fdB ", tuned ? '>' : ' ', s.hz,
                  static_cast<double>(s.strength_db));
    std::uint8_t attr = kNormal;
    if (s.on_air) {
      attr = kBright;
    } else if (s.quiet_s > kFadeSeconds) {
      attr = monochrome ? kNormal : kDim;
    }
    const int row = l.list_top + r;
    a.text(row, l.left, head, attr);
    const int room = l.width - static_cast<int>(std::string(head).size());
    if (room <= 0) continue;
    std::string tail = s.text.size() > static_cast<std::size_t>(room)
                           ? s.text.substr(s.text.size() - static_cast<std::size_t>(room))
                           : s.text;
    for (char& ch : tail) {
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    }
    a.text(row, l.left + l.width - static_cast<int>(tail.size()), tail, attr);
  }
}

std::vector<cell> make_cells(const layout& l, bool monochrome) {
  area a(l);
  if (!v.had_feed) {
    a.text(l.top, l.left,
           "Band view: needs the software DSK's audio (DSKLINE=soft, DSKAIR=band, card or wav)",
           kNormal);
    v.list_signal.clear();
    return std::move(a.cells());
  }
  if (l.below) {
    draw_scale(l, a, monochrome);
    draw_waterfall(l, a, monochrome);
  }
  draw_list(l, a, monochrome);
  return std::move(a.cells());
}

}  // namespace

bool band_view_shown(int lines, int cols) {
  return layout_for(lines, cols).shown;
}

bool band_view_pending(int lines, int cols) {
  if (lines != v.lines || cols != v.cols) return true;
  return v.shape.shown && band_view_feed_generation() != v.generation;
}

bool band_view_paint(int lines, int cols, bool monochrome, bool all, band_view_draw_cell draw) {
  const layout l = layout_for(lines, cols);
  const bool resized = lines != v.lines || cols != v.cols;
  v.lines = lines;
  v.cols = cols;
  v.shape = l;
  band_view_feed_set_watched(l.shown);
  v.generation = band_view_feed_generation();
  if (!l.shown) {
    v.painted.clear();
    return false;
  }
  v.had_feed = band_view_feed_read(v.picture);
  std::vector<cell> cells = make_cells(l, monochrome);
  const bool everything = all || resized || v.painted.size() != cells.size();
  bool painted = false;
  for (int r = 0; r < l.height; ++r) {
    for (int c = 0; c < l.width; ++c) {
      const auto i = static_cast<std::size_t>(r * l.width + c);
      if (!everything && cells[i] == v.painted[i]) continue;
      draw(l.top + r, l.left + c, cells[i].byte, cells[i].attr);
      painted = true;
    }
  }
  v.painted = std::move(cells);
  return painted;
}

bool band_view_click(int row, int col) {
  const layout& l = v.shape;
  if (!l.shown || !v.had_feed) return false;
  if (row < l.top || row >= l.top + l.height || col < l.left || col >= l.left + l.width)
    return false;
  const band_view_picture& p = v.picture;
  if (row >= l.list_top) {
    const int r = row - l.list_top;
    if (r >= static_cast<int>(v.list_signal.size()) ||
        v.list_signal[static_cast<std::size_t>(r)] < 0)
      return false;
    band_view_request_tuning(
        p.signals[static_cast<std::size_t>(v.list_signal[static_cast<std::size_t>(r)])].hz);
    return true;
  }
  // The scale or the waterfall: the carrier of the signal there, if any.
  std::vector<double> carriers;
  for (const band_view_signal& s : p.signals) carriers.push_back(s.hz);
  band_view_request_tuning(band_view_snap(carriers, hz_at(l, col)));
  return true;
}
