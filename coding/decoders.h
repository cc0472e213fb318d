// The receive side of both text codes: one bit decision per symbol in, a
// finished character shown in the receive window.
#pragma once

#include <cstdint>

namespace tolaven {

extern std::uint16_t rxreg;    // receive register of both decoders
extern std::int16_t vlerror;   // the Varicode character being received is too long
extern std::int16_t bitcount;  // ASCII: 0 waiting for a start bit, else 1 + data bits taken

// `level`/`bit` is a bit decision: 0 no phase reversal, 128 a reversal.
void vl_decode(int level);
void ascii_decode(int bit);

}  // namespace tolaven
