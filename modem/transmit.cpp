// Transmit control and PTT.
#include "modem/transmit.h"

#include "coding/encoders.h"
#include "coding/text_mode.h"
#include "core/config.h"
#include "link/serial.h"
#include "modem/protocol.h"
#include "platform/console/conio.h"
#include "platform/uart/ports.h"
#include "ui/screen.h"

namespace tolaven {

// Starts and ends transmissions and turns characters into data for the DSK. toggletx flips txon:
// turning on keys the transmitter and sends the preamble, turning off sends the carrier tail but
// does not call ptt_off. In between, sendchar picks the encoder by vlcode and shows the character
// in the transmit window.
std::int16_t txon = 0;
std::int16_t ptton = 0;

void sendchar(int c) {
  if (txon == 0) return;
  if (c > 127) return;
  if (vlcode) {
    send_vl_char(c);
  } else {
    send_ascii_char(c);
  }
  dispchar(static_cast<char>(c), &txwin);
}

void toggletx() {
  txon = !txon;
  if (txon) {
    ptt_on();
    send_reversals();
  } else {
    send_carrier();
    // Asks for buffer reports after the tail; an empty one sets dsp_buf_empty in read_dsp_status.
    setbuffernotify(1);
  }
  showtxstatus();
}

void ptt_on() {
  ptton = -1;
  unsigned char mcr = inportb(base + kRegModemControl);
  // Only the RTS bit changes, so DTR keeps its state. With rtsinvert set, keyed means RTS clear:
  // 0x03 becomes 0x01.
  mcr = rtsinvert ? static_cast<unsigned char>(mcr & ~kMcrRts)
                  : static_cast<unsigned char>(mcr | kMcrRts);
  outportb(base + kRegModemControl, mcr);
  showptt();
}

void ptt_off() {
  ptton = 0;
  unsigned char mcr = inportb(base + kRegModemControl);
  mcr = rtsinvert ? static_cast<unsigned char>(mcr | kMcrRts)
                  : static_cast<unsigned char>(mcr & ~kMcrRts);
  outportb(base + kRegModemControl, mcr);
  showptt();
}

void send_reversals() {
  if (vlcode) {
    // The three words give 13 + 13 + 6 = 32 reversals.
    senddata(kPreambleVaricode);
    senddata(kPreambleVaricode);
    senddata(kPreambleVaricodeEnd);
  } else {
    senddata(kPreambleAscii);
    senddata(kPreambleAscii);
    senddata(kPreambleAsciiEnd);
  }
}

void send_carrier() {
  senddata(kCarrier);
  senddata(kCarrier);
  senddata(kCarrierEnd);
  // Key-up comes last, after 32 steady symbols.
  senddata(kCarrierOff);
}

void showtxstatus() {
  gotoxy(30, 23);
  cputs(txon ? "TRANSMITTING" : "            ");
}

void showptt() {
  gotoxy(50, 23);
  cputs(ptton ? "PTT ON" : "      ");
}

}  // namespace tolaven
