// The sound card through PortAudio: capture as the receiver's input and
// playback of the transmitter's output (and the speaker tone). The devices
// are chosen by a part of their name, or are the system's defaults. A device
// that cannot run at 8000 samples/s runs at its own default rate and is
// resampled. The callbacks only move samples through lock-free rings; the
// modem's thread waits on a semaphore with a timeout, so a stopped device is
// reported rather than hanging the DSK.
#pragma once

#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "dsk/audio/ring.h"
#include "dsk/dsp/audio_stream.h"
#include "dsk/dsp/resampler.h"

namespace dsk {

// Keeps PortAudio initialised while a stream lives (PortAudio counts these).
class portaudio_session {
 public:
  portaudio_session();  // throws std::runtime_error
  ~portaudio_session();
  portaudio_session(const portaudio_session&) = delete;
  portaudio_session& operator=(const portaudio_session&) = delete;
};

// The names of the devices that can capture (`input`) or play.
std::vector<std::string> portaudio_device_names(bool input);

class card_source final : public audio_source {
 public:
  // Longest wait for captured audio before the card counts as stopped.
  static constexpr int kTimeoutMs = 2000;

  // `device`: part of a capture device's name, or empty for the default.
  // Throws std::runtime_error with a clear message.
  explicit card_source(const std::string& device);
  ~card_source() override;
  card_source(const card_source&) = delete;
  card_source& operator=(const card_source&) = delete;

  audio_status read(float* out, int n) override;
  bool paced() const override { return true; }
  std::string fault() const override { return fault_; }

 private:
  friend struct card_callbacks;

  portaudio_session session_;
  void* stream_ = nullptr;  // PaStream*
  std::string name_;
  double rate_ = 0.0;
  audio_ring ring_;
  std::counting_semaphore<> arrived_{0};
  std::optional<resampler> resampler_;
  std::vector<float> raw_;    // device-rate samples taken from the ring
  std::vector<float> ready_;  // 8000/s samples not yet read
  std::size_t ready_used_ = 0;
  std::string fault_;
};

class card_sink final : public audio_sink {
 public:
  // `device`: part of a playback device's name, or empty for the default.
  explicit card_sink(const std::string& device);
  ~card_sink() override;
  card_sink(const card_sink&) = delete;
  card_sink& operator=(const card_sink&) = delete;

  audio_status write(const float* in, int n) override;
  std::string fault() const override { return fault_; }

 private:
  friend struct card_callbacks;

  portaudio_session session_;
  void* stream_ = nullptr;  // PaStream*
  std::string name_;
  double rate_ = 0.0;
  audio_ring ring_;
  std::optional<resampler> resampler_;
  std::vector<float> converted_;
  std::string fault_;
};

}  // namespace dsk
