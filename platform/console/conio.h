// The PC text console as the terminal uses it: an 80x25 screen of code page
// 437 cells with PC attributes, a current window with its cursor, and the
// keyboard. Every operation acts on the in-memory screen; a renderer shows
// that screen in the real terminal once a text mode has been selected.
// Before that the console is plain standard output, and output through these
// operations changes only the in-memory screen.
#pragma once

struct text_info {
  unsigned char winleft;
  unsigned char wintop;
  unsigned char winright;
  unsigned char winbottom;
  unsigned char attribute;
  unsigned char normattr;
  unsigned char currmode;
  unsigned char screenheight;
  unsigned char screenwidth;
  unsigned char curx;
  unsigned char cury;
};

// Text mode numbers. kModePlain is the console before any text mode was
// selected: plain standard output. Selecting it again gives the terminal back.
constexpr int kModeBW80 = 2;
constexpr int kModeC80 = 3;
constexpr int kModePlain = 0xFF;

// Cursor shapes for _setcursortype.
constexpr int kNoCursor = 0;
constexpr int kNormalCursor = 2;

void gettextinfo(text_info* r);
void textmode(int mode);
void textcolor(int c);
void textbackground(int c);
void textattr(int a);
void clrscr();
void _setcursortype(int t);
void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
int wherex();
int wherey();
int putch(int c);
int cputs(const char* s);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keyboard: kbhit is non-zero when a key is waiting; getch waits for the next
// key code without echo (0 then a PC scan code for an extended key).
int kbhit();
int getch();
