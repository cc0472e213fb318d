// The receiver: mixes down at the receive frequency, filters with the matched
// filter, finds the symbol centres itself, removes the neighbours' overlap and
// gives the carrier phase of each symbol as a phase byte: 1/256 cycle units,
// bit 0 clear (128 steps). A signal above the receive frequency turns the
// baseband forwards, so its phase grows from symbol to symbol. The receiver
// makes no frequency correction of its own; the terminal does that.
#pragma once

#include <complex>
#include <cstdint>

#include "dsk/dsp/equalizer.h"
#include "dsk/dsp/matched_filter.h"
#include "dsk/dsp/nco.h"
#include "dsk/dsp/symbol_timing.h"

namespace dsk {

class dsp_demodulator {
 public:
  // From a symbol centre in the input to the sample at which its phase byte
  // comes out: the filter's delay and the equaliser's lag.
  static constexpr int kLatency =
      dsp_matched_filter::kDelay + dsp_equalizer::kDelay * kSamplesPerSymbol;

  explicit dsp_demodulator(double timing_gain = dsp_symbol_timing::kDefaultGain);

  // Back to the state of a new receiver, with its first symbol centre guess
  // `start` samples in; the frequency stays.
  void reset(double start = 0.0);
  void set_frequency_word(std::uint16_t word) { nco_.set_frequency_word(word); }
  void set_frequency_hz(double hz) { nco_.set_frequency_hz(hz); }

  // Takes `n` samples of audio; stores the phase byte of every symbol that
  // ends in them (at most `max_phases`) and returns how many.
  int execute_block(const float* in, int n, std::uint8_t* phases, int max_phases);

  // Where the centre of the last symbol given lay in the input, in samples
  // since reset.
  double last_symbol_time() const { return last_symbol_time_; }

  // A baseband value as a phase byte.
  static std::uint8_t phase_byte(std::complex<float> z);

 private:
  dsp_nco nco_;
  dsp_matched_filter filter_;
  dsp_symbol_timing timing_;
  dsp_equalizer equalizer_;
  double last_symbol_time_ = 0.0;
};

}  // namespace dsk
