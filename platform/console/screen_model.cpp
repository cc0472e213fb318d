// The console operations on the in-memory 80x25 screen: window, cursor,
// attribute, the control bytes of putch, scrolling, and the text modes.
// Nothing here writes to the terminal itself: the event pump takes the
// terminal over while a text mode is selected, and draws this model there.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console/access.h"
#include "platform/console/conio.h"
#include "platform/console/cp437.h"
#include "platform/console/overlay.h"
#include "platform/console/state.h"

namespace {

constexpr std::uint8_t kNormalAttribute = 0x07;
constexpr std::uint8_t kBlank = ' ';

constexpr console_state make_initial_state() {
  console_state s{};
  for (int row = 0; row < kConsoleHeight; ++row) {
    for (int col = 0; col < kConsoleWidth; ++col) {
      s.chars[row][col] = kBlank;
      s.attrs[row][col] = kNormalAttribute;
    }
  }
  s.win_left = 1;
  s.win_top = 1;
  s.win_right = kConsoleWidth;
  s.win_bottom = kConsoleHeight;
  s.cur_x = 1;
  s.cur_y = 1;
  s.attribute = kNormalAttribute;
  s.mode = kModePlain;
  s.cursor_visible = true;
  return s;
}

// The one console of the process; constant-initialised so that it is ready
// before any static constructor could write to it.
constinit console_state screen = make_initial_state();

// Cleared by tests and by programs that must not take over the terminal.
bool use_terminal = true;

// Every operation that alters something the terminal shows must end here; the renderer compares
// generations, so an unannounced change could stay undrawn.
void changed() {
  ++screen.generation;
}

// Rows are 1-based and inclusive, but the columns come from the current window. A caller that
// wants full-width rows must therefore widen the window first, as textmode does.
void fill_rows(int top, int bottom, std::uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int col = screen.win_left; col <= screen.win_right; ++col) {
      screen.chars[row - 1][col - 1] = kBlank;
      screen.attrs[row - 1][col - 1] = attribute;
    }
  }
}

// Copies downwards from the top, so each source row is read before it is overwritten. Since `row`
// is 1-based, index `row` is the line below it. The freed bottom line takes the current attribute,
// and cells outside the window stay put. In a window one row high the loop does nothing and the
// row is just blanked.
void scroll_window_up() {
  for (int row = screen.win_top; row < screen.win_bottom; ++row) {
    for (int col = screen.win_left; col <= screen.win_right; ++col) {
      screen.chars[row - 1][col - 1] = screen.chars[row][col - 1];
      screen.attrs[row - 1][col - 1] = screen.attrs[row][col - 1];
    }
  }
  fill_rows(screen.win_bottom, screen.win_bottom, screen.attribute);
}

// Leaves the column alone. On the window's last row the cursor stays and the text moves up
// instead, which keeps the cursor inside the window.
void next_row() {
  if (screen.cur_y < screen.win_bottom) {
    ++screen.cur_y;
  } else {
    scroll_window_up();
  }
}

void whole_screen_window() {
  screen.win_left = 1;
  screen.win_top = 1;
  screen.win_right = kConsoleWidth;
  screen.win_bottom = kConsoleHeight;
}

bool is_text_mode(int mode) {
  return mode == kModeBW80 || mode == kModeC80;
}

}  // namespace

const console_state& console_state_now() {
  return screen;
}

bool console_in_text_mode() {
  return is_text_mode(screen.mode);
}

// The window edges are screen coordinates, while the cursor is given relative to the window,
// counting from 1.
void gettextinfo(text_info* r) {
  r->winleft = static_cast<unsigned char>(screen.win_left);
  r->wintop = static_cast<unsigned char>(screen.win_top);
  r->winright = static_cast<unsigned char>(screen.win_right);
  r->winbottom = static_cast<unsigned char>(screen.win_bottom);
  r->attribute = screen.attribute;
  r->normattr = kNormalAttribute;
  r->currmode = static_cast<unsigned char>(screen.mode);
  r->screenheight = kConsoleHeight;
  r->screenwidth = kConsoleWidth;
  r->curx = static_cast<unsigned char>(screen.cur_x - screen.win_left + 1);
  r->cury = static_cast<unsigned char>(screen.cur_y - screen.win_top + 1);
}

