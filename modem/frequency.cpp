// Frequency control.
#include "modem/frequency.h"

#include "link/serial.h"
#include "modem/protocol.h"
#include "platform/console/conio.h"

namespace tolaven {

double freq = 1000.0;
double txfreq = 1000.0;
std::int16_t txtrack = 0;

std::uint16_t frequency_word(double hz) {
  const double v = hz / 12500.0 * 65536.0 + 0.5;
  // A value outside the 32-bit range (or not a number) converts as the x87
  // does, to the integer indefinite 0x80000000, whose low 16 bits are 0.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  const auto whole = static_cast<std::int32_t>(v);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFF);
}

void setfreq(double deltaf) {
  freq += deltaf;
  const std::uint16_t w = frequency_word(freq);
  sendbyte(kCmdFrequency);
  sendbyte(static_cast<unsigned char>(w >> 8));
  sendbyte(static_cast<unsigned char>(w & 0xFF));
  if (txtrack) {
    txfreq = freq;
    sendbyte(kCmdTxFrequency);
  }
  showfreq();
}

void toggletxtrack() {
  txtrack = !txtrack;
  if (txtrack) {
    txfreq = freq;
    sendbyte(kCmdTxFrequency);
  }
  showfreq();
}

void showfreq() {
  gotoxy(5, 23);
  cprintf("Rx freq= %6.1f Hz", freq);
  gotoxy(5, 24);
  cprintf("Tx freq= %6.1f Hz", txfreq);
  gotoxy(24, 24);
  cputs(txtrack ? "Track" : "Fix  ");
}

}  // namespace tolaven
