// The screen layout and the two text windows.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "modem/frequency.h"
#include "platform/console/access.h"
#include "receive/receive.h"
#include "system_test_support.h"
#include "ui/capture.h"

using namespace tolaven;

namespace {

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    console_use_terminal(false);
    console_reset();
    usecolour = -1;
    fgcol = 14;
    bgcol = 1;
    freq = txfreq = 1000.0;
    txtrack = 0;
    rxwin = {1, 1, 80, 18, 1, 1};
    txwin = {1, 20, 80, 21, 1, 1};
    dcd = -1;
    displayinit();
  }

  static std::string row(int r) { return console_row_bytes(r); }
  static std::string cells(int r, int col, int len) {
    return tolaven_test::screen_cells(col, r, len);
  }
  static void show(const std::string& s, winctrl* w) {
    for (char c : s) dispchar(c, w);
  }
};

}  // namespace

TEST_F(ScreenTest, LayoutAfterSetUp) {
  const auto snap = console_snapshot();
  EXPECT_EQ(snap.mode, kModeC80);
  EXPECT_FALSE(snap.cursor_visible);
  EXPECT_EQ(snap.attribute, 0x1E);
  EXPECT_EQ(snap.attrs[0][0], 0x1E) << "cleared in the background colour";

  EXPECT_EQ(row(19), std::string(txwinbanner, 80));
  EXPECT_EQ(row(22), std::string(stwinbanner, 80));
  EXPECT_EQ(cells(19, 3, 16), "Transmitted data");
  EXPECT_EQ(cells(19, 23, 11), "F1:Tx track");
  EXPECT_EQ(cells(19, 68, 8), "F5:Sound");
  EXPECT_EQ(cells(19, 77, 4), "\xCD\xCD\xCD\xCD");
  EXPECT_EQ(cells(22, 3, 17), "Tuning and status");
  EXPECT_EQ(cells(22, 23, 12), "F6:File send");
  EXPECT_EQ(cells(22, 62, 13), "F9:Toggle DCD");
  EXPECT_EQ(cells(22, 76, 5), "\xCD\xCD\xCD\xCD\xCD");

  EXPECT_EQ(cells(24, 2, 1), "T");
  EXPECT_EQ(cells(23, 5, 18), "Rx freq= 1000.0 Hz");
  EXPECT_EQ(cells(24, 5, 18), "Tx freq= 1000.0 Hz");
  EXPECT_EQ(cells(24, 24, 5), "Fix  ");
  // Everything else of the status rows is blank.
  EXPECT_EQ(cells(23, 23, 58), std::string(58, ' '));
  EXPECT_EQ(cells(25, 1, 80), std::string(80, ' '));
  for (int r = 1; r <= 18; ++r) EXPECT_EQ(row(r), std::string(80, ' '));
}

TEST_F(ScreenTest, MonochromeSetsNoColour) {
  console_reset();
  usecolour = 0;
  fgcol = 4;
  displayinit();
  const auto snap = console_snapshot();
  EXPECT_EQ(snap.mode, kModeBW80);
  EXPECT_EQ(snap.attribute, 0x07);
}

TEST_F(ScreenTest, WindowsKeepTheirCursorsAndScroll) {
  show("rx", &rxwin);
  show("tx", &txwin);
  show("!", &rxwin);
  EXPECT_EQ(cells(1, 1, 3), "rx!");
  EXPECT_EQ(cells(20, 1, 2), "tx");

  // CR is a new line; the third line of the two-row transmit window scrolls
  // the first out, and the rest of the screen stays.
  show("\rsecond\rthird", &txwin);
  EXPECT_EQ(cells(20, 1, 6), "second");
  EXPECT_EQ(cells(21, 1, 5), "third");
  EXPECT_EQ(row(19), std::string(txwinbanner, 80));
  EXPECT_EQ(row(22), std::string(stwinbanner, 80));

  // The 80th character of the bottom row scrolls at once.
  txwin.x = 1;
  txwin.y = 2;
  show(std::string(80, 'x'), &txwin);
  EXPECT_EQ(row(20), std::string(80, 'x'));
  EXPECT_EQ(cells(21, 1, 5), "     ");
  EXPECT_EQ(txwin.x, 1);
  EXPECT_EQ(txwin.y, 2);

  // Between writes the window is the whole screen again.
  const auto snap = console_snapshot();
  EXPECT_EQ(snap.win_left, 1);
  EXPECT_EQ(snap.win_top, 1);
  EXPECT_EQ(snap.win_right, 80);
  EXPECT_EQ(snap.win_bottom, 25);
}

TEST_F(ScreenTest, ControlCharacters) {
  show("ab\b", &rxwin);
  EXPECT_EQ(cells(1, 1, 3), "a  ");
  EXPECT_EQ(rxwin.x, 2);
  show("\b\b", &rxwin);  // BS at the left column blanks it and stays
  EXPECT_EQ(cells(1, 1, 2), "  ");
  EXPECT_EQ(rxwin.x, 1);
  EXPECT_EQ(rxwin.y, 1);

  show("z\a", &rxwin);  // BEL shows nothing
  EXPECT_EQ(cells(1, 1, 2), "z ");
  EXPECT_EQ(rxwin.x, 2);

  show("\nq", &rxwin);  // LF keeps the column
  EXPECT_EQ(cells(2, 2, 1), "q");

  show("\r\nw", &rxwin);  // CR LF leaves an empty row
  EXPECT_EQ(row(3), std::string(80, ' '));
  EXPECT_EQ(cells(4, 1, 1), "w");
}

TEST_F(ScreenTest, CarrierGateAndCapture) {
  tolaven_test::received_text rx;
  dcd = 0;
  show("hidden", &rxwin);
  show("sent", &txwin);
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(cells(20, 1, 4), "sent");
  EXPECT_EQ(rx.text(), "");

  dcd = 1;
  show("ok\r\a\b", &rxwin);
  EXPECT_EQ(rx.text(), "ok\r\a\b") << "captured as received, CR without LF";
}

TEST_F(ScreenTest, RestoreGivesTheSavedModeBack) {
  show("text", &rxwin);
  restoredisplay();
  const auto snap = console_snapshot();
  EXPECT_EQ(snap.mode, kModePlain);
  EXPECT_TRUE(snap.cursor_visible);
  EXPECT_EQ(snap.attribute, 0x07);
  EXPECT_EQ(row(1), std::string(80, ' '));
}
