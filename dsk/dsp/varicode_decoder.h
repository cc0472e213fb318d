// The terminal's Varicode decoding for the signal browser's receivers: the
// same shift register, the same end of a character at two 0 bits, the same
// error mark for a character that ran too long, so a channel shows the text
// the receive window would. The decode table is indexed like the terminal's
// (the code's bits after its first, first bit lowest, nine bits).
#pragma once

#include <array>
#include <cstdint>

namespace dsk {

class dsp_varicode_decoder {
 public:
  using table = std::array<std::uint8_t, 512>;
  // What the terminal shows for a character that ran too long, and for a
  // code that the table does not hold.
  static constexpr int kBadCharacter = 224;
  static constexpr int kMissingCode = 225;

  // The decode table of an alphabet given as transmit data words (control
  // bits 3, the code first bit lowest, then 0 0 and a closing bit).
  template <typename WordOf>
  static table make_table(WordOf word_of) {
    table t;
    t.fill(kMissingCode);
    for (int k = 0; k < 128; ++k) {
      const unsigned entry = static_cast<unsigned>(word_of(static_cast<unsigned char>(k))) >> 2;
      int top = 15;
      while (top > 0 && !((entry >> top) & 1u)) --top;
      t[((entry & ~(1u << top)) >> 1) & 0x1FF] = static_cast<std::uint8_t>(k);
    }
    return t;
  }

  explicit dsp_varicode_decoder(const table& t) : table_(&t) {}

  void reset() {
    register_ = 0;
    error_ = false;
  }
  // Takes one symbol, `reversal` as the terminal decides it; returns the
  // character it ends (0..255) or -1.
  int execute(bool reversal);

 private:
  const table* table_;
  std::uint16_t register_ = 0;
  bool error_ = false;
};

}  // namespace dsk
