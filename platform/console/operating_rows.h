// The rows of the contact in progress right below the 80x25 screen of a
// larger terminal: the contact's fields, a bar of the canned texts' names,
// and a line for the help and the last message. The renderer claims them
// from the band view (band_view_claim_rows), which lies below them.
#pragma once

#include <cstdint>
#include <string>

// Rows taken below the screen in a terminal of `lines` x `cols`: 3 when it has
// three rows below the 80x25 screen and the directory is set up for working
// stations (operating_wanted), else none.
int operating_rows_claimed(int lines, int cols);

using operating_rows_draw_cell = void (*)(int row, int col, std::uint8_t byte,
                                          std::uint8_t attribute);
// True when a paint now would change cells.
bool operating_rows_pending(int lines, int cols);
// Paints what changed since the last paint (everything with `all`).
bool operating_rows_paint(int lines, int cols, bool monochrome, bool all,
                          operating_rows_draw_cell draw);

// A left click at 0-based `row`, `col`: true when it was on these rows (a
// field, a name on the bar, the message line).
bool operating_rows_click(int row, int col);
// A word clicked in the receive window or a browser line (UTF-8). A call
// (other than MYCALL=) fills CALL, a locator LOC, a report RCVD; another word with a letter in it
// waits for the field clicked next (numbers and single letters, as on the
// band view's scale, are left alone).
void operating_rows_word(const std::string& word);
