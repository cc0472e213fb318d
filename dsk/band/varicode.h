// The standard Varicode alphabet that stations on the air use, for the
// simulated band's stations (the terminal reads its own copy from its code
// table file).
#pragma once

#include <cstdint>

namespace dsk {

// The transmit data word of character `c` (0..127): control 3, the code's
// bits first bit lowest, the two 0 bits that end a character, the closing
// bit. Characters above 127 give the word of '?'.
std::uint16_t band_varicode_word(unsigned char c);

}  // namespace dsk
