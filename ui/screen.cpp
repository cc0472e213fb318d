// Screen layout, banners and the two text windows.
#include "ui/screen.h"

#include "core/config.h"
#include "modem/frequency.h"
#include "operating/operating.h"
#include "receive/receive.h"
#include "ui/capture.h"

namespace tolaven {

winctrl rxwin = {1, 1, 80, 18, 1, 1};
winctrl txwin = {1, 20, 80, 21, 1, 1};

// Code page 437: 0xCD double horizontal line, 0xB9 and 0xCC double vertical
// lines joined left and right, 0xB3 single vertical line.
const char txwinbanner[81] =
    "\xCD\xB9"
    "Transmitted data"
    "\xCC\xCD\xCD\xB9"
    "F1:Tx track"
    "\xB3"
    "F2:Tx on/off"
    "\xB3"
    "F3:Morse ID"
    "\xB3"
    "F4:Code"
    "\xB3"
    "F5:Sound"
    "\xCC\xCD\xCD\xCD\xCD";
const char stwinbanner[81] =
    "\xCD\xB9"
    "Tuning and status"
    "\xCC\xCD\xB9"
    "F6:File send"
    "\xB3"
    "F7:Capture"
    "\xB3"
    "F8:Echo on/off"
    "\xB3"
    "F9:Toggle DCD"
    "\xCC\xCD\xCD\xCD\xCD\xCD";

text_info oldmode{};
const std::int16_t autolf = 1;

void displayinit() {
  gettextinfo(&oldmode);
  if (usecolour) {
    textmode(kModeC80);
    textcolor(fgcol);
    textbackground(bgcol);
    clrscr();
  } else {
    textmode(kModeBW80);
  }
  _setcursortype(kNoCursor);
  gotoxy(2, 24);
  putch('T');
  gotoxy(1, 19);
  cputs(txwinbanner);
  gotoxy(1, 22);
  cputs(stwinbanner);
  showfreq();
}

void restoredisplay() {
  textmode(oldmode.currmode);
  textattr(oldmode.attribute);
  _setcursortype(kNormalCursor);
  clrscr();
}

void dispchar(char c, winctrl* wcp) {
  // The control socket hears received text with the detector's state.
  operating_note_char(c, wcp == &rxwin, dcd != 0);
  if (wcp == &rxwin && dcd == 0) return;
  window(wcp->tlx, wcp->tly, wcp->brx, wcp->bry);
  gotoxy(wcp->x, wcp->y);
  switch (c) {
    case 7:
      break;
    case 8:
      putch(8);
      putch(' ');
      putch(8);
      break;
    case 13:
      if (autolf) putch(10);
      putch(13);
      break;
    default:
      putch(static_cast<unsigned char>(c));
      break;
  }
  wcp->x = static_cast<std::int16_t>(wherex());
  wcp->y = static_cast<std::int16_t>(wherey());
  window(1, 1, 80, 25);
  if (capture && wcp == &rxwin) capture_write(c);
}

}  // namespace tolaven
