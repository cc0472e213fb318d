// The serial port driver: the 8250 UART at `base`, polled with its interrupts
// off, and the 256-byte receive ring that every wait for the transmitter keeps
// filling.
#pragma once

#include <array>
#include <cstdint>

namespace tolaven {

// I/O base addresses of serial ports 1 to 4.
extern const std::array<std::int16_t, 4> combases;
// I/O base of the port in use; holds the port number 1-4 while the
// configuration reader validates a PORT line.
extern int base;

// Register offsets from `base`.
constexpr int kRegData = 0;         // receiver buffer / transmitter holding / divisor low
constexpr int kRegIntEnable = 1;    // interrupt enable / divisor high
constexpr int kRegLineControl = 3;  // framing, DLAB
constexpr int kRegModemControl = 4;
constexpr int kRegLineStatus = 5;

constexpr unsigned char kLcrDlab = 0x80;
constexpr unsigned char kLcr8N1 = 0x03;
constexpr unsigned char kLcr8N2 = 0x07;
constexpr unsigned char kMcrDtr = 0x01;
constexpr unsigned char kMcrRts = 0x02;
constexpr unsigned char kLsrDataReady = 0x01;
constexpr unsigned char kLsrTxEmpty = 0x20;

// The receive ring: filled by getrxdata, emptied by receive(); empty exactly
// when the two indices are equal.
extern std::array<unsigned char, 256> rxbuf;
extern std::int16_t rxbufinptr;
extern std::int16_t rxbufoutptr;
extern std::int16_t bufcount;

// How long sendbytewait waits for an echo before it reports a mismatch, in
// polls one millisecond apart. A byte's round trip at the slowest load speed
// (2400 bit/s, 11 bits each way) takes under 10 ms.
constexpr int kEchoWaitMs = 200;

void initcom(unsigned int baudrate, int nstop);
void getrxdata();
void sendbyte(unsigned char u);
int sendbytewait(unsigned char byte);
int sendwordwait(unsigned int word);

}  // namespace tolaven
