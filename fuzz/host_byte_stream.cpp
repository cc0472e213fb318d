// Fuzzes the terminal's handling of what the DSK sends while it runs: any
// stream of phase and status bytes arrives on the serial line at the
// run-time speed and goes through the main loop's receive path (the UART, the
// receive ring, receive() with its frequency correction, tuning indicator,
// carrier detector and decoders, the status reports and the answers they
// send). The terminal either keeps running with its state in range, or stops
// with exit code 1 where the ring overflows.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "coding/code_table.h"
#include "coding/decoders.h"
#include "coding/text_mode.h"
#include "fuzz/support/fuzz_support.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "modem/protocol.h"
#include "modem/transmit.h"
#include "platform/console/access.h"
#include "platform/process/virtual_clock.h"
#include "platform/timing.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "platform/uart/scripted_line.h"
#include "receive/receive.h"
#include "ui/capture.h"
#include "ui/screen.h"
#include "ui/switches.h"

using namespace tolaven;

namespace {

constexpr int kPortBase = 0x3F8;
constexpr unsigned kRunBaud = 1556;

// The state start-up leaves, with the options the input's first byte picks.
void start_state(std::uint8_t options) {
  console_reset();
  rxbufinptr = rxbufoutptr = bufcount = 0;
  freq = txfreq = 1000.0;
  txtrack = (options & 1) ? 1 : 0;
  vlcode = (options & 2) ? 0 : -1;
  ptton = (options & 4) ? -1 : 0;
  txon = 0;
  dsp_buf_full = 0;
  dsp_buf_empty = 0;
  capture = 0;
  soundon = 0;
  echo = 0;
  dcd = 0;
  tunepos = 0;
  // Sixteen steady phases leave the previous phase at 0 and the carrier
  // detector's register empty; then the decoders start afresh.
  for (int i = 0; i < 16; ++i) {
    rxbuf[static_cast<std::size_t>(rxbufinptr)] = 0;
    rxbufinptr = static_cast<std::int16_t>((rxbufinptr + 1) % 256);
    ++bufcount;
    receive();
  }
  rxreg = 0;
  vlerror = 0;
  bitcount = 0;
  displayinit();
}

// The receive part of the main loop, until the line has nothing more.
void main_loop(const scripted_line& line) {
  for (;;) {
    bool worked = false;
    if (inportb(base + kRegLineStatus) & kLsrDataReady) {
      getrxdata();
      worked = true;
    }
    if (rxbufinptr != rxbufoutptr) {
      receive();
      worked = true;
    }
    if (txon == 0 && dsp_buf_empty && ptton) {
      ptt_off();
      setbuffernotify(0);
      worked = true;
    }
    if (worked) continue;
    if (line.pending_receive() == 0) return;
    platform_idle_wait();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  std::ifstream in(TOLAVEN_SOURCE_DIR "/demo/TOLAVEN.COD", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string table = text.str();
  fuzz::write_file("TOLAVEN.COD", reinterpret_cast<const std::uint8_t*>(table.data()),
                   table.size());
  FUZZ_CHECK(!fuzz::run_program([] { init_tables(); }));
  console_use_terminal(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  virtual_clock_enable(true);
  port_map_reset();
  const auto line = scripted_line_install(kPortBase);
  base = kPortBase;
  const auto exit_code = fuzz::run_program([&] {
    initcom(kRunBaud, 1);
    start_state(data[0]);
    line->queue_receive(std::span(data + 1, size - 1));
    main_loop(*line);
  });
  if (exit_code) {
    FUZZ_CHECK(*exit_code == 1);
  } else {
    FUZZ_CHECK(rxbufinptr == rxbufoutptr);
    FUZZ_CHECK(tunepos < 8);
    FUZZ_CHECK(dcd == 0 || dcd == -1);
    FUZZ_CHECK(std::isfinite(freq));
  }
  port_map_reset();
  return 0;
}
