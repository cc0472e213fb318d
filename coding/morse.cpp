// Morse identification: the table, one character's words, and the F3 handler.
#include "coding/morse.h"

#include <string_view>

#include "modem/protocol.h"
#include "modem/transmit.h"

namespace tolaven {

namespace {

// An entry from its elements written as dots and dashes.
constexpr std::uint16_t morse_entry(std::string_view elements) {
  // Elements fill the byte from bit 7 down and a 1 goes right below the last, so codes of
  // different lengths stay distinct: ".-" gives 0x40 | 0x20 = 0x60. Seven elements are the most
  // that leave a bit for the marker.
  unsigned v = 0;
  int bit = 7;
  for (char e : elements) {
    if (e == '-') v |= 1u << bit;
    --bit;
  }
  v |= 1u << bit;
  return static_cast<std::uint16_t>(v);
}

constexpr std::array<std::uint16_t, 58> make_cwtab() {
  std::array<std::uint16_t, 58> t{};
  auto set = [&t](char c, std::string_view elements) {
    t[static_cast<std::size_t>(c - 0x21)] = morse_entry(elements);
  };
  // Punctuation with a code; the others stay 0.
  set('!', "...-.");
  set('"', ".-..-.");
  set('\'', ".----.");
  set('(', "-.--.");
  set(')', "-.--.-");
  set('+', ".-.-.");
  set(',', "--..--");
  set('-', "-....-");
  set('.', ".-.-.-");
  set('/', "-..-.");
  set(':', "---...");
  set('?', "..--..");
  // International Morse code, ITU-R M.1677-1.
  constexpr std::string_view digits[10] = {"-----", ".----", "..---", "...--", "....-",
                                           ".....", "-....", "--...", "---..", "----."};
  for (int d = 0; d < 10; ++d) set(static_cast<char>('0' + d), digits[d]);
  constexpr std::string_view letters[26] = {".-",   "-...", "-.-.", "-..",  ".",    "..-.", "--.",
                                            "....", "..",   ".---", "-.-",  ".-..", "--",   "-.",
                                            "---",  ".--.", "--.-", ".-.",  "...",  "-",    "..-",
                                            "...-", ".--",  "-..-", "-.--", "--.."};
  for (int l = 0; l < 26; ++l) set(static_cast<char>('A' + l), letters[l]);
  return t;
}

}  // namespace

const std::array<std::uint16_t, 58> cwtab = make_cwtab();

void send_cw_char(int c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  // Keeps the table index within 0 to 57; a space passes here but must be handled before the
  // lookup, as its index would be -1.
  if (c < 0x20 || c > 0x5A) return;
  if (c == ' ') {
    senddata(kCwWordSpace);
    return;
  }
  // A character without a code has entry 0, so the loop sends nothing for it, not even a gap.
  unsigned u = cwtab[static_cast<std::size_t>(c - 0x21)] & 0xFF;
  while (u != 0) {
    // Only the end marker is left. 'A' (0x60) runs 0x60 dit, 0xC0 dah, 0x80 character end, then 0
    // stops the loop.
    if (u == 0x80) {
      senddata(kCwCharEnd);
    } else {
      senddata((u & 0x80) ? kCwDah : kCwDit);
    }
    senddata(kCwGap);
    // The mask drops the element just sent; without it 0xC0 would become 0x180 and never match the
    // marker test.
    u = (u << 1) & 0xFF;
  }
}

void cwident(const char* msg) {
  static constexpr char kAnnouncement[] = {0x0D, '+', 'C', 'W', '+', 0x0D};
  for (char c : kAnnouncement) sendchar(c);
  send_carrier();
  send_cw_char(' ');
  for (const char* p = msg; *p != '\0'; ++p) {
    send_cw_char(static_cast<unsigned char>(*p));
  }
  // PTT stays on here: the main loop drops it once txon is 0 and dsp_buf_empty is set.
  setbuffernotify(1);
  txon = 0;
  showtxstatus();
}

}  // namespace tolaven
