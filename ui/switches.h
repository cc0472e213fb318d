// The operator's switches without a file: the speaker tone (F5) and the
// DSK's echo mode (F8).
#pragma once

#include <cstdint>

namespace tolaven {

extern std::int16_t soundon;  // the speaker tone is on
extern std::int16_t echo;     // the DSK's echo mode; stored inverted until start-up
extern double tonefreq;       // speaker tone, Hz; set only by the configuration

void togglesound();
void toggle_echo();

}  // namespace tolaven
