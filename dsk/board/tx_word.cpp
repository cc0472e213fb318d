// Data words to transmitter symbols.
#include "dsk/board/tx_word.h"

#include <bit>

namespace dsk {

int word_symbols(std::uint16_t word, tx_symbol out[kMaxWordBits]) {
  // Word 22 (binary 10110) has its closing bit at 4, so bits 2 and 3 are sent: under control 2, a
  // reversal, then steady.
  const int closing_bit = std::bit_width(word) - 1;
  const int bits = closing_bit - 2;
  // Word 0 ends here too, with closing bit -1, and `out` stays untouched.
  if (bits < 1) return 0;
  const unsigned control = word & 3u;
  for (int i = 0; i < bits; ++i) {
    const bool bit = (word >> (i + 2)) & 1u;
    switch (control) {
      case 3:
        out[i] = bit ? tx_symbol::steady : tx_symbol::reversal;
        break;
      case 2:
        out[i] = bit ? tx_symbol::reversal : tx_symbol::steady;
        break;
      default:
        out[i] = tx_symbol::key_up;
        break;
    }
  }
  return bits;
}

}  // namespace dsk
