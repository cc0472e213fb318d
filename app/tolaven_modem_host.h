// The terminal's own code, run in this process for tolaven-modem and the
// benchmarks. A scripted line stands behind the UART at 0x3F8 under the
// virtual clock, which follows the audio; the phase bytes of the software
// DSK's receiver go into the receive ring and through receive(), and the
// "F" words the terminal sends (the once-a-second resend with its frequency
// correction) retune that receiver. Received text is what the terminal would
// capture. The transmit side sends text through sendchar and toggletx and
// turns the data words on the line into transmitter symbols.
//
// The terminal's state is global: one host_link at a time in a process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "coding/code_table.h"
#include "coding/text_mode.h"
#include "dsk/band/varicode.h"
#include "dsk/board/modem.h"
#include "dsk/board/tx_word.h"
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

// The run-time line speed the terminal sets (divisor 74).
constexpr unsigned kRunBaud = 1556;
constexpr int kPortBase = 0x3F8;
constexpr double kSecondsPerSymbol = static_cast<double>(dsk::kSamplesPerSymbol) / dsk::kSampleRate;

// The terminal's side of the run-time protocol as it appears on the line.
class command_reader {
 public:
  // Takes one byte the terminal sent.
  void take(std::uint8_t b) {
    if (need_ == 0) {
      command_ = b;
      got_ = 0;
      switch (b) {
        case 0x42:
        case 0x45:
          need_ = 1;
          break;
        case 0x44:
        case 0x46:
          need_ = 2;
          break;
        case 0x4E:
          tx_word = rx_word;
          break;
        default:
          break;
      }
      return;
    }
    argument_ = static_cast<std::uint16_t>((argument_ << 8) | b);
    if (++got_ < need_) return;
    need_ = 0;
    if (command_ == 0x46) {
      rx_word = argument_;
      ++rx_changes;
    } else if (command_ == 0x44) {
      words.push_back(argument_);
    }
  }

  std::optional<std::uint16_t> rx_word;
  std::optional<std::uint16_t> tx_word;
  long rx_changes = 0;
  std::vector<std::uint16_t> words;

 private:
  std::uint8_t command_ = 0;
  int need_ = 0;
  int got_ = 0;
  std::uint16_t argument_ = 0;
};

class host_link {
 public:
  // The terminal in `varicode` or ASCII mode on `hz`, as after its start-up:
  // "F" and "N" sent, PTT released, carrier not detected.
  host_link(bool varicode, double hz) {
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
    tolaven::dcd = 0;
    tolaven::rxbufinptr = tolaven::rxbufoutptr = tolaven::bufcount = 0;
    tolaven::freq = tolaven::txfreq = hz;
    tolaven::setfreq(0.0);
    tolaven::sendbyte(0x4E);
    read_line();

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe for the received text");
    capture_read_ = fds[0];
    fcntl(capture_read_, F_SETFL, O_NONBLOCK);
    tolaven::cap_fp = fdopen(fds[1], "wb");
    tolaven::capture = -1;
  }

  ~host_link() {
    tolaven::capture = 0;
    if (tolaven::cap_fp != nullptr) std::fclose(tolaven::cap_fp);
    tolaven::cap_fp = nullptr;
    if (capture_read_ >= 0) close(capture_read_);
    port_map_reset();
    virtual_clock_enable(false);
  }

  host_link(const host_link&) = delete;
  host_link& operator=(const host_link&) = delete;

  // One phase byte from the receiver, `seconds` into the audio.
  void receive(std::uint8_t phase, double seconds) {
    virtual_clock_advance_to(seconds);
    tolaven::rxbuf[static_cast<std::size_t>(tolaven::rxbufinptr)] = phase;
    tolaven::rxbufinptr = static_cast<std::int16_t>((tolaven::rxbufinptr + 1) % 256);
    ++tolaven::bufcount;
    tolaven::receive();
    read_line();
    drain_capture();
  }

  // The receive frequency word the terminal last sent.
  std::uint16_t rx_word() const { return commands_.rx_word.value_or(0); }
  std::uint16_t tx_word() const { return commands_.tx_word.value_or(rx_word()); }
  long rx_word_changes() const { return commands_.rx_changes; }
  double freq() const { return tolaven::freq; }
  bool carrier() const { return tolaven::dcd != 0; }

  // The text captured since the last call.
  std::string take_text() {
    drain_capture();
    return std::exchange(text_, std::string());
  }

  // Sends `text` as the terminal sends a file: F2, every byte through
  // sendchar, F2 again. Returns the transmitter's symbols for the data words
  // it queued, in order.
  std::vector<dsk::tx_symbol> transmit(const std::string& text) {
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

 private:
  // The standard alphabet, as the shipped code table holds it, in the
  // layout the code table reader gives.
  static void fill_code_tables() {
    tolaven::decotab.fill(static_cast<std::int16_t>(tolaven::kMissingCode));
    for (int k = 0; k < 128; ++k)
      tolaven::code_table_enter(k, dsk::band_varicode_word(static_cast<unsigned char>(k)) >> 2);
  }

  // Emptied after every symbol, so the pipe never fills and blocks.
  void drain_capture() {
    char buf[256];
    for (;;) {
      const ssize_t n = read(capture_read_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void read_line() {
    for (const sent_byte& b : line_->sent()) commands_.take(b.value);
    line_->clear_log();
  }

  std::shared_ptr<scripted_line> line_;
  command_reader commands_;
  int capture_read_ = -1;
  std::string text_;
};

}  // namespace modem_host
