// Fuzzes the terminal's handling of what the DSK sends while it runs: any
// stream of phase and status bytes arrives on the serial line at the
// run-time speed and goes through the main loop's receive path (the UART, the
// receive ring, receive() with its frequency correction, tuning indicator,
// carrier detector and decoders, the status reports and the answers they
// send). The terminal either keeps running with its state in range, or stops
// with exit code 1 where the ring overflows. The input's first byte picks
// what start-up may leave (bit 0 transmit tracking, bit 1 ASCII, bit 2 PTT
// keyed); the rest is the stream.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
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
#include "platform/uart/line_backend.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "receive/receive.h"
#include "ui/capture.h"
#include "ui/screen.h"
#include "ui/switches.h"

using namespace tolaven;

namespace {

constexpr int kPortBase = 0x3F8;
constexpr unsigned kRunBaud = 1556;

// The DSK's end of the line: plays the input's bytes back to back at the
// line rate from the moment it is started, and takes what the terminal sends.
class stream_line : public line_backend {
 public:
  void play(const std::uint8_t* data, std::size_t size, double start) {
    data_ = data;
    size_ = size;
    next_ = 0;
    start_ = start;
  }
  bool done() const { return next_ == size_; }

  void set_format(double bits_per_second, int stop_bits) override {
    char_seconds_ = line_char_seconds(bits_per_second, stop_bits);
  }
  void set_modem_control(bool, bool) override {}
  void send(std::uint8_t, double) override {}
  std::optional<line_byte> peek_receive(double) override {
    if (done()) return std::nullopt;
    return line_byte{data_[next_], start_ + static_cast<double>(next_ + 1) * char_seconds_};
  }
  void pop_receive() override {
    if (!done()) ++next_;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
  double start_ = 0.0;
  double char_seconds_ = 1.0;
};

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
void main_loop(const stream_line& line) {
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
    if (line.done()) return;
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
  const auto line = std::make_shared<stream_line>();
  port_map_install(kPortBase, line);
  base = kPortBase;
  const auto exit_code = fuzz::run_program([&] {
    initcom(kRunBaud, 1);
    start_state(data[0]);
    line->play(data + 1, size - 1, platform_now());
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
