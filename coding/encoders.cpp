// Varicode and ASCII encoders.
#include "coding/encoders.h"

#include "coding/code_table.h"
#include "modem/protocol.h"

namespace tolaven {

void send_vl_char(int c) {
  const unsigned entry = static_cast<std::uint16_t>(encotab[static_cast<std::size_t>(c)]);
  senddata(((entry << 2) | 3u) & 0xFFFF);
}

void send_ascii_char(int c) {
  // Start bit 0 in bit 2, data bits from bit 3, stop bit and closing bit above.
  senddata((static_cast<unsigned>(c) << 3) | 0x0C02u);
}

}  // namespace tolaven
