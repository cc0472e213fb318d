// The UART driver and the receive ring.
#include "link/serial.h"

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "platform/timing.h"
#include "platform/uart/ports.h"

namespace tolaven {

// Drives the UART by polling its registers. initcom sets speed and framing; sendbyte then waits
// for the transmitter and meanwhile hands arriving bytes to getrxdata, which puts them in the
// ring. sendbytewait and sendwordwait read the echo straight from the data register instead, past
// the ring.
const std::array<std::int16_t, 4> combases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
int base = 0x3F8;

std::array<unsigned char, 256> rxbuf{};
std::int16_t rxbufinptr = 0;
std::int16_t rxbufoutptr = 0;
std::int16_t bufcount = 0;

void initcom(unsigned int baudrate, int nstop) {
  const unsigned char framing = nstop == 2 ? kLcr8N2 : kLcr8N1;
  outportb(base + kRegLineControl, framing | kLcrDlab);
  // The rate must not be 0. For example, 2400 gives 48, sent as low byte 48 and high byte 0.
  const std::uint32_t divisor = 115200u / baudrate;
  outportb(base + kRegData, static_cast<unsigned char>(divisor & 0xFF));
  outportb(base + kRegIntEnable, static_cast<unsigned char>((divisor >> 8) & 0xFF));
  // With DLAB clear, offsets 0 and 1 mean data and interrupt enable again, so the next write turns
  // interrupts off instead of changing the divisor.
  outportb(base + kRegLineControl, framing);
  outportb(base + kRegIntEnable, 0);
  unsigned char mcr = 0;
  if (dtrinvert == 0) mcr |= kMcrDtr;
  if (rtsinvert != 0) mcr |= kMcrRts;
  outportb(base + kRegModemControl, mcr);
  // Clear a pending error status and one waiting byte.
  (void)inportb(base + kRegLineStatus);
  (void)inportb(base + kRegData);
}

void getrxdata() {
  rxbuf[static_cast<std::size_t>(rxbufinptr)] = inportb(base + kRegData);
  rxbufinptr = static_cast<std::int16_t>((rxbufinptr + 1) % 256);
  ++bufcount;
  // With 256 unread bytes the two indices would meet and the ring would look empty.
  if (bufcount > 255) {
    std::printf("Internal buffer overrun!!!\n");
    std::exit(1);
  }
}

void sendbyte(unsigned char u) {
  for (;;) {
    const unsigned char status = inportb(base + kRegLineStatus);
    if (status & kLsrDataReady) getrxdata();
    if (status & kLsrTxEmpty) break;
  }
  outportb(base + kRegData, u);
}

int sendbytewait(unsigned char byte) {
  delay(1);
  // sendbyte first moves a byte already waiting into the ring, so it is not taken for the echo.
  sendbyte(byte);
  for (int waited = 0; !(inportb(base + kRegLineStatus) & kLsrDataReady); ++waited) {
    if (waited >= kEchoWaitMs) return 0;
    delay(1);
  }
  return inportb(base + kRegData) == byte ? 1 : 0;
}

int sendwordwait(unsigned int word) {
  // High byte first: 0x1234 goes as 0x12, then 0x34, which stays unsent if the first echo fails.
  if (!sendbytewait(static_cast<unsigned char>((word >> 8) & 0xFF))) return 0;
  return sendbytewait(static_cast<unsigned char>(word & 0xFF));
}

}  // namespace tolaven
