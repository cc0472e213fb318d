// Cells made in full for the three rows and compared with what was painted.
// Values are UTF-8 and shown in code page 437 ('?' for what it lacks).
#include "platform/console/operating_rows.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "operating/ascii_text.h"
#include "operating/contact.h"
#include "operating/operating.h"
#include "platform/console/cp437.h"
#include "platform/console/state.h"
#include "platform/process/settings.h"

namespace {

// Composes three rows of cells in memory at a paint and sends those that differ from the last
// painted copy to the caller's draw function. The single state `s` links the calls: painting
// stores the terminal size and the clickable spans, and a click is resolved against both, so it
// acts on what was last painted. A clicked word goes straight into a contact field when its form
// tells which one, else it may be held until a field is clicked. Pending changes are found by
// comparing the size and the generation counters with those of the last paint.
constexpr int kRows = 3;
constexpr std::uint8_t kLabel = 0x03;  // cyan
constexpr std::uint8_t kValue = 0x0F;  // bright white
constexpr std::uint8_t kName = 0x70;   // black on grey: a button, in colour or not
constexpr std::uint8_t kNormal = 0x07;
constexpr std::uint8_t kWarn = 0x0E;  // yellow

constexpr char kHelp[] =
    "Word: a call fills CALL, a locator LOC, 599 RCVD; others go to the field clicked next. "
    "Field: clears";

struct cell {
  std::uint8_t byte = ' ';
  std::uint8_t attr = 0;
  bool operator==(const cell&) const = default;
};

// A clickable span of a row.
struct target {
  int row = 0, first = 0, last = 0;  // columns, inclusive
  bool field = false;
  contact_field which = contact_field::call;
  std::string macro;  // a bar name; "" with `field` false for the log button
};

// The generations are those of the last paint, except held_gen, which clicks and words raise;
// word_gen is its painted copy. The size of -1 makes the first paint count as a resize.
struct rows_state {
  int lines = -1, cols = -1;
  unsigned long contact_gen = 0, message_gen = 0, word_gen = 0;
  std::vector<cell> painted;
  std::vector<target> targets;
  std::string held;  // a word waiting for its field
  unsigned long held_gen = 0;
  bool show_message = false;
};

rows_state s;

// UTF-8 to code page 437 bytes.
std::string cp437(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      len = 4;
      cp = b & 0x07u;
    } else if (b >= 0xE0) {
      len = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xC0) {
      len = 2;
      cp = b & 0x1Fu;
    }
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += len;
    const int byte = console_cp437_from_unicode(cp);
    out += byte < 0 || (byte < 0x20) ? '?' : static_cast<char>(byte);
  }
  return out;
}

class row_cells {
 public:
  row_cells(std::vector<cell>& cells, int width, int row)
      : cells_(cells), width_(width), row_(row) {}
  int col() const { return col_; }
  void text(const std::string& bytes, std::uint8_t attr) {
    for (const char c : bytes) {
      if (col_ < width_)
        cells_[static_cast<std::size_t>(row_ * width_ + col_)] =
            cell{static_cast<std::uint8_t>(c), attr};
      // Counts on past the width, so clipped text never spills into the next row and its target
      // lies beyond the last column.
      ++col_;
    }
  }

 private:
  std::vector<cell>& cells_;
  int width_;
  int row_;
  int col_ = 0;
};

constexpr contact_field kShown[] = {
    contact_field::call,     contact_field::name,     contact_field::qth,    contact_field::locator,
    contact_field::rst_sent, contact_field::rst_rcvd, contact_field::comment};

// The first of the rows: right below the screen, above the band view.
int rows_top(int) {
  // Rows are 0-based, so the height of the screen, 25, is the index of the first row below it.
  return kConsoleHeight;
}

std::vector<cell> make_cells(int top, int cols, bool monochrome) {
  // Starts as blanks to the full width, so a shorter text also erases the tail of a longer one.
  std::vector<cell> cells(static_cast<std::size_t>(kRows * cols));
  s.targets.clear();
  const contact& c = contact_now();
  const std::uint8_t label = monochrome ? kNormal : kLabel;

  row_cells fields(cells, cols, 0);
  for (const contact_field f : kShown) {
    const int first = fields.col();
    fields.text(std::string(contact_field_name(f)) + " ", label);
    const std::string& value = c.get(f);
    fields.text(value.empty() ? "-" : cp437(value), kValue);
    // The span covers name and value but not the gap: a four-letter name with a five-byte value
    // from column 0 takes 0 to 9, and the next field starts at 12. An empty value shows "-" and
    // stays clickable.
    s.targets.push_back({top, first, fields.col() - 1, true, f, {}});
    fields.text("  ", kNormal);
    if (f == contact_field::call && c.started != 0) {
      std::tm tm{};
      gmtime_r(&c.started, &tm);
      char on[16];
      // The start time in UTC, so 09:05 reads "0905".
      std::snprintf(on, sizeof on, "%02d%02d", tm.tm_hour, tm.tm_min);
      fields.text("ON ", label);
      fields.text(on, kValue);
      fields.text("  ", kNormal);
      if (c.worked_before > 0) {
        fields.text("WKD ", label);
        fields.text(std::to_string(c.worked_before) + "x " + c.last_worked, kValue);
        fields.text("  ", kNormal);
      }
    }
  }

  row_cells bar(cells, cols, 1);
  for (const std::string& name : operating_macro_names()) {
    const int first = bar.col();
    bar.text(" ", kName);
    bar.text(cp437(name), kName);
    bar.text(" ", kName);
    s.targets.push_back({top + 1, first, bar.col() - 1, false, contact_field::call, name});
    bar.text(" ", kNormal);
  }
  const int log_first = bar.col();
  bar.text(" Log ", kName);
  s.targets.push_back({top + 1, log_first, bar.col() - 1, false, contact_field::call, {}});

  row_cells help(cells, cols, 2);
  // A held word comes before the message, since the next click decides where it goes.
  if (!s.held.empty()) {
    help.text("\"", kWarn);
    help.text(cp437(s.held), kWarn);
    help.text("\": click the field it goes in", kWarn);
  } else if (s.show_message && !operating_message().empty()) {
    help.text(cp437(operating_message()), monochrome ? kValue : kWarn);
  } else {
    help.text(kHelp, kNormal);
  }
  return cells;
}

}  // namespace

