// Received symbol processing and the carrier detector.
#include "receive/receive.h"

#include <cstdio>
#include <cstdlib>

#include "coding/decoders.h"
#include "coding/text_mode.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "modem/protocol.h"
#include "modem/transmit.h"
#include "platform/console/conio.h"
#include "platform/timing.h"

namespace tolaven {

std::int16_t dcd = 0;
std::uint16_t tunepos = 0;
const std::array<point, 8> tunetab = {{
    {1, 0},  // top middle: no phase change
    {0, 0},
    {0, 1},
    {0, 2},
    {1, 2},  // bottom middle: a reversal
    {2, 2},
    {2, 1},
    {2, 0},
}};

namespace {

std::int16_t lastphase = 0;  // previous phase byte; status bytes leave it
std::int32_t lastsec = 0;    // wall-clock second of the previous phase byte
std::int32_t nowsec = 0;
std::uint16_t dcdshfreg = 0;  // one bit a symbol, newest in bit 0, 1 = reversal

// Correction per unit of phase error, Hz.
constexpr double kCorrectionGain = 0.0001;

void mark_tuning_cell(int entry, int glyph) {
  const point& p = tunetab[static_cast<std::size_t>(entry)];
  gotoxy(p.x + 1, p.y + 23);
  putch(glyph);
}

}  // namespace

void receive() {
  const auto nowphase = static_cast<std::int16_t>(rxbuf[static_cast<std::size_t>(rxbufoutptr)]);
  rxbufoutptr = static_cast<std::int16_t>((rxbufoutptr + 1) % 256);
  const std::int16_t was = bufcount--;
  if (was < 0) {
    std::printf("Internal buffer underrun!\n");
    std::exit(1);
  }
  if (nowphase & 1) {
    read_dsp_status(nowphase);
    return;
  }

  const auto diffphase = static_cast<std::uint16_t>(nowphase - lastphase);
  lastphase = nowphase;

  // Doubling folds a reversal onto no change: the error from the nearest of
  // 0 and half a cycle.
  auto offs = static_cast<std::int16_t>(static_cast<std::int8_t>((2 * diffphase) & 0xFF));
  if (offs == -128) offs = 0;

  if (ptton == 0 && dcd != 0) freq += offs * kCorrectionGain;

  nowsec = static_cast<std::int32_t>(wallclock_seconds());
  if (nowsec != lastsec && ptton == 0) setfreq(0.0);
  lastsec = nowsec;

  mark_tuning_cell(tunepos, ' ');
  tunepos = static_cast<std::uint16_t>(((diffphase + 16) & 0xFF) >> 5);
  mark_tuning_cell(tunepos, '*');

  const int bit = (diffphase + 64) & 0x80;
  dodcd(bit);
  if (vlcode) {
    vl_decode(bit);
  } else {
    ascii_decode(bit);
  }
}

void dodcd(int bit) {
  dcdshfreg = static_cast<std::uint16_t>(dcdshfreg << 1);
  if (bit) dcdshfreg |= 1;
  if (dcdshfreg == 0xFFFF) {
    dcd = -1;
    showdcd();
  } else if (dcdshfreg == 0) {
    dcd = 0;
    showdcd();
  }
}

void showdcd() {
  gotoxy(65, 24);
  cputs(dcd ? "DCD ON " : "DCD OFF");
}

}  // namespace tolaven
