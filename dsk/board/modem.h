// The software DSK's signal path as its board side sees it. The board takes
// one bit from its transmit buffer per symbol period and hands the modem what
// the transmitter does in that period; the modem transmits, listens, and gives
// back the phase bytes of the symbols it received. Implementations: the
// symbol-level channel (a fast test mode without audio), and the audio modem on
// a sound card, WAV files or the simulated band.
#pragma once

#include <cstdint>
#include <string>

#include "dsk/dsp/signal_format.h"

namespace dsk {

class modem {
 public:
  virtual ~modem() = default;

  // The most phase bytes one symbol period can yield (timing slips).
  static constexpr int kMaxPhasesPerSymbol = 4;

  // "F": the receive frequency word.
  virtual void set_rx_frequency(std::uint16_t word) = 0;
  // "N": the transmit frequency word (the board passes the last "F" word).
  virtual void set_tx_frequency(std::uint16_t word) = 0;
  // "E": with echo on the receiver hears the DSK's own transmitter.
  virtual void set_echo(bool on) = 0;
  // The terminal's RTS line level, for a PTT output that follows it.
  virtual void set_rts(bool asserted) = 0;
  // The speaker tone of the terminal, 0 for silence (where the modem has a
  // sound output).
  virtual void set_tone(unsigned hz) = 0;

  // True when run_symbol itself keeps real time (a sound card, a band played
  // in real time); otherwise the board paces the symbols by the wall clock
  // when it serves a terminal.
  virtual bool paced() const = 0;

  // Runs one symbol period: transmits `sym`, receives, and stores in `phases`
  // the phase byte (bit 0 clear, 1/256 cycle units) of every received symbol
  // whose centre fell in this period. Returns how many it stored. A live modem
  // (sound card, real-time band) blocks until the period's audio has passed;
  // an offline one returns at once.
  virtual int run_symbol(tx_symbol sym, std::uint8_t phases[kMaxPhasesPerSymbol]) = 0;

  // Why the modem can no longer serve (its capture device is gone), empty
  // while it can. Asked on the thread that runs the symbol periods.
  virtual std::string lost() const { return {}; }
};

}  // namespace dsk
