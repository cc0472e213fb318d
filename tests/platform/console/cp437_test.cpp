// The code page 437 glyph table and its UTF-8 form.
#include "platform/console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks the code page 437 table in both directions and the UTF-8 encoder. The encoder returns a
// length and the buffer of four bytes, the longest UTF-8 form, is not relied on to be terminated,
// so the string is built from both.
std::string utf8(char32_t ch) {
  char out[4];
  return std::string(out, console_utf8_encode(ch, out));
}

TEST(ConsoleCp437, KnownGlyphs) {
  const std::pair<int, char32_t> glyphs[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x1B, U'\u2190'},
      {'A', U'A'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB3, U'\u2502'},
      {0xB9, U'\u2563'}, {0xCC, U'\u2560'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'},
      {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& [byte, ch] : glyphs) {
    EXPECT_EQ(console_cp437_to_unicode(static_cast<std::uint8_t>(byte)), ch) << std::hex << byte;
  }
}

TEST(ConsoleCp437, EveryByteHasItsOwnGlyphAndTheHighHalfMapsBack) {
  std::set<char32_t> seen;
  // Starts at 1 because byte 0 is shown as a space, the glyph that byte 0x20 also has, and would
  // count as a duplicate.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t ch = console_cp437_to_unicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(ch).second) << "duplicate glyph for " << std::hex << byte;
    // Only the high half must map back; a control code's glyph, such as the face of 0x01, gives
    // -1.
    if (byte >= 0x80) {
      EXPECT_EQ(console_cp437_from_unicode(ch), byte);
    }
  }
  // Typed glyphs of the control codes never become control codes.
  EXPECT_EQ(console_cp437_from_unicode(U'\u263A'), -1);
  // The euro sign has no place in the code page.
  EXPECT_EQ(console_cp437_from_unicode(U'\u20AC'), -1);
  EXPECT_EQ(console_cp437_from_unicode(U'a'), 'a');
}

TEST(ConsoleCp437, Utf8Encoding) {
  EXPECT_EQ(utf8(U'A'), "A");
  EXPECT_EQ(utf8(U'\u00DF'), "\xC3\x9F");
  EXPECT_EQ(utf8(U'\u2550'), "\xE2\x95\x90");
  EXPECT_EQ(utf8(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

}  // namespace
