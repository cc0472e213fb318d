// The in-memory PC text screen behind the console operations, as the
// renderer and the access helpers read it. Only screen_model.cpp writes it.
#pragma once

#include <cstdint>

#include "platform/console/access.h"

struct console_state {
  std::uint8_t chars[kConsoleHeight][kConsoleWidth];  // code page 437 bytes
  std::uint8_t attrs[kConsoleHeight][kConsoleWidth];  // PC attributes
  // Window and cursor in screen coordinates, 1-based; the cursor is always
  // inside the window.
  int win_left;
  int win_top;
  int win_right;
  int win_bottom;
  int cur_x;
  int cur_y;
  std::uint8_t attribute;
  int mode;
  bool monochrome;  // mode 2, black and white: no colours shown
  bool cursor_visible;
  // Bumped on every change the terminal has to show, so the renderer can
  // tell at a glance whether there is anything to draw.
  unsigned long generation;
  // Bells rung since the last reset; the renderer sounds the new ones.
  unsigned long bells;
};

const console_state& console_state_now();
// Whether a text mode is selected (not the plain screen before any).
bool console_in_text_mode();
