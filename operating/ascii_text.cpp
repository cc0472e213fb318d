// The Latin-1 and Latin Extended-A letters by their base letters.
#include "operating/ascii_text.h"

#include <cctype>
#include <cstdint>

namespace {

// U+00C0 to U+00FF, one entry a code point ("" for a sign that is no letter).
constexpr std::string_view kLatin1[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// U+0100 to U+017F: pairs of capital and small letter, mostly.
constexpr std::string_view kExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSs"
    "Ss"
    "SsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

// Returns a string because some letters become two, such as "ß". Each table is indexed by the
// distance from its first code point: U+0141 is entry 65 of kExtendedA, "L".
std::string for_code_point(std::uint32_t cp) {
  if (cp >= 0xC0 && cp <= 0xFF) {
    const std::string_view s = kLatin1[cp - 0xC0];
    return s.empty() ? "?" : std::string(s);
  }
  if (cp >= 0x100 && cp <= 0x17F && cp - 0x100 < kExtendedA.size())
    return std::string(1, kExtendedA[cp - 0x100]);
  return "?";
}

}  // namespace

std::string ascii_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b < 0x20 || b == 0x7F) ? ' ' : static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07u;
    }
    // A byte that cannot start a character leaves len at 0. Testing the length here keeps the loop
    // from reading past the end when the text stops inside a character.
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      // Each further byte adds six bits: "é" is C3 A9, so 3 becomes 3 * 64 + 0x29 = 0xE9, entry 41
      // of kLatin1, "e".
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out += for_code_point(cp);
    i += len;
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
