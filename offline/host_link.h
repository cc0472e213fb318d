// The terminal's own code, run in this process for tolaven-modem, the fuzz
// target of the WAV path and the modem benchmarks. A scripted line stands
// behind the UART at 0x3F8 under the virtual clock, which follows the audio;
// the phase bytes of the software DSK's receiver go into the receive ring and
// through receive(), and the "F" words the terminal sends (the once-a-second
// resend with its frequency correction) retune that receiver. Received text
// is what the terminal would capture. The transmit side sends text through
// sendchar and toggletx and turns the data words on the line into
// transmitter symbols.
//
// The terminal's state is global: one host_link at a time in a process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsk/board/command_peer.h"
#include "dsk/board/modem.h"
#include "dsk/board/tx_word.h"

class scripted_line;

namespace modem_host {

// The run-time line speed the terminal sets (divisor 74).
constexpr unsigned kRunBaud = 1556;
constexpr int kPortBase = 0x3F8;
constexpr double kSecondsPerSymbol = static_cast<double>(dsk::kSamplesPerSymbol) / dsk::kSampleRate;

// What the terminal's commands on the line ask of the board, read as the
// board reads them.
class command_reader {
 public:
  // Takes one byte the terminal sent.
  void take(std::uint8_t b);

  std::optional<std::uint16_t> rx_word;
  std::optional<std::uint16_t> tx_word;
  long rx_changes = 0;
  std::vector<std::uint16_t> words;

 private:
  dsk::command_peer peer_;
};

class host_link {
 public:
  // The terminal in `varicode` or ASCII mode on `hz`, as after its start-up:
  // "F" and "N" sent, PTT released, carrier not detected.
  host_link(bool varicode, double hz);
  ~host_link();
  host_link(const host_link&) = delete;
  host_link& operator=(const host_link&) = delete;

  // One phase byte from the receiver, `seconds` into the audio.
  void receive(std::uint8_t phase, double seconds);

  // The receive frequency word the terminal last sent.
  std::uint16_t rx_word() const { return commands_.rx_word.value_or(0); }
  std::uint16_t tx_word() const { return commands_.tx_word.value_or(rx_word()); }
  long rx_word_changes() const { return commands_.rx_changes; }
  double freq() const;
  bool carrier() const;

  // The text captured since the last call.
  std::string take_text();

  // Sends `text` as the terminal sends a file: F2, every byte through
  // sendchar, F2 again. Returns the transmitter's symbols for the data words
  // it queued, in order.
  std::vector<dsk::tx_symbol> transmit(const std::string& text);

 private:
  // Reads the pipe if the terminal may have captured text since the last
  // look: at every take_text and after kDrainSymbols symbols, so the pipe
  // never fills and blocks (a symbol brings at most a character or two).
  void drain_capture();
  void read_line();

  std::shared_ptr<scripted_line> line_;
  command_reader commands_;
  static constexpr int kDrainSymbols = 256;

  int capture_read_ = -1;
  bool captured_ = false;  // the carrier was detected since the last look
  int since_drain_ = 0;
  std::string text_;
};

}  // namespace modem_host
