// WAV files (libsndfile): a recording as the receiver's input, and the
// transmitter's output written to a file. A recording of any sample rate and
// channel count is read as mono at 8000 samples/s (channels averaged,
// resampled); files are written as 8000 samples/s, mono, 16-bit PCM.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dsk/dsp/audio_stream.h"
#include "dsk/dsp/resampler.h"

namespace dsk {

class wav_source final : public audio_source {
 public:
  // Opens `path`; throws std::runtime_error naming the file and the reason.
  explicit wav_source(const std::string& path);
  ~wav_source() override;
  wav_source(const wav_source&) = delete;
  wav_source& operator=(const wav_source&) = delete;

  // After the recording's end, silence and audio_status::ended.
  audio_status read(float* out, int n) override;
  // A recording is played at the pace of whoever reads it.
  bool paced() const override { return false; }

  // The file's own format.
  int file_rate() const { return file_rate_; }
  int file_channels() const { return channels_; }
  // Length of the recording in samples at 8000/s.
  std::int64_t length() const { return length_; }

 private:
  // Frames a read (32 KB of a 16-bit mono file: an hour in under 2000
  // reads), and samples the resampler gives at a time.
  static constexpr int kChunk = 16384;
  static constexpr int kResampled = 4096;

  // Reads up to kChunk frames, averaged to mono, into frames_ (a 16-bit
  // mono file at 8000/s: left in shorts_, scaled as they are read); returns
  // how many.
  int read_file();
  // A 16-bit mono file at 8000/s: its samples are scaled straight from
  // shorts_ into the reader's buffer, with nothing else to do to them.
  bool shorts_direct() const { return shorts_ && channels_ == 1 && !resampler_; }

  void* file_ = nullptr;  // SNDFILE*
  int file_rate_ = 0;
  int channels_ = 1;
  std::int64_t length_ = 0;
  std::optional<resampler> resampler_;
  std::unique_ptr<float[]> frames_;  // kChunk interleaved frames, then mono
  std::unique_ptr<short[]> shorts_;  // a 16-bit file's frames as read
  int in_used_ = 0;                  // mono file samples given to the resampler
  int in_count_ = 0;
  std::array<float, kResampled> mono_{};  // the resampler's output
  const float* ready_ = nullptr;          // audio at 8000/s not yet read: frames_ or mono_
  int mono_used_ = 0;
  int mono_count_ = 0;
  bool bounded_ = false;  // the file's samples cannot leave full scale
  bool file_ended_ = false;
  bool flushed_ = false;
};

class wav_sink final : public audio_sink {
 public:
  // Creates (or empties) `path`, a regular file or a character device such
  // as /dev/null, never waiting on a FIFO; throws std::runtime_error on
  // failure.
  explicit wav_sink(const std::string& path);
  ~wav_sink() override;
  wav_sink(const wav_sink&) = delete;
  wav_sink& operator=(const wav_sink&) = delete;

  audio_status write(const float* in, int n) override;
  std::string fault() const override { return fault_; }

 private:
  void* file_ = nullptr;  // SNDFILE*
  std::string path_;
  std::string fault_;
};

}  // namespace dsk
