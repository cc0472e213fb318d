// The power spectrum of the audio, for the band view and the signal browser:
// a real FFT (FFTW3) of the last kSize samples under a Hann window, taken
// once every symbol period. Bins are kBinHz wide; a bin's power is the mean
// square of a sine on its centre frequency, so a carrier of peak a shows as
// a^2/2 there and white noise of variance s^2 as s^2 kBinHz / (kSampleRate/2)
// times the window's noise bandwidth.
#pragma once

#include <array>
#include <vector>

#include "dsk/dsp/signal_format.h"

namespace dsk {

class dsp_spectrum {
 public:
  static constexpr int kSize = 2048;
  static constexpr int kBins = kSize / 2 + 1;
  static constexpr double kBinHz = static_cast<double>(kSampleRate) / kSize;

  dsp_spectrum();
  ~dsp_spectrum();
  dsp_spectrum(const dsp_spectrum&) = delete;
  dsp_spectrum& operator=(const dsp_spectrum&) = delete;

  void reset();
  // Takes one symbol period of audio (kSamplesPerSymbol samples) and
  // computes the spectrum of the last kSize samples.
  void execute(const float* period);

  // The power of bin k (0 .. kBins-1), centre k * kBinHz.
  const std::vector<float>& power() const { return power_; }

 private:
  struct plan;
  std::vector<float> history_;  // the last kSize samples, oldest first
  std::vector<float> window_;
  std::vector<float> power_;
  plan* plan_;
};

}  // namespace dsk
