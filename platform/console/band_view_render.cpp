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
constexpr double kFadeSeconds = 20.0;
constexpr double kMarkSeconds = 1.0;  // the waterfall's time marks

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
  // Below: the scale on rows top and top+1, the waterfall from top+2 down to
  // the signals' lines, which stand from the bottom row up. Beside: the
  // signals' lines from the top down.
  int list_slots = 0;  // the most signals' lines the area can hold
};

struct cell {
  std::uint8_t byte = ' ';
  std::uint8_t attr = 0;
  bool operator==(const cell&) const = default;
};

struct view_state {
  int lines = -1, cols = -1;
  unsigned long generation = ~0ul;
  bool monochrome = false;
  double dial_hz = 0.0;
  bool had_feed = false;
  band_view_picture picture;
  layout shape;
  std::vector<cell> painted;  // the area, row by row
  // Per line slot: the id of the signal shown there, 0 for none. A signal
  // keeps its slot while it is kept; a new one takes a free slot.
  std::vector<int> slot_id;
  int claimed_rows = 0;  // below the screen, for another painter
};

view_state v;

// A bad setting ends the program before the screen starts; should one reach
// here all the same, the view stays off.
bool wanted() {
  static const bool on = [] {
    try {
      return band_view_settings_read().on;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  return on;
}

layout layout_for(int lines, int cols) {
  layout l;
  if (!wanted()) return l;
  const int below_top = kConsoleHeight + v.claimed_rows;
  if (lines - below_top >= kBelowRows) {
    l.shown = l.below = true;
    l.top = below_top;
    l.width = cols;
    l.height = lines - below_top;
    // At least a third of what lies under the scale stays waterfall.
    const int rest = l.height - 2;
    l.list_slots = std::max(1, rest - std::max(1, rest / 3));
  } else if (cols - kConsoleWidth >= kBesideCols) {
    l.shown = true;
    l.left = kConsoleWidth;
    l.width = cols - kConsoleWidth;
    l.height = std::min(lines, kConsoleHeight);
    l.list_slots = l.height;
  }
  return l;
}

// The row of a line slot.
int slot_row(const layout& l, int slot) {
  return l.below ? l.top + l.height - 1 - slot : l.top + slot;
}

// The slot of a row, -1 for a row that holds no line.
int row_slot(const layout& l, int row) {
  const int slot = l.below ? l.top + l.height - 1 - row : row - l.top;
  return slot >= 0 && slot < l.list_slots ? slot : -1;
}

// Lines used, from the first slot to the last one taken.
int slots_used() {
  int used = 0;
  for (std::size_t i = 0; i < v.slot_id.size(); ++i) {
    if (v.slot_id[i] != 0) used = static_cast<int>(i) + 1;
  }
  return used;
}

const band_view_signal* signal_of(int id) {
  for (const band_view_signal& s : v.picture.signals) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Gives each signal of the picture its slot: those that had one keep it, a
// gone signal frees its slot, and a new one takes the lowest free slot, or,
// when none is free and it is on the air, the slot of the signal longest
// off the air.
void assign_slots(const layout& l) {
  if (static_cast<int>(v.slot_id.size()) != l.list_slots)
    v.slot_id.assign(static_cast<std::size_t>(l.list_slots), 0);
  for (int& id : v.slot_id) {
    if (id != 0 && signal_of(id) == nullptr) id = 0;
  }
  for (const band_view_signal& s : v.picture.signals) {
    if (std::find(v.slot_id.begin(), v.slot_id.end(), s.id) != v.slot_id.end()) continue;
    auto slot = std::find(v.slot_id.begin(), v.slot_id.end(), 0);
    if (slot == v.slot_id.end() && s.on_air) {
      double longest = -1.0;
      for (auto i = v.slot_id.begin(); i != v.slot_id.end(); ++i) {
        const band_view_signal* held = signal_of(*i);
        if (held != nullptr && !held->on_air && held->quiet_s > longest) {
          longest = held->quiet_s;
          slot = i;
        }
      }
    }
    if (slot != v.slot_id.end()) *slot = s.id;
  }
}

// Waterfall rows: from under the scale down to the first signal's line.
int waterfall_rows(const layout& l) {
  return l.below ? l.height - 2 - slots_used() : 0;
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
  int tx = col_at(l, p.tx_hz);
  const int rx = col_at(l, p.rx_hz);
  // Both show where they fall on one cell: T beside R.
  if (tx >= 0 && tx == rx) tx = rx + 1 < l.left + l.width ? rx + 1 : rx - 1;
  if (tx >= 0) a.put(l.top + 1, tx, 'T', monochrome ? kBright : kTxMarker);
  if (rx >= 0) a.put(l.top + 1, rx, 'R', monochrome ? kBright : kRxMarker);
}

void draw_waterfall(const layout& l, area& a, bool monochrome) {
  const band_view_picture& p = v.picture;
  const int rows = waterfall_rows(l);
  for (int r = 0; r < rows; ++r) {
    if (static_cast<std::size_t>(r) >= p.rows.size()) break;
    const std::vector<float>& row = p.rows[p.rows.size() - 1 - static_cast<std::size_t>(r)];
    for (int c = l.left; c < l.left + l.width; ++c) {
      const double half = (p.high_hz - p.low_hz) / l.width / 2.0;
      const double mid = hz_at(l, c);
      auto lo = static_cast<long>(std::floor((mid - half - p.first_hz) / p.bin_hz + 0.5));
      auto hi = static_cast<long>(std::floor((mid + half - p.first_hz) / p.bin_hz + 0.5));
      float db = -100.0f;  // a row without bins reads as quiet
      if (!row.empty()) {
        lo = std::clamp(lo, 0L, static_cast<long>(row.size()) - 1);
        hi = std::clamp(hi, lo, static_cast<long>(row.size()) - 1);
        for (long k = lo; k <= hi; ++k) db = std::max(db, row[static_cast<std::size_t>(k)]);
      }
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
  // Time marks at the right end: how long ago the row was heard.
  if (p.row_seconds <= 0.0) return;
  int last_mark = 0;
  for (int r = 0; r < rows && static_cast<std::size_t>(r) < p.rows.size(); ++r) {
    const auto mark = static_cast<int>((r + 1) * p.row_seconds / kMarkSeconds);
    if (mark == last_mark) continue;
    last_mark = mark;
    char label[16];
    const int n = std::snprintf(label, sizeof label, "-%ds", mark);
    if (n > 0 && n < l.width) a.text(l.top + 2 + r, l.left + l.width - n, label, kBright);
  }
}

// A signal's line: frequency, strength, and the end of its text, so that
// the newest character stands at the right.
void draw_line(const layout& l, area& a, int row, const band_view_signal& s, bool monochrome) {
  const bool tuned = std::abs(s.hz - v.picture.rx_hz) < 3.0;
  char head[32];
  std::snprintf(head, sizeof head, "%c%7.1f %3.0fdB ", tuned ? '>' : ' ', s.hz,
                static_cast<double>(s.strength_db));
  std::uint8_t attr = kNormal;
  if (s.on_air) {
    attr = kBright;
  } else if (s.quiet_s > kFadeSeconds) {
    attr = monochrome ? kNormal : kDim;
  }
  a.text(row, l.left, head, attr);
  const int room = l.width - static_cast<int>(std::string(head).size());
  if (room <= 0) return;
  std::string tail = s.text.size() > static_cast<std::size_t>(room)
                         ? s.text.substr(s.text.size() - static_cast<std::size_t>(room))
                         : s.text;
  for (char& ch : tail) {
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  }
  a.text(row, l.left + l.width - static_cast<int>(tail.size()), tail, attr);
}

void draw_list(const layout& l, area& a, bool monochrome) {
  assign_slots(l);
  for (int slot = 0; slot < l.list_slots; ++slot) {
    if (const band_view_signal* s = signal_of(v.slot_id[static_cast<std::size_t>(slot)]))
      draw_line(l, a, slot_row(l, slot), *s, monochrome);
  }
}

std::vector<cell> make_cells(const layout& l, bool monochrome) {
  area a(l);
  if (!v.had_feed) {
    a.text(l.top, l.left,
           "Band view: needs the software DSK's audio (DSKLINE=soft, DSKAIR=band, card or wav)",
           kNormal);
    v.slot_id.clear();
    return std::move(a.cells());
  }
  draw_list(l, a, monochrome);
  if (l.below) {
    draw_scale(l, a, monochrome);
    draw_waterfall(l, a, monochrome);
  }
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
  const unsigned long generation = band_view_feed_generation();
  const double dial_hz = band_view_feed_dial_hz();
  // The renderer paints a frame for every change of the screen; the view's
  // cells change only with a new picture, and most frames have none.
  const bool same = !all && !resized && generation == v.generation && monochrome == v.monochrome &&
                    dial_hz == v.dial_hz;
  v.generation = generation;
  v.monochrome = monochrome;
  v.dial_hz = dial_hz;
  if (!l.shown) {
    v.painted.clear();
    v.slot_id.clear();
    return false;
  }
  if (same && !v.painted.empty()) return false;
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
  const bool on_scale = l.below && row < l.top + 2 + waterfall_rows(l);
  if (!on_scale) {
    const int slot = row_slot(l, row);
    const band_view_signal* s = slot < 0 || slot >= static_cast<int>(v.slot_id.size())
                                    ? nullptr
                                    : signal_of(v.slot_id[static_cast<std::size_t>(slot)]);
    if (s == nullptr) return false;
    band_view_request_tuning({s->hz, s->on_air});
    return true;
  }
  // The scale or the waterfall: the carrier of the signal there, if any.
  std::vector<double> carriers;
  for (const band_view_signal& s : p.signals) carriers.push_back(s.hz);
  band_view_request_tuning({band_view_snap(carriers, hz_at(l, col)), false});
  return true;
}

void band_view_claim_rows(int rows) {
  v.claimed_rows = std::max(0, rows);
  v.lines = -1;  // paint everything anew
}

band_view_area band_view_area_of(int lines, int cols) {
  const layout l = layout_for(lines, cols);
  if (!l.shown) return {};
  return {l.top, l.left, l.width, l.height};
}
