// The text mode: Varicode or ASCII, switched by F4.
#pragma once

#include <cstdint>

namespace tolaven {

// Non-zero: Varicode; 0: ASCII. Holds the opposite of the configured mode
// until start-up applies it through togglecode.
extern std::int16_t vlcode;

void togglecode();

}  // namespace tolaven
