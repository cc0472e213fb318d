// A look into the in-memory console for tests and the scenario harness: a
// copy of the screen, the window, the cursor and the mode, a reset to the
// state before any text mode, and helpers that turn rows into text.
#pragma once

#include <cstdint>
#include <string>

constexpr int kConsoleWidth = 80;
constexpr int kConsoleHeight = 25;

struct console_snapshot_t {
  // Code page 437 bytes and PC attributes, [row][column], 0-based.
  std::uint8_t chars[kConsoleHeight][kConsoleWidth];
  std::uint8_t attrs[kConsoleHeight][kConsoleWidth];
  // Cursor in screen coordinates, 1-based.
  int cursor_x;
  int cursor_y;
  // Current window in screen coordinates, 1-based, inclusive.
  int win_left;
  int win_top;
  int win_right;
  int win_bottom;
  int attribute;  // current text attribute
  int mode;       // kModePlain, kModeBW80 or kModeC80
  bool cursor_visible;
  unsigned long bell_count;  // bells rung (putch 7) since the last reset
};

console_snapshot_t console_snapshot();

// Back to the state before any text mode: plain mode, blank screen in 0x07,
// attribute 0x07, window the whole screen, cursor at 1,1 and visible; the
// terminal is given back at the event pump's next service. Queued keys are
// left alone.
void console_reset();

// Whether a text mode may take over the terminal (stdin and stdout being
// terminals). On by default; tests turn it off so that a text mode stays in
// memory even when they run in a terminal. Turned off, the terminal is given
// back at the event pump's next service.
void console_use_terminal(bool on);
bool console_uses_terminal();

// Row `row` (1-based screen row) as its 80 code page 437 bytes, unchanged.
std::string console_row_bytes(int row);

// Row `row` (1-based) as UTF-8 with trailing spaces removed: box-drawing and
// other code page 437 glyphs become their Unicode characters.
std::string console_row_text(int row);

// The whole screen as console_row_text rows joined by '\n'.
std::string console_screen_text();

// Finds `text` (UTF-8) on the screen; returns true and its 1-based position in
// *x, *y (either may be null) when found, scanning rows top to bottom.
bool console_find_text(const std::string& text, int* x, int* y);