// Unknown modes are ignored. Selecting the current mode again keeps the text and cursor position,
// and resets only the window and attribute.
void textmode(int mode) {
  if (!is_text_mode(mode) && mode != kModePlain) return;
  if (mode != screen.mode) {
    screen.mode = mode;
    screen.monochrome = mode == kModeBW80;
    // Has to precede the fill, which clears only the window's columns.
    whole_screen_window();
    fill_rows(1, kConsoleHeight, kNormalAttribute);
    screen.cur_x = 1;
    screen.cur_y = 1;
    screen.cursor_visible = true;
  }
  whole_screen_window();
  screen.attribute = kNormalAttribute;
  changed();
}

// Bits 0-3 and bit 7 come from `c`, and the background in bits 4-6 is kept: with attribute 0x17,
// textcolor(14) gives 0x1E. Only cells written later are affected, so no redraw is requested.
void textcolor(int c) {
  screen.attribute = static_cast<std::uint8_t>((screen.attribute & 0x70) | (c & 0x8F));
}

// The counterpart of textcolor: it replaces bits 4-6 and keeps the rest, so 0x07 with background 1
// becomes 0x17. Values above 7 wrap through the mask.
void textbackground(int c) {
  screen.attribute = static_cast<std::uint8_t>((screen.attribute & 0x8F) | ((c * 16) & 0x70));
}

void textattr(int a) {
  screen.attribute = static_cast<std::uint8_t>(a);
}

// Clears the window, not the whole screen, and homes the cursor to the window's corner.
void clrscr() {
  fill_rows(screen.win_top, screen.win_bottom, screen.attribute);
  screen.cur_x = screen.win_left;
  screen.cur_y = screen.win_top;
  changed();
}

void _setcursortype(int t) {
  if (t == kNoCursor) {
    screen.cursor_visible = false;
  } else if (t == kNormalCursor || t == 1) {
    // 1 is the PC's solid block; a terminal shows its one cursor for both.
    screen.cursor_visible = true;
  } else {
    return;
  }
  changed();
}

// Takes screen coordinates, inclusive. An invalid rectangle changes nothing; the cell accesses
// elsewhere rely on these bounds. The cursor moves to the new corner because its old place may lie
// outside.
void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kConsoleWidth || bottom > kConsoleHeight) return;
  if (right < left || bottom < top) return;
  screen.win_left = left;
  screen.win_top = top;
  screen.win_right = right;
  screen.win_bottom = bottom;
  screen.cur_x = left;
  screen.cur_y = top;
  changed();
}

// Coordinates are relative to the window: after window(10, 5, 40, 20), gotoxy(3, 2) puts the
// cursor at screen column 12, row 6. Positions outside the window are ignored, not clamped.
void gotoxy(int x, int y) {
  if (x < 1 || y < 1) return;
  if (x > screen.win_right - screen.win_left + 1) return;
  if (y > screen.win_bottom - screen.win_top + 1) return;
  screen.cur_x = screen.win_left + x - 1;
  screen.cur_y = screen.win_top + y - 1;
  changed();
}

int wherex() {
  return screen.cur_x - screen.win_left + 1;
}

int wherey() {
  return screen.cur_y - screen.win_top + 1;
}

// Line feed keeps the column and carriage return keeps the row, so a new line at the left edge
// needs both. Backspace moves without erasing and stops at the window's left edge. Other bytes,
// including the remaining control codes, are stored as characters.
int putch(int c) {
  const auto byte = static_cast<std::uint8_t>(c);
  switch (byte) {
    case 7:
      ++screen.bells;
      break;
    case 8:
      if (screen.cur_x > screen.win_left) --screen.cur_x;
      break;
    case 10:
      next_row();
      break;
    case 13:
      screen.cur_x = screen.win_left;
      break;
    default:
      screen.chars[screen.cur_y - 1][screen.cur_x - 1] = byte;
      screen.attrs[screen.cur_y - 1][screen.cur_x - 1] = screen.attribute;
      // Wrapping happens at once, not at the next character: filling the window's bottom right
      // cell already scrolls it.
      if (screen.cur_x < screen.win_right) {
        ++screen.cur_x;
      } else {
        screen.cur_x = screen.win_left;
        next_row();
      }
      break;
  }
  changed();
  return byte;
}

// Returns the last byte written, or 0 for an empty string.
int cputs(const char* s) {
  int last = 0;
  for (; *s != '\0'; ++s) last = putch(static_cast<unsigned char>(*s));
  return last;
}

