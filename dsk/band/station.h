// One station of the simulated band: sends its overs as the terminal would
// (a preamble of 32 reversals, the text in Varicode, a carrier tail of 32
// steady symbols, key up) with the same modulator as the DSK, on an audio
// frequency with a small offset and a slow drift of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dsk/board/tx_word.h"
#include "dsk/dsp/modulator.h"

namespace dsk {

class band_station {
 public:
  struct setup {
    std::string call;
    double frequency_hz;    // where its operator tuned
    double drift_hz;        // peak of the slow wander
    double drift_period_s;  // one wander cycle
    double drift_phase;     // radians
    float amplitude;        // carrier peak, full-scale units
  };

  explicit band_station(setup s);

  const setup& config() const { return setup_; }
  // The frequency now, with its drift.
  double frequency_hz() const;

  // Starts sending `text` (kept by the caller until the over ends).
  void start_over(const std::string* text);
  // True while an over is on the air (its tail included).
  bool sending() const { return text_ != nullptr; }

  // Adds one symbol period of this station's signal to `out`.
  void execute(float* out);

 private:
  // The next symbol of the over; key_up once it has ended.
  tx_symbol next_symbol();
  // The next data word of the over, 0 when there is none.
  std::uint16_t next_word();

  setup setup_;
  dsp_modulator modulator_;
  std::array<float, kSamplesPerSymbol> period_{};
  double seconds_ = 0.0;  // time on the air, for the drift
  const std::string* text_ = nullptr;
  int stage_ = 0;       // preamble words, text, tail words
  std::size_t at_ = 0;  // position in the stage
  std::array<tx_symbol, kMaxWordBits> symbols_{};
  int symbol_count_ = 0;
  int symbol_at_ = 0;
};

}  // namespace dsk
