// The console operations on the in-memory screen: putch and its control
// bytes, wrapping and scrolling inside a window, the arguments window and
// gotoxy ignore, the attribute arithmetic, text modes, clrscr and cprintf.
#include <gtest/gtest.h>

#include <string>

#include "platform/console/access.h"
#include "platform/console/conio.h"

namespace {

class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    console_use_terminal(false);
    console_reset();
  }
  void TearDown() override { console_reset(); }

  static std::uint8_t char_at(int x, int y) { return console_snapshot().chars[y - 1][x - 1]; }
  static std::uint8_t attr_at(int x, int y) { return console_snapshot().attrs[y - 1][x - 1]; }
};

TEST_F(ConsoleScreen, ControlBytesMoveTheCursorAsOnThePc) {
  struct row {
    int byte;
    int start_x, start_y;  // window-relative, in window (11,6)-(30,10)
    int want_x, want_y;
    bool drawn;
  };
  const row rows[] = {
      {7, 5, 3, 5, 3, false},     // bell: cursor stays
      {8, 5, 3, 4, 3, false},     // backspace: one left
      {8, 1, 3, 1, 3, false},     // backspace at the left column: stays
      {10, 5, 3, 5, 4, false},    // line feed: down, same column
      {13, 5, 3, 1, 3, false},    // carriage return: left column
      {'A', 5, 3, 6, 3, true},    // glyph: drawn, one right
      {0x01, 5, 3, 6, 3, true},   // other control codes are glyphs too
      {0xCD, 20, 3, 1, 4, true},  // last column: wraps to the next row
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.byte);
    console_reset();
    textattr(0x1E);
    window(11, 6, 30, 10);
    gotoxy(r.start_x, r.start_y);
    const unsigned long bells = console_snapshot().bell_count;
    EXPECT_EQ(putch(r.byte), r.byte);
    EXPECT_EQ(wherex(), r.want_x);
    EXPECT_EQ(wherey(), r.want_y);
    const int cell_x = 10 + r.start_x;
    const int cell_y = 5 + r.start_y;
    if (r.drawn) {
      EXPECT_EQ(char_at(cell_x, cell_y), r.byte);
      EXPECT_EQ(attr_at(cell_x, cell_y), 0x1E);
    } else {
      EXPECT_EQ(char_at(cell_x, cell_y), ' ');
      EXPECT_EQ(attr_at(cell_x, cell_y), 0x07);
    }
    EXPECT_EQ(console_snapshot().bell_count - bells, r.byte == 7 ? 1u : 0u);
  }
}

TEST_F(ConsoleScreen, BackspaceErasesNothing) {
  cputs("ab");
  putch(8);
  EXPECT_EQ(console_row_text(1), "ab");
  EXPECT_EQ(wherex(), 2);
}

TEST_F(ConsoleScreen, WindowScrollsAtItsBottomAndLeavesTheRestAlone) {
  // Marks outside the window that must not move.
  gotoxy(1, 1);
  cputs("above");
  gotoxy(1, 4);
  cputs("below");
  gotoxy(1, 2);
  cputs("left of window");
  window(20, 2, 24, 3);
  textattr(0x1E);
  cputs("11111");  // fills row 2, wraps to row 3
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 2);
  textattr(0x4F);
  cputs("2222");  // row 3 columns 20-23
  EXPECT_EQ(console_row_text(3).substr(19), "2222");
  cputs("2");  // 5th character of the bottom row scrolls at once
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 2);
  EXPECT_EQ(console_row_bytes(2).substr(19, 5), "22222");
  EXPECT_EQ(console_row_bytes(3).substr(19, 5), "     ");
  // The new bottom row is blank in the attribute current at the scroll.
  for (int x = 20; x <= 24; ++x) EXPECT_EQ(attr_at(x, 3), 0x4F);
  EXPECT_EQ(console_row_text(1), "above");
  EXPECT_EQ(console_row_text(4), "below");
  EXPECT_EQ(console_row_bytes(2).substr(0, 14), "left of window");
  EXPECT_EQ(attr_at(25, 2), 0x07);

  // Line feed and CR at the bottom row scroll too, cursor stays on it.
  cputs("ab\r\n");
  EXPECT_EQ(console_row_bytes(2).substr(19, 5), "ab   ");
  EXPECT_EQ(wherey(), 2);
  EXPECT_EQ(wherex(), 1);
}

