// Writing into cells of the screen that the terminal itself leaves blank,
// for the platform's own notices: the bytes replace the characters of the
// cells, and the window, the cursor and every attribute stay as they are.
#pragma once

#include <string_view>

// Writes `bytes` (code page 437) from column `col` of row `row` (1-based),
// clipped at the row's end. Only while a text mode is selected: returns false
// and writes nothing on the plain screen, before the terminal has set its
// screen up.
bool console_overlay(int col, int row, std::string_view bytes);
