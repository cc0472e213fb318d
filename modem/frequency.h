// Receive and transmit frequency: the frequency word of the "F" command, the
// Up/Down steps, transmit tracking and the frequency fields.
#pragma once

#include <cstdint>

namespace tolaven {

extern double freq;           // receive frequency, Hz; moved by setfreq and the correction
extern double txfreq;         // transmit frequency, Hz, as last made equal to freq
extern std::int16_t txtrack;  // transmit frequency follows the receive frequency

// The frequency word of `hz`: units of 12500/65536 Hz, rounded half up for
// positive values, truncated toward zero below, taken modulo 65536.
std::uint16_t frequency_word(double hz);

void setfreq(double deltaf);
void toggletxtrack();
void showfreq();

}  // namespace tolaven
