// Where the modem's audio comes from and goes to: 8000 samples a second,
// mono, full scale +-1. Sources and sinks are the sound card, WAV files and
// the simulated band. They work on the modem's own thread, one symbol period
// at a time, and report trouble by status, not by exception. Every source
// passes what it takes in through bound_audio first, so one bad sample in a
// recording or from a device cannot poison the receiver's state.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

namespace dsk {

// The largest magnitude a source gives out: well above full scale, so that a
// loud recording or a strong simulated station passes unchanged.
constexpr float kAudioLimit = 64.0f;

// Makes samples from outside finite and bounded: NaN becomes silence, and
// anything beyond kAudioLimit (infinities too) is held at it.
inline void bound_audio(float* samples, int n) {
  for (int i = 0; i < n; ++i) {
    const float s = samples[i];
    samples[i] = std::isnan(s) ? 0.0f : std::clamp(s, -kAudioLimit, kAudioLimit);
  }
}

enum class audio_status {
  ok,
  ended,   // a recording has run out; silence follows
  failed,  // the device stopped or timed out; see fault()
};

class audio_source {
 public:
  virtual ~audio_source() = default;
  // Fills `out` with the next `n` samples (silence where there are none).
  virtual audio_status read(float* out, int n) = 0;
  // True when read() itself waits for the audio to arrive in real time.
  virtual bool paced() const = 0;
  // What went wrong, after a read that failed.
  virtual std::string fault() const { return {}; }
};

class audio_sink {
 public:
  virtual ~audio_sink() = default;
  // Takes `n` samples.
  virtual audio_status write(const float* in, int n) = 0;
  virtual std::string fault() const { return {}; }
};

}  // namespace dsk
