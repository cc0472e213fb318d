// PortAudio streams for capture and playback.
#include "dsk/audio/sound_card.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "dsk/dsp/signal_format.h"

namespace dsk {

namespace {

// Half a second of audio at any common rate in each ring.
constexpr std::size_t kRingSamples = 96000;
// Playback is kept this far ahead of the card, and trimmed back to it when
// the capture clock runs ahead of the playback clock.
constexpr double kPlaybackLeadSeconds = 0.1;
constexpr double kPlaybackMostSeconds = 0.4;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string pa_message(const std::string& what, PaError error) {
  return what + ": " + Pa_GetErrorText(error);
}

std::string joined_names(bool input) {
  std::string all;
  for (const std::string& name : portaudio_device_names(input)) all += "\n  " + name;
  return all.empty() ? std::string(" (none)") : all;
}

// The device whose name contains `part` (any case), or the default one.
PaDeviceIndex find_device(const std::string& part, bool input) {
  const char* kind = input ? "capture" : "playback";
  if (part.empty()) {
    const PaDeviceIndex d = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (d == paNoDevice)
      throw std::runtime_error(std::string("no default sound ") + kind +
                               " device; devices:" + joined_names(input));
    return d;
  }
  const std::string want = lower(part);
  for (PaDeviceIndex d = 0; d < Pa_GetDeviceCount(); ++d) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
    if (channels > 0 && lower(info->name).find(want) != std::string::npos) return d;
  }
  throw std::runtime_error("no sound " + std::string(kind) + " device matches \"" + part +
                           "\"; devices:" + joined_names(input));
}

struct opened_stream {
  PaStream* stream;
  double rate;
  std::string name;
};

opened_stream open_stream(const std::string& part, bool input, PaStreamCallback* callback,
                          void* self) {
  if (Pa_GetDeviceCount() < 0) throw std::runtime_error("sound system: no devices");
  const PaDeviceIndex device = find_device(part, input);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  PaStreamParameters* in = input ? &params : nullptr;
  PaStreamParameters* out = input ? nullptr : &params;
  double rate = kSampleRate;
  if (Pa_IsFormatSupported(in, out, rate) != paFormatIsSupported) rate = info->defaultSampleRate;
  PaStream* stream = nullptr;
  const std::string what = std::string("sound ") + (input ? "capture" : "playback") + " on \"" +
                           info->name + "\" at " + std::to_string(static_cast<int>(rate)) + " Hz";
  PaError e = Pa_OpenStream(&stream, in, out, rate, paFramesPerBufferUnspecified, paClipOff,
                            callback, self);
  if (e != paNoError) throw std::runtime_error(pa_message(what, e));
  return {stream, rate, info->name};
}

void close_stream(void* stream) noexcept {
  if (stream == nullptr) return;
  Pa_StopStream(static_cast<PaStream*>(stream));
  Pa_CloseStream(static_cast<PaStream*>(stream));
}

}  // namespace

// The callbacks run on PortAudio's thread: they only move samples.
struct card_callbacks {
  static int capture(const void* input, void*, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<card_source*>(self);
    if (input != nullptr) me->ring_.write(static_cast<const float*>(input), frames);
    me->arrived_.release();
    return paContinue;
  }
  static int playback(const void*, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<card_sink*>(self);
    auto* out = static_cast<float*>(output);
    const std::size_t got = me->ring_.read(out, frames);
    std::fill(out + got, out + frames, 0.0f);
    return paContinue;
  }
};

portaudio_session::portaudio_session() {
  // The sound libraries under PortAudio print a page of probing messages on
  // standard error while they look for devices; the outcome is reported
  // here, in one message, so that page is dropped.
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, 2);
  const PaError e = Pa_Initialize();
  if (saved >= 0 && null >= 0) ::dup2(saved, 2);
  if (null >= 0) ::close(null);
  if (saved >= 0) ::close(saved);
  if (e != paNoError) throw std::runtime_error(pa_message("sound system", e));
}

portaudio_session::~portaudio_session() {
  Pa_Terminate();
}

std::vector<std::string> portaudio_device_names(bool input) {
  std::vector<std::string> names;
  for (PaDeviceIndex d = 0; d < Pa_GetDeviceCount(); ++d) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    if ((input ? info->maxInputChannels : info->maxOutputChannels) > 0) names.push_back(info->name);
  }
  return names;
}

