// PortAudio streams for capture and playback, and the list of devices.
#include "dsk/audio/sound_card.h"

#include <fcntl.h>
#include <portaudio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
// The rates a device is tried at for the list.
constexpr int kCommonRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
// How long a callback of such a device waits at a time for the modem.
constexpr auto kModemWait = std::chrono::milliseconds(100);
// Behind real time by more than this, the capture side starts afresh rather
// than hurrying to catch up.
constexpr long long kMostBehindNs = 500'000'000LL;

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string pa_message(const std::string& what, PaError error) {
  return what + ": " + Pa_GetErrorText(error);
}

// The sound libraries under PortAudio print a page of probing messages on
// standard error while they look for and try devices; the outcome is
// reported in one message of ours, so that page is dropped.
class quiet_stderr {
 public:
  quiet_stderr() : saved_(::dup(2)), null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {
    if (saved_ >= 0 && null_ >= 0) ::dup2(null_, 2);
  }
  ~quiet_stderr() {
    if (saved_ >= 0 && null_ >= 0) ::dup2(saved_, 2);
    if (null_ >= 0) ::close(null_);
    if (saved_ >= 0) ::close(saved_);
  }
  quiet_stderr(const quiet_stderr&) = delete;
  quiet_stderr& operator=(const quiet_stderr&) = delete;

 private:
  int saved_;
  int null_;
};

// One channel of 32-bit float samples at the device's low latency.
PaStreamParameters mono_params(PaDeviceIndex device, bool input) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  return params;
}

bool takes_rate(PaDeviceIndex device, bool input, double rate) {
  const PaStreamParameters params = mono_params(device, input);
  return Pa_IsFormatSupported(input ? &params : nullptr, input ? nullptr : &params, rate) ==
         paFormatIsSupported;
}

std::vector<int> rates_of(PaDeviceIndex device, bool input) {
  std::vector<int> rates;
  for (int rate : kCommonRates)
    if (takes_rate(device, input, rate)) rates.push_back(rate);
  return rates;
}

std::string device_list_now() {
  try {
    return sound_card_device_list(sound_card_devices());
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The device whose name contains `part` (any case), or the default one.
PaDeviceIndex find_device(const std::string& part, bool input) {
  const char* kind = input ? "capture" : "playback";
  if (part.empty()) {
    const PaDeviceIndex d = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (d == paNoDevice)
      throw std::runtime_error(std::string("no default sound ") + kind + " device\n" +
                               device_list_now());
    return d;
  }
  const std::string want = lower(part);
  for (PaDeviceIndex d = 0; d < Pa_GetDeviceCount(); ++d) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
    if (channels > 0 && lower(info->name).find(want) != std::string::npos) return d;
  }
  throw std::runtime_error("no sound " + std::string(kind) + " device matches \"" + part + "\"\n" +
                           device_list_now());
}

struct opened_stream {
  PaStream* stream;
  double rate;
  std::string name;
};

opened_stream open_stream(const std::string& part, int wanted_rate, bool input,
                          PaStreamCallback* callback, void* self) {
  if (Pa_GetDeviceCount() < 0) throw std::runtime_error("sound system: no devices");
  const PaDeviceIndex device = find_device(part, input);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  const char* kind = input ? "capture" : "playback";
  double rate = wanted_rate;
  {
    const quiet_stderr quiet;
    if (wanted_rate == 0)
      rate = takes_rate(device, input, kSampleRate) ? kSampleRate : info->defaultSampleRate;
    else if (!takes_rate(device, input, rate))
      rate = 0;
  }
  if (rate == 0)
    throw std::runtime_error(std::string("sound ") + kind + " on \"" + info->name +
                             "\" does not run at " + std::to_string(wanted_rate) + " Hz\n" +
                             device_list_now());
  const PaStreamParameters params = mono_params(device, input);
  PaStream* stream = nullptr;
  const std::string what = std::string("sound ") + kind + " on \"" + info->name + "\" at " +
                           std::to_string(static_cast<int>(rate)) + " Hz";
  const quiet_stderr quiet;
  const PaError e = Pa_OpenStream(&stream, input ? &params : nullptr, input ? nullptr : &params,
                                  rate, paFramesPerBufferUnspecified, paClipOff, callback, self);
  if (e != paNoError) throw std::runtime_error(pa_message(what, e));
  return {stream, rate, info->name};
}

void close_stream(void* stream) noexcept {
  if (stream == nullptr) return;
  Pa_StopStream(static_cast<PaStream*>(stream));
  Pa_CloseStream(static_cast<PaStream*>(stream));
}

}  // namespace

