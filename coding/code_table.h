// The Varicode tables, read at start-up from the code table file TOLAVEN.COD:
// line k holds the code of character k, first-sent bit first.
#pragma once

#include <array>
#include <cstdint>

namespace tolaven {

// Entry k: the code of character k, first bit in bit 0, then the two 0
// separator bits and the closing bit of a data word.
extern std::array<std::int16_t, 128> encotab;
// Index: a received code without its first bit; entry: the character, or
// kMissingCode where no code of the table has that index.
extern std::array<std::int16_t, 512> decotab;

// Shown for a Varicode character longer than 10 bits.
constexpr int kBadCharacter = 224;
// Shown for a code that the table does not hold.
constexpr int kMissingCode = 225;

void init_tables();

// Enters the code of character `k` (0..127) in both tables: `codeword` as
// encotab holds it, first bit in bit 0, then 0, 0 and the closing 1. The
// reader does this for each line of the file; the offline modem for each
// character of the software DSK's alphabet.
void code_table_enter(int k, unsigned codeword);

}  // namespace tolaven
