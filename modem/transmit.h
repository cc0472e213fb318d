// Transmit control: starting and ending a transmission, PTT on the RTS line,
// the preamble and the carrier tail, and sending one text character.
#pragma once

#include <cstdint>

namespace tolaven {

extern std::int16_t txon;   // transmission on; written by toggletx, cwident and start-up
extern std::int16_t ptton;  // transmitter keyed (-1) or released (0); only ptt_on/ptt_off

// The fixed data words of the preamble and the carrier tail.
constexpr unsigned kPreambleVaricode = 0x8003;     // thirteen reversals, Varicode sense
constexpr unsigned kPreambleVaricodeEnd = 0x0103;  // six reversals
constexpr unsigned kPreambleAscii = 0xFFFE;        // thirteen reversals, ASCII sense
constexpr unsigned kPreambleAsciiEnd = 0x01FE;     // six reversals
constexpr unsigned kCarrier = 0xFFFF;              // thirteen steady symbols
constexpr unsigned kCarrierEnd = 0x01FF;           // six steady symbols
constexpr unsigned kCarrierOff = 0x0009;           // one key-up bit

void sendchar(int c);
void toggletx();
void ptt_on();
void ptt_off();
void send_reversals();
void send_carrier();
void showtxstatus();
void showptt();

}  // namespace tolaven