card_source::card_source(const std::string& device) : ring_(kRingSamples) {
  opened_stream s = open_stream(device, true, &card_callbacks::capture, this);
  stream_ = s.stream;
  rate_ = s.rate;
  name_ = s.name;
  if (rate_ != kSampleRate) resampler_.emplace(rate_, kSampleRate);
  raw_.resize(4096);
  ready_.reserve(8192);
  const PaError e = Pa_StartStream(static_cast<PaStream*>(stream_));
  if (e != paNoError) {
    close_stream(stream_);
    stream_ = nullptr;
    throw std::runtime_error(pa_message("sound capture on \"" + name_ + "\"", e));
  }
}

card_source::~card_source() {
  close_stream(stream_);
}

audio_status card_source::read(float* out, int n) {
  std::size_t filled = 0;
  const auto want = static_cast<std::size_t>(n);
  while (filled < want) {
    if (ready_used_ < ready_.size()) {
      const std::size_t take = std::min(want - filled, ready_.size() - ready_used_);
      std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(ready_used_), take, out + filled);
      ready_used_ += take;
      filled += take;
      continue;
    }
    ready_.clear();
    ready_used_ = 0;
    const std::size_t got = ring_.read(raw_.data(), raw_.size());
    if (got == 0) {
      if (!arrived_.try_acquire_for(std::chrono::milliseconds(kTimeoutMs))) {
        fault_ = "sound capture on \"" + name_ + "\" stopped: no audio for " +
                 std::to_string(kTimeoutMs / 1000) + " s";
        std::fill(out + filled, out + want, 0.0f);
        return audio_status::failed;
      }
      continue;
    }
    // Wake-ups for audio already taken need no wait later.
    while (arrived_.try_acquire()) {
    }
    if (!resampler_) {
      ready_.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(got));
      continue;
    }
    std::size_t used = 0;
    while (used < got) {
      float converted[1024];
      const auto r = resampler_->execute(raw_.data() + used, got - used, converted, 1024);
      used += r.consumed;
      ready_.insert(ready_.end(), converted, converted + r.produced);
      if (r.consumed == 0 && r.produced == 0) break;
    }
  }
  return audio_status::ok;
}

card_sink::card_sink(const std::string& device) : ring_(kRingSamples) {
  opened_stream s = open_stream(device, false, &card_callbacks::playback, this);
  stream_ = s.stream;
  rate_ = s.rate;
  name_ = s.name;
  if (rate_ != kSampleRate) resampler_.emplace(kSampleRate, rate_);
  converted_.resize(static_cast<std::size_t>(rate_ / kSampleRate * kSamplesPerSymbol) + 1024);
  // A little silence ahead, so the card does not run dry at once.
  std::vector<float> lead(static_cast<std::size_t>(rate_ * kPlaybackLeadSeconds), 0.0f);
  ring_.write(lead.data(), lead.size());
  const PaError e = Pa_StartStream(static_cast<PaStream*>(stream_));
  if (e != paNoError) {
    close_stream(stream_);
    stream_ = nullptr;
    throw std::runtime_error(pa_message("sound playback on \"" + name_ + "\"", e));
  }
}

card_sink::~card_sink() {
  close_stream(stream_);
}

audio_status card_sink::write(const float* in, int n) {
  const float* samples = in;
  std::size_t count = static_cast<std::size_t>(n);
  if (resampler_) {
    std::size_t used = 0;
    std::size_t made = 0;
    while (used < count && made < converted_.size()) {
      const auto r = resampler_->execute(in + used, count - used, converted_.data() + made,
                                         converted_.size() - made);
      used += r.consumed;
      made += r.produced;
      if (r.consumed == 0 && r.produced == 0) break;
    }
    samples = converted_.data();
    count = made;
  }
  // Keep the playback lag bounded when the two clocks differ.
  const auto most = static_cast<std::size_t>(rate_ * kPlaybackMostSeconds);
  if (ring_.available() + count > most) {
    // Only the card's callback may take from the ring, so the new audio is dropped.
    count = most > ring_.available() ? most - ring_.available() : 0;
  }
  ring_.write(samples, count);
  if (Pa_IsStreamActive(static_cast<PaStream*>(stream_)) != 1) {
    fault_ = "sound playback on \"" + name_ + "\" stopped";
    return audio_status::failed;
  }
  return audio_status::ok;
}

}  // namespace dsk
