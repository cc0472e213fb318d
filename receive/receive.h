// Received symbol processing: each phase byte from the DSK becomes a
// frequency correction, a tuning-indicator mark, a bit decision, a carrier
// detector update and one bit for the active text decoder.
#pragma once

#include <array>
#include <cstdint>

namespace tolaven {

struct point {
  std::int16_t x;
  std::int16_t y;
};

// Carrier detected: -1 on, 0 off; F9 inverts it (1 or 0).
extern std::int16_t dcd;
// The tuning indicator's cell now showing the mark, 0-7.
extern std::uint16_t tunepos;
// The cell of each phase sector, around the centre at column 2, row 24.
extern const std::array<point, 8> tunetab;

void receive();
void dodcd(int bit);
void showdcd();

}  // namespace tolaven
