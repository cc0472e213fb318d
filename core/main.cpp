// Start-up and the main loop.
#include "core/main.h"

#include <cstdio>
#include <cstdlib>

#include "band_view/band_view_tuning.h"
#include "coding/code_table.h"
#include "coding/morse.h"
#include "coding/text_mode.h"
#include "core/config.h"
#include "link/loader.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "modem/protocol.h"
#include "modem/transmit.h"
#include "modem/tx_timeout.h"
#include "operating/operating.h"
#include "platform/console/conio.h"
#include "platform/timing.h"
#include "platform/uart/ports.h"
#include "receive/receive.h"
#include "ui/capture.h"
#include "ui/file_send.h"
#include "ui/screen.h"
#include "ui/switches.h"

namespace tolaven {

std::int16_t quit = 0;
const char version[] = "TOLAVEN.EXE Version 2.32 26-Aug-1997";

namespace {

constexpr int kKeyEsc = 27;
constexpr unsigned kRunBaud = 1556;
constexpr unsigned kStartupWord = 0x0008;

enum scan_code : int {
  kScanF1 = 0x3B,
  kScanF2 = 0x3C,
  kScanF3 = 0x3D,
  kScanF4 = 0x3E,
  kScanF5 = 0x3F,
  kScanF6 = 0x40,
  kScanF7 = 0x41,
  kScanF8 = 0x42,
  kScanF9 = 0x43,
  kScanUp = 0x48,
  kScanDown = 0x50,
};

void load_with_retry() {
  int ret = loaddsk("TOLAVEN.DSK", loadbaud);
  while (ret != kLoadOk) {
    std::printf("\n\nFailed to load DSK: %s\nPress R to retry, any other key to abort.\n",
                loaderrs[static_cast<std::size_t>(ret)]);
    std::fflush(stdout);
    const int key = getch();
    if (key != 'R' && key != 'r') std::exit(1);
    ret = loaddsk("TOLAVEN.DSK", loadbaud);
  }
}

void extended_key(int scan) {
  switch (scan) {
    case kScanF1:
      toggletxtrack();
      break;
    case kScanF2:
      toggletx();
      break;
    case kScanF3:
      cwident(cwidmsg.data());
      break;
    case kScanF4:
      togglecode();
      break;
    case kScanF5:
      togglesound();
      break;
    case kScanF6:
      do_file_send();
      break;
    case kScanF7:
      toggle_capture();
      break;
    case kScanF8:
      toggle_echo();
      break;
    case kScanF9:
      dcd = !dcd;
      showdcd();
      break;
    case kScanUp:
      setfreq(1.0);
      break;
    case kScanDown:
      setfreq(-1.0);
      break;
    default:
      break;
  }
}

}  // namespace

int tolaven_main() {
  std::printf("%s\n", version);
  base = combases[0];
  vlcode = -1;
  readconfig();
  load_with_retry();
  delay(10);
  initcom(kRunBaud, 1);
  init_tables();
  setbuffernotify(0);
  setfreq(0.0);
  sendbyte(kCmdTxFrequency);
  dsp_buf_empty = 0;
  senddata(kStartupWord);
  txon = 0;
  ptt_off();
  displayinit();
  togglecode();
  toggle_echo();
  read_dsp_status(3);

  for (;;) {
    if (quit) {
      restoredisplay();
      return 0;
    }
    // The platform may rest after a pass that found nothing to do.
    bool worked = false;
    if (inportb(base + kRegLineStatus) & kLsrDataReady) {
      getrxdata();
      worked = true;
    }
    if (rxbufinptr != rxbufoutptr) {
      receive();
      worked = true;
    }
    if (file_send && dsp_buf_full == 0) {
      const int chr = std::fgetc(snd_fp);
      if (chr == EOF) {
        do_file_send();
      } else {
        sendchar(chr);
      }
      worked = true;
    }
    if (txon == 0 && dsp_buf_empty && ptton) {
      ptt_off();
      setbuffernotify(0);
      worked = true;
    }
    if (kbhit()) {
      const int key = getch();
      if (key == 0) {
        extended_key(getch());
      } else if (key == kKeyEsc) {
        quit = 1;
      } else if (dsp_buf_full == 0) {
        sendchar(key);
      }
      worked = true;
    }
    // A click on the band view tunes as the arrow keys do, by setfreq; on a
    // station that is sending it opens the receive window as F9 does.
    band_view_tuning tuning;
    if (band_view_take_tuning(&tuning)) {
      setfreq(tuning.hz - freq);
      if (tuning.open_receive && dcd == 0) {
        dcd = !dcd;
        showdcd();
      }
      worked = true;
    }
    // Canned texts and the control socket: their characters go out as typed
    // keys do, held back while the DSK's buffer is full; their actions as
    // F2 and F3 do, their tuning as a click on the band view does.
    operating_note_station(freq, txon != 0, ptton != 0, dcd != 0);
    operating_step step;
    if (dsp_buf_full == 0 && operating_take_step(&step)) {
      switch (step.what) {
        case operating_step::character:
          sendchar(step.ch);
          break;
        case operating_step::start_tx:
          if (txon == 0) toggletx();
          break;
        case operating_step::end_tx:
          if (txon != 0) toggletx();
          break;
        case operating_step::morse_id:
          cwident(cwidmsg.data());
          break;
        case operating_step::tune:
          setfreq(step.hz - freq);
          break;
      }
      worked = true;
    }
    // TXTIMEOUT= ends a transmission that has run too long, as F2 would.
    if (check_tx_timeout()) worked = true;
    if (!worked) platform_idle_wait();
  }
}

}  // namespace tolaven
