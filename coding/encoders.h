// The transmit side of both text codes: one character to one data word.
#pragma once

namespace tolaven {

// Character c (0-127) as a Varicode data word (control 3) to the DSK.
void send_vl_char(int c);
// Character c (0-127) as an ASCII frame (control 2) to the DSK.
void send_ascii_char(int c);

}  // namespace tolaven
