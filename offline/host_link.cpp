// The terminal's start-up state, its receive path and its transmit path on
// a scripted line, and the board's reading of what it sends.
#include "offline/host_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "coding/code_table.h"
#include "coding/decoders.h"
#include "coding/text_mode.h"
#include "dsk/band/varicode.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "modem/transmit.h"
#include "platform/console/access.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"
#include "platform/uart/scripted_line.h"
#include "receive/receive.h"
#include "ui/capture.h"

namespace modem_host {

namespace {

// The standard alphabet, as the shipped code table holds it, in the layout
// the code table reader gives.
void fill_code_tables() {
  tolaven::decotab.fill(static_cast<std::int16_t>(tolaven::kMissingCode));
  for (int k = 0; k < 128; ++k)
    tolaven::code_table_enter(k, dsk::band_varicode_word(static_cast<unsigned char>(k)) >> 2);
}

// The receive path's state as at the terminal's start-up, whatever a
// host_link before this one in the process left in it: the previous phase
// byte (set to nought by one phase byte of nought, taken while the carrier
// is off and nothing is captured), the carrier detector's register of the
// last 16 bits (emptied by 16 steady bits) and the decoders' registers.
// Without it each recording's first bits and carrier detect depended on
// the one decoded before it.
void restart_receive() {
  tolaven::dcd = 0;
  tolaven::capture = 0;
  tolaven::rxbuf[0] = 0;
  tolaven::rxbufoutptr = 0;
  tolaven::rxbufinptr = tolaven::bufcount = 1;
  tolaven::receive();
  for (int k = 0; k < 16; ++k) tolaven::dodcd(0);
  tolaven::rxbufinptr = tolaven::rxbufoutptr = tolaven::bufcount = 0;
  tolaven::rxreg = 0;
  tolaven::vlerror = 0;
  tolaven::bitcount = 0;
  tolaven::tunepos = 0;
}

}  // namespace

void command_reader::take(std::uint8_t b) {
  const auto command = peer_.receive(b);
  if (!command || !command->known) return;
  switch (command->code) {
    case dsk::command_peer::kRxFrequency:
      rx_word = command->argument;
      ++rx_changes;
      break;
    case dsk::command_peer::kTxFrequency:
      tx_word = rx_word;
      break;
    case dsk::command_peer::kData:
      words.push_back(command->argument);
      break;
    default:
      break;
  }
}

host_link::host_link(bool varicode, double hz) {
  virtual_clock_enable(true);
  console_use_terminal(false);
  port_map_reset();
  line_ = scripted_line_install(kPortBase);
  tolaven::base = kPortBase;
  tolaven::initcom(kRunBaud, 1);
  fill_code_tables();
  tolaven::vlcode = varicode ? -1 : 0;
  tolaven::ptton = 0;
  tolaven::txon = 0;
  tolaven::freq = tolaven::txfreq = hz;
  restart_receive();
  tolaven::setfreq(0.0);
  tolaven::sendbyte(dsk::command_peer::kTxFrequency);
  read_line();

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe for the received text");
  capture_read_ = fds[0];
  fcntl(capture_read_, F_SETFL, O_NONBLOCK);
  tolaven::cap_fp = fdopen(fds[1], "wb");
  tolaven::capture = -1;
}

host_link::~host_link() {
  tolaven::capture = 0;
  if (tolaven::cap_fp != nullptr) std::fclose(tolaven::cap_fp);
  tolaven::cap_fp = nullptr;
  if (capture_read_ >= 0) close(capture_read_);
  port_map_reset();
  virtual_clock_enable(false);
}

void host_link::receive(std::uint8_t phase, double seconds) {
  virtual_clock_advance_to(seconds);
  tolaven::rxbuf[static_cast<std::size_t>(tolaven::rxbufinptr)] = phase;
  tolaven::rxbufinptr = static_cast<std::int16_t>((tolaven::rxbufinptr + 1) % 256);
  ++tolaven::bufcount;
  // The terminal shows (and captures) received text only while the carrier
  // is detected, so the pipe needs a look only then, and else now and again.
  const bool shown = tolaven::dcd != 0;
  tolaven::receive();
  read_line();
  if (shown || tolaven::dcd != 0) captured_ = true;
  if (++since_drain_ >= kDrainSymbols) {
    captured_ = true;
    drain_capture();
  }
}

double host_link::freq() const {
  return tolaven::freq;
}

bool host_link::carrier() const {
  return tolaven::dcd != 0;
}

std::string host_link::take_text() {
  drain_capture();
  return std::exchange(text_, std::string());
}

std::vector<dsk::tx_symbol> host_link::transmit(const std::string& text) {
  commands_.words.clear();
  tolaven::toggletx();
  for (unsigned char c : text) {
    tolaven::sendchar(c);
    read_line();
  }
  tolaven::toggletx();
  read_line();
  std::vector<dsk::tx_symbol> symbols;
  for (std::uint16_t w : commands_.words) {
    dsk::tx_symbol s[dsk::kMaxWordBits];
    const int n = dsk::word_symbols(w, s);
    symbols.insert(symbols.end(), s, s + n);
  }
  return symbols;
}

void host_link::drain_capture() {
  if (!std::exchange(captured_, false)) return;
  since_drain_ = 0;
  char buf[256];
  for (;;) {
    const ssize_t n = read(capture_read_, buf, sizeof buf);
    if (n <= 0) break;
    text_.append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) break;  // the pipe is empty
  }
}

void host_link::read_line() {
  for (const sent_byte& b : line_->sent()) commands_.take(b.value);
  line_->clear_log();
}

}  // namespace modem_host
