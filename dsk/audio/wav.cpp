// libsndfile behind the WAV source and sink.
#include "dsk/audio/wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dsk/dsp/signal_format.h"

namespace dsk {

namespace {
SNDFILE* as_file(void* f) {
  return static_cast<SNDFILE*>(f);
}

// Why a file of this type cannot take a recording; nullptr when it can (a
// regular file, or a character device such as /dev/null).
const char* not_for_recording(mode_t mode) {
  if (S_ISREG(mode) || S_ISCHR(mode)) return nullptr;
  return S_ISFIFO(mode) ? "a FIFO, not a file" : "not a file";
}

// The recording's descriptor, emptied and blocking. A FIFO is refused before
// the open, which would wait for a reader; the open itself never waits.
int open_recording(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    if (const char* why = not_for_recording(st.st_mode))
      throw std::runtime_error(path + ": " + why);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  const char* why = ::fstat(fd, &st) == 0 ? not_for_recording(st.st_mode) : std::strerror(errno);
  if (why == nullptr && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) why = std::strerror(errno);
  if (why != nullptr) {
    ::close(fd);
    throw std::runtime_error(path + ": " + why);
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// 16-bit samples scaled as libsndfile would (by 2^-15, exact), at a fraction
// of its cost per sample; in runs of eight, which the compiler turns into
// vector operations.
void scale_shorts(const short* from, float* to, int n) {
  constexpr float kScale = 1.0f / 32768.0f;
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) to[i + k] = static_cast<float>(from[i + k]) * kScale;
  for (; i < n; ++i) to[i] = static_cast<float>(from[i]) * kScale;
}

// Integer samples come out of libsndfile scaled into [-1, 1]: nothing to bound.
bool integer_samples(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}
}  // namespace

wav_source::wav_source(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(f);
    throw std::runtime_error(path + ": no audio in the file");
  }
  file_ = f;
  file_rate_ = info.samplerate;
  channels_ = info.channels;
  frames_ = std::make_unique<float[]>(static_cast<std::size_t>(kChunk) * channels_);
  length_ = static_cast<std::int64_t>(
      std::llround(static_cast<double>(info.frames) * kSampleRate / file_rate_));
  if (file_rate_ != kSampleRate) resampler_.emplace(file_rate_, kSampleRate);
  bounded_ = integer_samples(info.format);
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
    shorts_ = std::make_unique<short[]>(static_cast<std::size_t>(kChunk) * channels_);
}

wav_source::~wav_source() {
  if (file_ != nullptr) sf_close(as_file(file_));
}

int wav_source::read_file() {
  if (file_ended_) return 0;
  sf_count_t got = 0;
  if (shorts_) {
    got = sf_readf_short(as_file(file_), shorts_.get(), kChunk);
    if (shorts_direct()) {
      if (got <= 0) file_ended_ = true;
      return got > 0 ? static_cast<int>(got) : 0;
    }
    scale_shorts(shorts_.get(), frames_.get(),
                 static_cast<int>(std::max<sf_count_t>(got, 0)) * channels_);
  } else {
    got = sf_readf_float(as_file(file_), frames_.get(), kChunk);
  }
  if (got <= 0) {
    file_ended_ = true;
    return 0;
  }
  if (channels_ > 1) {
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels_; ++c)
        sum += frames_[static_cast<std::size_t>(i * channels_ + c)];
      frames_[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels_);
    }
  }
  if (!bounded_) bound_audio(frames_.get(), static_cast<int>(got));
  return static_cast<int>(got);
}

audio_status wav_source::read(float* out, int n) {
  int filled = 0;
  while (filled < n) {
    if (mono_used_ < mono_count_) {
      const int take = std::min(n - filled, mono_count_ - mono_used_);
      if (shorts_direct()) {
        scale_shorts(shorts_.get() + mono_used_, out + filled, take);
      } else {
        std::copy_n(ready_ + mono_used_, take, out + filled);
      }
      mono_used_ += take;
      filled += take;
      continue;
    }
    mono_used_ = mono_count_ = 0;
    if (!resampler_) {
      const int got = read_file();
      if (got == 0) break;
      ready_ = frames_.get();
      mono_count_ = got;
      continue;
    }
    ready_ = mono_.data();
    if (in_used_ == in_count_) {
      in_count_ = read_file();
      in_used_ = 0;
    }
    if (in_used_ < in_count_) {
      const auto r = resampler_->execute(frames_.get() + in_used_,
                                         static_cast<std::size_t>(in_count_ - in_used_),
                                         mono_.data(), mono_.size());
      in_used_ += static_cast<int>(r.consumed);
      mono_count_ = static_cast<int>(r.produced);
    } else {
      // The converter holds back some input; at the end a flush gives it out.
      if (flushed_) break;
      const auto r = resampler_->execute(nullptr, 0, mono_.data(), mono_.size());
      mono_count_ = static_cast<int>(r.produced);
      if (r.produced == 0) flushed_ = true;
    }
  }
  std::fill(out + filled, out + n, 0.0f);
  return filled < n ? audio_status::ended : audio_status::ok;
}

wav_sink::wav_sink(const std::string& path) : path_(path) {
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open_fd(open_recording(path), SFM_WRITE, &info, SF_TRUE);
  if (f == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  // Full scale maps to the largest sample without wrapping.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file_ = f;
}

wav_sink::~wav_sink() {
  if (file_ != nullptr) sf_close(as_file(file_));
}

audio_status wav_sink::write(const float* in, int n) {
  if (sf_writef_float(as_file(file_), in, n) != n) {
    fault_ = path_ + ": " + sf_strerror(as_file(file_));
    return audio_status::failed;
  }
  return audio_status::ok;
}

}  // namespace dsk
