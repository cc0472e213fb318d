// The screen: the receive and transmit windows, the two banner lines, and
// the status area; set up at start-up and given back at exit.
#pragma once

#include <cstdint>

#include "platform/console/conio.h"

namespace tolaven {

// A text window: corners in screen coordinates, and its own cursor,
// relative to the window, kept between writes.
struct winctrl {
  std::int16_t tlx;
  std::int16_t tly;
  std::int16_t brx;
  std::int16_t bry;
  std::int16_t x;
  std::int16_t y;
};

extern winctrl rxwin;  // rows 1-18
extern winctrl txwin;  // rows 20-21

extern const char txwinbanner[81];
extern const char stwinbanner[81];

// The console's state before the screen was set up.
extern text_info oldmode;
// A carriage return is shown as a line feed and a carriage return.
extern const std::int16_t autolf;

void displayinit();
void restoredisplay();
void dispchar(char c, winctrl* wcp);

}  // namespace tolaven