TEST_F(ConsoleScreen, FullWidthLineWrapsWithoutScrollingAboveTheBottom) {
  const std::string line(80, '\xCD');
  gotoxy(1, 19);
  cputs(line.c_str());
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 20);
  EXPECT_EQ(console_row_bytes(19), line);
  EXPECT_EQ(console_row_text(18), "");

  // The same on the bottom row scrolls the whole screen by one.
  gotoxy(1, 25);
  cputs(line.c_str());
  EXPECT_EQ(wherey(), 25);
  EXPECT_EQ(console_row_bytes(18), line);
  EXPECT_EQ(console_row_bytes(24), line);
  EXPECT_EQ(console_row_text(25), "");
}

TEST_F(ConsoleScreen, IgnoredWindowsKeepTheOldOne) {
  window(5, 5, 10, 10);
  gotoxy(2, 2);
  struct rect {
    int l, t, r, b;
  };
  const rect ignored[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},  {1, 1, 80, 26},
                          {10, 1, 9, 25}, {1, 10, 80, 9}, {-3, -3, -1, -1}};
  for (const rect& w : ignored) {
    window(w.l, w.t, w.r, w.b);
    const console_snapshot_t s = console_snapshot();
    EXPECT_EQ(s.win_left, 5);
    EXPECT_EQ(s.win_top, 5);
    EXPECT_EQ(s.win_right, 10);
    EXPECT_EQ(s.win_bottom, 10);
    EXPECT_EQ(s.cursor_x, 6);
    EXPECT_EQ(s.cursor_y, 6);
  }
  // One-cell and whole-screen windows are valid; the cursor goes top-left.
  window(80, 25, 80, 25);
  EXPECT_EQ(console_snapshot().cursor_x, 80);
  EXPECT_EQ(console_snapshot().cursor_y, 25);
  putch('z');  // a one-cell window scrolls its only cell away
  EXPECT_EQ(char_at(80, 25), ' ');
  window(1, 1, 80, 25);
  EXPECT_EQ(console_snapshot().cursor_x, 1);
}

TEST_F(ConsoleScreen, GotoxyOutsideTheWindowIsIgnored) {
  window(11, 6, 30, 10);  // 20 columns, 5 rows
  gotoxy(3, 4);
  const int ignored[][2] = {{0, 1}, {1, 0}, {21, 1}, {1, 6}, {-1, -1}, {100, 100}};
  for (const auto& p : ignored) {
    gotoxy(p[0], p[1]);
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 4);
  }
  gotoxy(20, 5);
  EXPECT_EQ(console_snapshot().cursor_x, 30);
  EXPECT_EQ(console_snapshot().cursor_y, 10);
  text_info info{};
  gettextinfo(&info);
  EXPECT_EQ(info.curx, 20);
  EXPECT_EQ(info.cury, 5);
  EXPECT_EQ(info.winleft, 11);
  EXPECT_EQ(info.wintop, 6);
  EXPECT_EQ(info.winright, 30);
  EXPECT_EQ(info.winbottom, 10);
}

TEST_F(ConsoleScreen, AttributeArithmetic) {
  struct row {
    int start;
    bool colour;  // textcolor, else textbackground
    int value;
    int want;
  };
  const row rows[] = {
      {0x07, true, 14, 0x0E},   {0x1E, true, 4, 0x14},
      {0x1E, true, 0x8F, 0x9F}, {0x2E, true, 0x1F, 0x2F},  // bits 4-6 of c are dropped
      {0xF7, true, 2, 0x72},                               // the old blink bit goes
      {0x07, false, 1, 0x17},   {0x9E, false, 7, 0xFE},
      {0x1E, false, 9, 0x1E},  // 9*16 & 0x70 = 0x10
      {0x1E, false, 0, 0x0E},
  };
  for (const row& r : rows) {
    textattr(r.start);
    if (r.colour) {
      textcolor(r.value);
    } else {
      textbackground(r.value);
    }
    EXPECT_EQ(console_snapshot().attribute, r.want)
        << std::hex << r.start << (r.colour ? " textcolor " : " textbackground ") << r.value;
  }
  textattr(0x1E);
  clrscr();
  EXPECT_EQ(attr_at(40, 12), 0x1E);
}

