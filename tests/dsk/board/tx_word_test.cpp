// Data words to transmitter symbols: every fixed word the terminal sends, the
// text words of both modes, and words without a bit sequence.
#include "dsk/board/tx_word.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dsk::tx_symbol;

// One character a symbol: K key up, S steady, R reversal.
std::string symbols_of(std::uint16_t word) {
  tx_symbol out[dsk::kMaxWordBits];
  const int n = dsk::word_symbols(word, out);
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += out[i] == tx_symbol::key_up ? 'K' : out[i] == tx_symbol::steady ? 'S' : 'R';
  }
  return text;
}

struct word_case {
  std::uint16_t word;
  const char* symbols;
};

TEST(TxWord, FixedWordsOfTheTerminal) {
  const word_case cases[] = {
      {0x0008, "K"},              // start-up word
      {0x8003, "RRRRRRRRRRRRR"},  // preamble, Varicode mode
      {0x0103, "RRRRRR"},
      {0xFFFE, "RRRRRRRRRRRRR"},  // preamble, ASCII mode
      {0x01FE, "RRRRRR"},
      {0xFFFF, "SSSSSSSSSSSSS"},  // carrier tail
      {0x01FF, "SSSSSS"},
      {0x0009, "K"},              // end of the tail
      {0x8001, "KKKKKKKKKKKKK"},  // Morse word space
      {0x001B, "RS"},             // dit: a reversal, then steady
      {0x01FB, "RSSSSS"},         // dah
      {0x0011, "KK"},             // element gap
      {0x0041, "KKKK"},           // character end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(symbols_of(c.word), c.symbols) << std::hex << c.word;
  }
}

TEST(TxWord, TextWordsKeepBitOrderAndSense) {
  // ASCII "A" (0x41): start 0, bits 1000001 least significant first, stop 1;
  // a 1 is a reversal.
  EXPECT_EQ(symbols_of(0x0E0A), "SRSSSSSRR");
  // Varicode "e" (11) and its two 0 bits: the sequence 1 1 0 0 under the
  // closing bit, control 3; a 0 is a reversal.
  EXPECT_EQ(symbols_of(0x004F), "SSRR");
}

TEST(TxWord, WordsWithoutBitsGiveNothing) {
  const std::uint16_t words[] = {0x0000, 0x0001, 0x0003, 0x0004, 0x0007};
  for (std::uint16_t word : words) {
    EXPECT_EQ(symbols_of(word), "") << word;
  }
}

}  // namespace
