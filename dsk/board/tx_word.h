// The transmit data word: a 16-bit word whose bits 0-1 are the control field
// and whose bits above them, up to the highest set bit (the closing bit), are
// a sequence of 1 to 13 bits, first bit lowest. This turns one word into what
// the transmitter does in each of its bit periods.
#pragma once

#include <cstdint>

#include "dsk/board/modem.h"

namespace dsk {

// The longest bit sequence a data word carries.
constexpr int kMaxWordBits = 13;

// Stores the symbols of `word` in `out`, one per bit period, and returns how
// many: control 3 keys the carrier with a 0 bit reversing the phase, control 2
// with a 1 bit reversing it, controls 1 and 0 keep the key up for every bit.
// A word without a bit sequence (below 8) gives none.
int word_symbols(std::uint16_t word, tx_symbol out[kMaxWordBits]);

// True when the word keys the carrier (control 2 or 3).
constexpr bool word_keys_carrier(std::uint16_t word) {
  return (word & 2) != 0;
}

}  // namespace dsk
