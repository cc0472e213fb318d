// Commands to the DSK and its buffer reports.
#include "modem/protocol.h"

#include "link/serial.h"
#include "platform/console/conio.h"

namespace tolaven {

// Sends each command as its code byte and then its arguments, without waiting for an echo, and
// keeps the two buffer flags in step with the DSK's reports.
std::int16_t dsp_buf_full = 0;
std::int16_t dsp_buf_empty = -1;

void setbuffernotify(int mode) {
  sendbyte(kCmdBufferNotify);
  sendbyte(mode ? 0xFF : 0x00);
}

void senddata(unsigned int u) {
  // Stays 0 until a later report without kStatusFull sets it again in read_dsp_status.
  dsp_buf_empty = 0;
  sendbyte(kCmdData);
  sendbyte(static_cast<unsigned char>((u >> 8) & 0xFF));
  sendbyte(static_cast<unsigned char>(u & 0xFF));
}

void setecho(unsigned char mode) {
  sendbyte(kCmdEcho);
  sendbyte(mode);
}

void read_dsp_status(int status) {
  if (!(status & kStatusReport)) return;
  gotoxy(50, 25);
  if (status & kStatusFull) {
    dsp_buf_full = -1;
    setbuffernotify(1);
    cputs("BUFFER FULL!");
  } else {
    dsp_buf_full = 0;
    dsp_buf_empty = -1;
    setbuffernotify(0);
    cputs("            ");
  }
}

}  // namespace tolaven