// The callbacks run on PortAudio's thread. With a device that keeps time
// they only move samples; with one that does not they wait for the modem.
struct card_callbacks {
  static int capture(const void* input, void*, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<card_source*>(self);
    const bool free = me->clock_.free_running(frames, std::chrono::steady_clock::now());
    if (free) me->free_running_.store(true);
    if (input != nullptr) {
      const auto* in = static_cast<const float*>(input);
      std::size_t done = me->ring_.write(in, frames);
      while (free && done < frames && !me->closing_) {
        me->room_wanted_.store(true);
        done += me->ring_.write(in + done, frames - done);
        if (done < frames) (void)me->taken_.try_acquire_for(kModemWait);
      }
    }
    me->arrived_.release();
    return paContinue;
  }
  static int playback(const void*, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<card_sink*>(self);
    auto* out = static_cast<float*>(output);
    const bool free = me->clock_.free_running(frames, std::chrono::steady_clock::now());
    std::size_t got = me->ring_.read(out, frames);
    while (free && got < frames && !me->closing_) {
      me->data_wanted_.store(true);
      got += me->ring_.read(out + got, frames - got);
      if (got < frames) (void)me->written_.try_acquire_for(kModemWait);
    }
    std::fill(out + got, out + frames, 0.0f);
    return paContinue;
  }
};

portaudio_session::portaudio_session() {
  PaError e;
  {
    const quiet_stderr quiet;
    e = Pa_Initialize();
  }
  if (e != paNoError) throw std::runtime_error(pa_message("sound system", e));
}

portaudio_session::~portaudio_session() {
  Pa_Terminate();
}

std::vector<sound_device> sound_card_devices() {
  const portaudio_session session;
  const quiet_stderr quiet;
  std::vector<sound_device> devices;
  for (PaDeviceIndex d = 0; d < Pa_GetDeviceCount(); ++d) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    sound_device dev;
    dev.name = info->name;
    dev.capture = info->maxInputChannels > 0;
    dev.playback = info->maxOutputChannels > 0;
    dev.default_rate = info->defaultSampleRate;
    if (dev.capture) dev.capture_rates = rates_of(d, true);
    if (dev.playback) dev.playback_rates = rates_of(d, false);
    devices.push_back(std::move(dev));
  }
  return devices;
}

std::string sound_card_device_list(const std::vector<sound_device>& devices) {
  std::string text;
  for (const bool capture : {true, false}) {
    text +=
        capture ? "Capture devices (CAPTURE_DEVICE=):\n" : "Playback devices (PLAYBACK_DEVICE=):\n";
    bool any = false;
    for (const sound_device& d : devices) {
      if (capture ? !d.capture : !d.playback) continue;
      any = true;
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
      // `text += "x" + std::string`.
      text.append("  \"").append(d.name).append("\"  rates");
      const auto& rates = capture ? d.capture_rates : d.playback_rates;
      for (int r : rates) text.append(" ").append(std::to_string(r));
      if (rates.empty()) text.append(" (none of the common ones)");
      text.append(", default ")
          .append(std::to_string(static_cast<int>(d.default_rate)))
          .append("\n");
    }
    if (!any) text += "  (none)\n";
  }
  return text;
}

card_source::card_source(const std::string& device, int rate) : ring_(kRingSamples) {
  opened_stream s = open_stream(device, rate, true, &card_callbacks::capture, this);
  stream_ = s.stream;
  rate_ = s.rate;
  name_ = s.name;
  clock_.set_rate(rate_);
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
  closing_ = true;
  taken_.release();
  close_stream(stream_);
}

// Waits for the next callback; false when the card has stopped.
bool card_source::wait_for_audio() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!arrived_.try_acquire_for(kModemWait)) {
    if (Pa_IsStreamActive(static_cast<PaStream*>(stream_)) != 1 ||
        std::chrono::steady_clock::now() >= until) {
      fault_ = "sound capture on \"" + name_ + "\" stopped: no audio for " +
               std::to_string(kTimeoutMs / 1000) + " s";
      return false;
    }
  }
  return true;
}

// A device without a clock would run the modem as fast as the processor
// goes; its audio is handed on at the pace of real time instead.
void card_source::hold_to_real_time(int samples) {
  const long long now = monotonic_ns();
  if (due_ns_ == 0 || now - due_ns_ > kMostBehindNs) due_ns_ = now;
  due_ns_ += 1'000'000'000LL * samples / kSampleRate;
  const timespec until{static_cast<time_t>(due_ns_ / 1'000'000'000LL),
                       static_cast<long>(due_ns_ % 1'000'000'000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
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
    if (got > 0 && room_wanted_.exchange(false)) taken_.release();
    if (got == 0) {
      if (!wait_for_audio()) {
        std::fill(out + filled, out + want, 0.0f);
        return audio_status::failed;
      }
      continue;
    }
    // Wake-ups for audio already taken need no wait later.
    while (arrived_.try_acquire()) {
    }
    bound_audio(raw_.data(), static_cast<int>(got));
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
  if (free_running_) hold_to_real_time(n);
  return audio_status::ok;
}

card_sink::card_sink(const std::string& device, int rate) : ring_(kRingSamples) {
  opened_stream s = open_stream(device, rate, false, &card_callbacks::playback, this);
  stream_ = s.stream;
  rate_ = s.rate;
  name_ = s.name;
  clock_.set_rate(rate_);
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
  closing_ = true;
  written_.release();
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
  if (data_wanted_.exchange(false)) written_.release();
  if (Pa_IsStreamActive(static_cast<PaStream*>(stream_)) != 1) {
    fault_ = "sound playback on \"" + name_ + "\" stopped";
    return audio_status::failed;
  }
  return audio_status::ok;
}

}  // namespace dsk
