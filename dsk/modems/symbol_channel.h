// The symbol-level channel: a modem without audio, for fast tests and demos.
// With echo on, each symbol the transmitter keys comes back as one received
// symbol whose phase has moved by 0 (steady) or 128 (reversal), plus the
// slow drift of a small frequency error: the channel's own offset and the
// difference between the transmit and receive frequency words. With echo
// off, or with the key up, the receiver hears noise (random phases). It
// keeps no real time of its own.
#pragma once

#include <cstdint>

#include "dsk/board/modem.h"

namespace dsk {

class symbol_channel : public modem {
 public:
  // The channel's own frequency error, so that the terminal's frequency
  // correction has something to correct.
  static constexpr double kOffsetHz = 0.25;

  explicit symbol_channel(std::uint32_t noise_seed = 0x2545F491u);

  void set_rx_frequency(std::uint16_t word) override { rx_word_ = word; }
  void set_tx_frequency(std::uint16_t word) override { tx_word_ = word; }
  void set_echo(bool on) override { echo_ = on; }
  void set_rts(bool) override {}
  void set_tone(unsigned) override {}
  bool paced() const override { return false; }
  int run_symbol(tx_symbol sym, std::uint8_t phases[kMaxPhasesPerSymbol]) override;

  // The phase drift per symbol, in 1/256 cycle, at the current frequencies.
  double drift_per_symbol() const;

 private:
  std::uint32_t next_noise();

  std::uint16_t rx_word_ = 0;
  std::uint16_t tx_word_ = 0;
  bool echo_ = false;
  double phase_ = 0.0;  // the received carrier's phase, 1/256 cycle
  std::uint32_t noise_;
};

}  // namespace dsk