int cprintf(const char* format, ...) {
  std::array<char, 512> buffer;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy. Each path out must
  // end both lists.
  va_copy(again, args);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return length;
  }
  // The length excludes the terminating zero, so 511 bytes still fit and 512 do not.
  if (static_cast<std::size_t>(length) < buffer.size()) {
    va_end(again);
    for (int i = 0; i < length; ++i) putch(static_cast<unsigned char>(buffer[i]));
    return length;
  }
  // Longer than a screen line or two: format again into a buffer of the
  // exact size, so nothing is cut off.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  for (int i = 0; i < length; ++i) putch(static_cast<unsigned char>(text[i]));
  return length;
}

// Works in screen coordinates and ignores the window. The bytes replace characters only:
// attributes and cursor stay, and control codes are not acted on. Text is clipped at the right
// edge, so from column 78 at most three bytes land.
bool console_overlay(int col, int row, std::string_view bytes) {
  if (!is_text_mode(screen.mode) || row < 1 || row > kConsoleHeight || col < 1) return false;
  for (std::size_t i = 0; i < bytes.size() && col + static_cast<int>(i) <= kConsoleWidth; ++i)
    screen.chars[row - 1][col - 1 + static_cast<int>(i)] = static_cast<std::uint8_t>(bytes[i]);
  changed();
  return true;
}

// A copy by value, so later console output does not alter it; cursor and window are in screen
// coordinates.
console_snapshot_t console_snapshot() {
  console_snapshot_t snap{};
  for (int row = 0; row < kConsoleHeight; ++row) {
    for (int col = 0; col < kConsoleWidth; ++col) {
      snap.chars[row][col] = screen.chars[row][col];
      snap.attrs[row][col] = screen.attrs[row][col];
    }
  }
  snap.cursor_x = screen.cur_x;
  snap.cursor_y = screen.cur_y;
  snap.win_left = screen.win_left;
  snap.win_top = screen.win_top;
  snap.win_right = screen.win_right;
  snap.win_bottom = screen.win_bottom;
  snap.attribute = screen.attribute;
  snap.mode = screen.mode;
  snap.cursor_visible = screen.cursor_visible;
  snap.bell_count = screen.bells;
  return snap;
}

void console_reset() {
  // The counter carries on across the reset. Starting again from zero could repeat a value the
  // renderer has already seen, hiding the change.
  const unsigned long generation = screen.generation;
  screen = make_initial_state();
  screen.generation = generation + 1;
}

void console_use_terminal(bool on) {
  use_terminal = on;
}

bool console_uses_terminal() {
  return use_terminal;
}

std::string console_row_bytes(int row) {
  if (row < 1 || row > kConsoleHeight) return {};
  // The row has no terminating zero, hence the explicit length.
  return std::string(reinterpret_cast<const char*>(screen.chars[row - 1]), kConsoleWidth);
}

// Converts the row to UTF-8 without its trailing blanks, so the byte length can differ from the
// number of columns.
std::string console_row_text(int row) {
  if (row < 1 || row > kConsoleHeight) return {};
  int end = kConsoleWidth;
  while (end > 0 && screen.chars[row - 1][end - 1] == kBlank) --end;
  std::string text;
  char utf8[4];
  for (int col = 0; col < end; ++col) {
    const std::size_t n =
        console_utf8_encode(console_cp437_to_unicode(screen.chars[row - 1][col]), utf8);
    text.append(utf8, n);
  }
  return text;
}

std::string console_screen_text() {
  std::string text;
  for (int row = 1; row <= kConsoleHeight; ++row) {
    if (row > 1) text += '\n';
    text += console_row_text(row);
  }
  return text;
}

// Finds the first match from the top, within a single row, and reports 1-based screen coordinates.
// Trailing blanks are already trimmed, so they cannot be matched.
bool console_find_text(const std::string& text, int* x, int* y) {
  for (int row = 1; row <= kConsoleHeight; ++row) {
    const std::string line = console_row_text(row);
    const std::size_t at = line.find(text);
    if (at == std::string::npos) continue;
    // Count code points before the match to get its column.
    int col = 1;
    // Continuation bytes (binary 10xxxxxx) are skipped. In "éab" the b is at byte 3, but only two
    // code points precede it, giving column 3.
    for (std::size_t i = 0; i < at; ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    }
    if (x != nullptr) *x = col;
    if (y != nullptr) *y = row;
    return true;
  }
  return false;
}