TEST_F(ConsoleScreen, TextModeClearsOnlyOnAChange) {
  text_info info{};
  gettextinfo(&info);
  EXPECT_EQ(info.currmode, kModePlain);
  EXPECT_EQ(info.screenwidth, 80);
  EXPECT_EQ(info.screenheight, 25);
  EXPECT_EQ(info.normattr, 0x07);

  cputs("before");
  textattr(0x1E);
  window(2, 2, 10, 10);
  textmode(kModeC80);
  gettextinfo(&info);
  EXPECT_EQ(info.currmode, kModeC80);
  EXPECT_EQ(console_row_text(1), "");
  EXPECT_EQ(info.attribute, 0x07);
  EXPECT_EQ(info.winleft, 1);
  EXPECT_EQ(info.winbottom, 25);

  textattr(0x1E);
  clrscr();
  cputs("kept");
  window(2, 2, 10, 10);
  textmode(kModeC80);  // same mode: no clear, but window and attribute reset
  EXPECT_EQ(console_row_text(1), "kept");
  EXPECT_EQ(attr_at(1, 1), 0x1E);
  EXPECT_EQ(console_snapshot().attribute, 0x07);
  EXPECT_EQ(console_snapshot().win_right, 80);

  textmode(kModeBW80);
  EXPECT_EQ(console_row_text(1), "");
  EXPECT_EQ(attr_at(1, 1), 0x07);

  textmode(7);  // not a mode this console has
  EXPECT_EQ(console_snapshot().mode, kModeBW80);

  textmode(kModePlain);
  EXPECT_EQ(console_snapshot().mode, kModePlain);
}

TEST_F(ConsoleScreen, ClrscrFillsOnlyTheWindow) {
  for (int i = 0; i < 25 * 80; ++i) putch('#');
  window(3, 3, 5, 4);
  textattr(0x2A);
  clrscr();
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  EXPECT_EQ(console_row_bytes(3).substr(0, 6), "##   #");
  EXPECT_EQ(console_row_bytes(4).substr(0, 6), "##   #");
  EXPECT_EQ(console_row_bytes(5).substr(0, 6), "######");
  EXPECT_EQ(attr_at(4, 4), 0x2A);
  EXPECT_EQ(attr_at(6, 4), 0x07);
}

TEST_F(ConsoleScreen, CursorType) {
  _setcursortype(kNoCursor);
  EXPECT_FALSE(console_snapshot().cursor_visible);
  _setcursortype(5);  // unknown shape: no change
  EXPECT_FALSE(console_snapshot().cursor_visible);
  _setcursortype(kNormalCursor);
  EXPECT_TRUE(console_snapshot().cursor_visible);
}

TEST_F(ConsoleScreen, CprintfFormatsAndWritesEveryByte) {
  gotoxy(5, 23);
  EXPECT_EQ(cprintf("Rx freq= %6.1f Hz", 1000.0), 18);
  EXPECT_EQ(console_row_text(23), "    Rx freq= 1000.0 Hz");
  gotoxy(5, 23);
  cprintf("Rx freq= %6.1f Hz", 10000.0);  // wider than the field
  EXPECT_EQ(console_row_text(23), "    Rx freq= 10000.0 Hz");

  // Longer than any internal buffer: nothing is cut off.
  console_reset();
  const std::string long_text(1500, 'x');
  EXPECT_EQ(cprintf("%s|%d", long_text.c_str(), 42), 1503);
  EXPECT_EQ(console_row_bytes(18), std::string(80, 'x'));
  EXPECT_EQ(console_row_bytes(19).substr(0, 64), std::string(60, 'x') + "|42 ");
  EXPECT_EQ(wherex(), 64);
  EXPECT_EQ(wherey(), 19);
}

TEST_F(ConsoleScreen, RowsAsTextShowTheCodePageGlyphs) {
  cputs("\xCD\xB9Rx\xCC\xB3\xE0\xE1");
  EXPECT_EQ(console_row_text(1), "═╣Rx╠│αß");
  EXPECT_EQ(console_row_bytes(1).substr(0, 8), "\xCD\xB9Rx\xCC\xB3\xE0\xE1");
  int x = 0;
  int y = 0;
  gotoxy(30, 7);
  cputs("F9:Toggle DCD");
  ASSERT_TRUE(console_find_text("╠│αß", &x, &y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 1);
  ASSERT_TRUE(console_find_text("DCD", &x, &y));
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 7);
  EXPECT_FALSE(console_find_text("absent", &x, &y));
}

}  // namespace
