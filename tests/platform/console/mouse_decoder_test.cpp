// Mouse reports in the key decoder: SGR and X10 forms become mouse events at
// 0-based cells and never key codes; the keys around them still arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/key_decoder.h"

namespace {

struct decoded {
  std::vector<int> keys;
  std::vector<mouse_event> mouse;
};

decoded decode(const std::string& bytes) {
  key_decoder decoder;
  decoded d;
  auto take = [&](const key_codes& out) {
    for (int i = 0; i < out.count; ++i) d.keys.push_back(out.code[i]);
    for (int i = 0; i < out.mouse_count; ++i) d.mouse.push_back(out.mouse[i]);
  };
  for (const char c : bytes) {
    key_codes out;
    decoder.feed(static_cast<std::uint8_t>(c), 0, out);
    take(out);
  }
  key_codes out;
  decoder.expire(key_decoder::kEscapeTimeoutMs + 1, out);
  take(out);
  EXPECT_TRUE(decoder.idle());
  return d;
}

TEST(MouseDecoder, ReportsBecomeEventsNotKeys) {
  struct row {
    const char* bytes;
    int button, row, col;
    bool press;
  };
  const row rows[] = {
      {"\x1b[<0;10;38M", 0, 37, 9, true},
      {"\x1b[<0;10;38m", 0, 37, 9, false},
      {"\x1b[<2;1;1M", 2, 0, 0, true},
      {"\x1b[<16;300;120M", 0, 119, 299, true},  // Ctrl held: still the left button
      {"\x1b[<64;5;6M", 64, 5, 4, true},         // wheel up
      {"\x1b[M \x21\x22", 0, 1, 0, true},        // X10: left press at column 1, row 2
      {"\x1b[M#\x30\x40", 0, 31, 15, false},     // X10 release
  };
  for (const row& r : rows) {
    const decoded d = decode(r.bytes);
    EXPECT_TRUE(d.keys.empty()) << r.bytes;
    ASSERT_EQ(d.mouse.size(), 1u) << r.bytes;
    EXPECT_EQ(d.mouse[0].button, r.button) << r.bytes;
    EXPECT_EQ(d.mouse[0].row, r.row) << r.bytes;
    EXPECT_EQ(d.mouse[0].col, r.col) << r.bytes;
    EXPECT_EQ(d.mouse[0].press, r.press) << r.bytes;
  }
}

TEST(MouseDecoder, MalformedReportsAreDroppedWholeAndKeysAroundThemStay) {
  for (const char* bad :
       {"\x1b[<0;10M", "\x1b[<0;0;5M", "\x1b[<;1;1M", "\x1b[<0;1;1X", "\x1b[<0;1;1;1M"}) {
    const decoded d = decode(std::string("a") + bad + "b");
    EXPECT_TRUE(d.mouse.empty()) << bad;
    EXPECT_EQ(d.keys, (std::vector<int>{'a', 'b'})) << bad;
  }
  const decoded d = decode("x\x1b[<0;3;4M\x1b[Ay");
  EXPECT_EQ(d.keys, (std::vector<int>{'x', 0, 0x48, 'y'}));
  ASSERT_EQ(d.mouse.size(), 1u);
}

// An X10 prefix that no report follows (ESC [ M, then at once F8 in the same
// write) is dropped, and the keys after it arrive as they were sent; so is
// the Linux console's ESC [ [ without its letter.
TEST(MouseDecoder, ABarePrefixLeavesTheNextKeysAlone) {
  struct row {
    const char* bytes;
    std::vector<int> keys;
  };
  const row rows[] = {
      {"ab\x1b[M\x1b[19~cd", {'a', 'b', 0, 0x42, 'c', 'd'}},
      {"\x1b[M \x1b[A", {0, 0x48}},  // cut after the button byte
      {"\x1b[M !\rq", {13, 'q'}},    // cut before the row byte
      {"\x1b[M\x1b", {27}},          // then a lone ESC
  };
  for (const row& r : rows) {
    const decoded d = decode(r.bytes);
    EXPECT_TRUE(d.mouse.empty()) << r.bytes;
    EXPECT_EQ(d.keys, r.keys) << r.bytes;
  }
}

// A report that a slow link delivers in two pieces, a fifth of a second
// apart, is still a report, wherever it was cut: never an ESC and keys.
TEST(MouseDecoder, AReportCutInTwoByASlowLinkIsStillOne) {
  const std::string report = "\x1b[<0;10;38M";
  for (std::size_t cut = 1; cut < report.size(); ++cut) {
    key_decoder decoder;
    decoded d;
    long now = 1000;
    for (std::size_t i = 0; i < report.size(); ++i) {
      if (i == cut) now += 200;
      key_codes out;
      decoder.expire(now, out);
      decoder.feed(static_cast<std::uint8_t>(report[i]), now, out);
      for (int k = 0; k < out.count; ++k) d.keys.push_back(out.code[k]);
      for (int k = 0; k < out.mouse_count; ++k) d.mouse.push_back(out.mouse[k]);
    }
    EXPECT_TRUE(d.keys.empty()) << "cut after " << cut;
    ASSERT_EQ(d.mouse.size(), 1u) << "cut after " << cut;
    EXPECT_EQ(d.mouse[0].col, 9);
    EXPECT_EQ(d.mouse[0].row, 37);
  }
}

}  // namespace
