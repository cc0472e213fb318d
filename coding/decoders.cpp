// Varicode and ASCII decoders.
#include "coding/decoders.h"

#include "coding/code_table.h"
#include "ui/screen.h"

namespace tolaven {

std::uint16_t rxreg = 0;
std::int16_t vlerror = 0;
std::int16_t bitcount = 0;

void vl_decode(int level) {
  // A symbol without reversal is a 1 bit in Varicode.
  level ^= 128;
  rxreg = static_cast<std::uint16_t>(rxreg >> 1);
  // A 1 bit that entered 12 symbols ago without the character ending.
  if (rxreg & 0x0008) vlerror = 1;
  if (level) rxreg = static_cast<std::uint16_t>(rxreg | 0x8000);
  if (rxreg & 0xC000) return;
  if (rxreg == 0) return;
  // Two 0 bits ended the character: drop the zeros before it and its first bit.
  while (!(rxreg & 1)) rxreg = static_cast<std::uint16_t>(rxreg >> 1);
  rxreg = static_cast<std::uint16_t>(rxreg >> 1);
  const int c = vlerror ? kBadCharacter : (decotab[rxreg & 0x1FF] & 0xFF);
  dispchar(static_cast<char>(c), &rxwin);
  vlerror = 0;
  rxreg = 0;
}

void ascii_decode(int bit) {
  if (bitcount == 0) {
    if (bit == 0) {
      bitcount = 1;
      rxreg = 0;
    }
  } else if (bitcount == 8) {
    dispchar(static_cast<char>(rxreg & 0xFF), &rxwin);
    bitcount = 0;
  } else {
    ++bitcount;
    rxreg = static_cast<std::uint16_t>(rxreg | bit);
    rxreg = static_cast<std::uint16_t>(rxreg >> 1);
  }
}

}  // namespace tolaven
