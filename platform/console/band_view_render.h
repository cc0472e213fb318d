// The band view in the cells outside the 80x25 screen: below it when the
// terminal has at least four more rows (a frequency scale with the receive
// and transmit markers, the waterfall with time marks, one line a signal
// from the bottom row up, the waterfall taking the rows the lines do not
// need), else beside it when it has at least 24 more columns (one line a
// signal). A line keeps its row while its signal is kept. The 80x25 screen
// is never touched. The renderer calls these in its frame; a click in the
// view becomes a tuning request (band_view/band_view_tuning.h). BANDVIEW=0
// turns the view off (band_view/band_view_settings.h).
#pragma once

#include <cstdint>

// Draws one cell: 0-based row and column, a code page 437 byte, a PC attribute.
using band_view_draw_cell = void (*)(int row, int col, std::uint8_t byte, std::uint8_t attribute);

// True when the band view takes part of a terminal of `lines` x `cols`.
bool band_view_shown(int lines, int cols);
// True when a paint now would change cells.
bool band_view_pending(int lines, int cols);
// Paints the cells that changed since the last paint; every cell with `all`
// (the terminal was cleared or resized). True when it painted any.
bool band_view_paint(int lines, int cols, bool monochrome, bool all, band_view_draw_cell draw);
// A left click at 0-based `row`, `col`: true when it hit the band view's
// scale, waterfall or a signal's line, and a tuning request was made. A
// click on the line of a signal on the air opens the receive window too.
bool band_view_click(int row, int col);

// Leaves `rows` rows right below the 80x25 screen to another painter (0 by
// default); the band view lies below them, and needs its four rows beyond.
void band_view_claim_rows(int rows);

// The cells the band view takes in a terminal of `lines` x `cols`: 0-based
// top row and left column, width and height; all 0 when it is not shown.
struct band_view_area {
  int top = 0, left = 0, width = 0, height = 0;
};
band_view_area band_view_area_of(int lines, int cols);
