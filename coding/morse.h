// The Morse identification sent by F3.
#pragma once

#include <array>
#include <cstdint>

namespace tolaven {

// Morse codes of the characters 0x21 '!' to 0x5A 'Z': elements from bit 7
// down (1 dah, 0 dit), then a 1 end marker; 0 for no code.
extern const std::array<std::uint16_t, 58> cwtab;

// Data words of the Morse elements.
constexpr unsigned kCwDit = 0x001B;
constexpr unsigned kCwDah = 0x01FB;
constexpr unsigned kCwGap = 0x0011;
constexpr unsigned kCwCharEnd = 0x0041;
constexpr unsigned kCwWordSpace = 0x8001;

void send_cw_char(int c);
void cwident(const char* msg);

}  // namespace tolaven
