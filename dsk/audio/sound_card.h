// The sound card through PortAudio: capture as the receiver's input and
// playback of the transmitter's output (and the speaker tone). The devices
// are chosen by a part of their name, or are the system's defaults. A stream
// runs at the rate asked for, or at 8000 samples/s where the device takes
// it, or at the device's default rate; anything but 8000 is resampled.
//
// The callbacks move samples through lock-free rings. The modem's thread
// waits for captured audio with a timeout, so a device that stops is
// reported rather than hanging the DSK. A device without a clock of its own
// (an ALSA file or null PCM) delivers and takes samples as fast as it is
// served: its callbacks then wait for the modem, and the capture side holds
// the modem to real time.
#pragma once

#include <atomic>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "dsk/audio/clock_check.h"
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

// A device as PortAudio names it, with the common rates it takes for one
// channel of 32-bit float samples.
struct sound_device {
  std::string name;
  bool capture = false;
  bool playback = false;
  double default_rate = 0.0;
  std::vector<int> capture_rates;
  std::vector<int> playback_rates;
};

// Every device PortAudio offers. Throws std::runtime_error when PortAudio
// cannot start.
std::vector<sound_device> sound_card_devices();

// The devices as tolaven-dsk --list-devices prints them: capture devices,
// then playback devices, one a line with its rates.
std::string sound_card_device_list(const std::vector<sound_device>& devices);

class card_source final : public audio_source {
 public:
  // Longest wait for captured audio before the card counts as stopped.
  static constexpr int kTimeoutMs = 2000;

  // `device`: part of a capture device's name, or empty for the default.
  // `rate`: samples/s to run the card at, 0 to choose. Throws
  // std::runtime_error with a clear message.
  card_source(const std::string& device, int rate);
  ~card_source() override;
  card_source(const card_source&) = delete;
  card_source& operator=(const card_source&) = delete;

  audio_status read(float* out, int n) override;
  bool paced() const override { return true; }
  std::string fault() const override { return fault_; }

 private:
  friend struct card_callbacks;

  bool wait_for_audio();
  void hold_to_real_time(int samples);

  portaudio_session session_;
  void* stream_ = nullptr;  // PaStream*
  std::string name_;
  double rate_ = 0.0;
  audio_ring ring_;
  std::counting_semaphore<> arrived_{0};
  std::counting_semaphore<> taken_{0};  // released when room_wanted_
  std::atomic<bool> room_wanted_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> free_running_{false};
  clock_check clock_;
  std::optional<resampler> resampler_;
  std::vector<float> raw_;    // device-rate samples taken from the ring
  std::vector<float> ready_;  // 8000/s samples not yet read
  std::size_t ready_used_ = 0;
  long long due_ns_ = 0;  // when the next block is due in real time
  std::string fault_;
};

class card_sink final : public audio_sink {
 public:
  // `device`: part of a playback device's name, or empty for the default.
  // `rate` as for card_source.
  card_sink(const std::string& device, int rate);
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
  std::counting_semaphore<> written_{0};  // released when data_wanted_
  std::atomic<bool> data_wanted_{false};
  std::atomic<bool> closing_{false};
  clock_check clock_;
  std::optional<resampler> resampler_;
  std::vector<float> converted_;
  std::string fault_;
};

}  // namespace dsk