int operating_rows_claimed(int lines, int cols) {
  return lines - kConsoleHeight >= kRows && cols >= kConsoleWidth && operating_wanted() ? kRows : 0;
}

bool operating_rows_pending(int lines, int cols) {
  if (operating_rows_claimed(lines, cols) == 0) return lines != s.lines || cols != s.cols;
  return lines != s.lines || cols != s.cols || contact_generation() != s.contact_gen ||
         operating_message_generation() != s.message_gen || s.held_gen != s.word_gen;
}

bool operating_rows_paint(int lines, int cols, bool monochrome, bool all,
                          operating_rows_draw_cell draw) {
  const bool resized = lines != s.lines || cols != s.cols;
  s.lines = lines;
  // Stored even when no rows are claimed; otherwise operating_rows_pending would stay true in a
  // small terminal and the renderer would draw again and again.
  s.cols = cols;
  // Must come before message_gen is updated below, or a new message would never be noticed.
  if (operating_message_generation() != s.message_gen) s.show_message = true;
  s.contact_gen = contact_generation();
  s.message_gen = operating_message_generation();
  s.word_gen = s.held_gen;
  if (operating_rows_claimed(lines, cols) == 0) {
    s.painted.clear();
    s.targets.clear();
    return false;
  }
  const int top = rows_top(lines);
  std::vector<cell> cells = make_cells(top, cols, monochrome);
  // The size test also keeps the loop from reading s.painted past its end, as after it was cleared
  // for a terminal too small.
  const bool everything = all || resized || s.painted.size() != cells.size();
  bool painted = false;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const auto i = static_cast<std::size_t>(r * cols + c);
      if (!everything && cells[i] == s.painted[i]) continue;
      draw(top + r, c, cells[i].byte, cells[i].attr);
      painted = true;
    }
  }
  s.painted = std::move(cells);
  return painted;
}

bool operating_rows_click(int row, int col) {
  // Before the first paint the stored size is -1, which claims no rows, so the click is left to
  // others.
  if (operating_rows_claimed(s.lines, s.cols) == 0 || row < rows_top(s.lines) ||
      row >= rows_top(s.lines) + kRows)
    return false;
  for (const target& t : s.targets) {
    if (t.row != row || col < t.first || col > t.last) continue;
    if (t.field) {
      if (!s.held.empty()) {
        contact_set(t.which, s.held);
      } else {
        contact_clear(t.which);
      }
    } else if (!t.macro.empty()) {
      operating_send_macro(t.macro);
    } else {
      operating_log_contact();
    }
    break;
  }
  // Any click here ends a wait for a field and the last message.
  s.held.clear();
  // Raised even when no word was held: show_message has no counter of its own, and this is what
  // gets the help line repainted.
  ++s.held_gen;
  s.show_message = false;
  return true;
}

void operating_rows_word(const std::string& word) {
  if (word.empty()) return;
  // A new word replaces the held one whatever becomes of it, so the exits below raise held_gen to
  // remove the old prompt.
  s.held.clear();
  // My own call, in the echo of what I sent, is never the other station's.
  const std::string mycall = ascii_upper(platform_setting("MYCALL").value_or(""));
  if (contact_is_callsign(word) && ascii_upper(word) == mycall) {
    ++s.held_gen;
    return;
  }
  // The first test that matches wins: a word that passes as both a call and a locator fills the
  // call.
  if (contact_is_callsign(word)) {
    contact_set(contact_field::call, word);
  } else if (contact_is_locator(word)) {
    contact_set(contact_field::locator, word);
  } else if (contact_is_report(word)) {
    contact_set(contact_field::rst_rcvd, word);
  } else if (word.size() >= 2 && std::any_of(word.begin(), word.end(), [](char c) {
               return std::isalpha(static_cast<unsigned char>(c)) != 0 ||
                      static_cast<unsigned char>(c) >= 0x80;
             })) {
    // A name, a place, a word of a note; not the scale's numbers and marks.
    s.held = word;
  }
  ++s.held_gen;
}
