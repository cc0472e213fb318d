// WAV recordings as the receiver's input and the transmitter's output.
#include "dsk/audio/wav.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsk/dsp/modulator.h"
#include "dsk/dsp/resampler.h"
#include "tests/support/modem_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks WAV reading and writing by sending known audio through a file and comparing what comes
// back. Varicode text is modulated, written by the sink or by libsndfile, read through the source
// one symbol block at a time, then compared sample by sample or decoded back to text. Each writer
// must be closed before a source opens its file. The later tests cover stereo mixing, 16-bit
// scaling, and the files a source or sink must refuse.
constexpr std::uint16_t kWord1500Hz = 7864;
const std::string kText = "CQ CQ de Q9RDA Q9RDA pse k\r\n";

class AudioWav : public testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.file(name); }
  // All of a source's audio, until it reports its end.
  static std::vector<float> read_all(dsk::wav_source& s) {
    // The block is appended before its status is looked at, so the last one is kept whole. The
    // result is therefore a multiple of the block length and can be longer than the recording. Any
    // status but ok ends the loop, a failure as well as the end.
    std::vector<float> all;
    std::vector<float> block(dsk::kSamplesPerSymbol);
    for (;;) {
      const dsk::audio_status st = s.read(block.data(), dsk::kSamplesPerSymbol);
      all.insert(all.end(), block.begin(), block.end());
      if (st != dsk::audio_status::ok) return all;
    }
  }

  // GoogleTest builds a new fixture for each test, so no two tests share this object.
  tolaven_test::temp_dir dir_{"tolaven-wav"};
};

TEST_F(AudioWav, WhatIsWrittenReadsBackAndDecodes) {
  const auto audio = modem_test::varicode_audio(kText, kWord1500Hz);
  const std::string path = file("sent.wav");
  {
    // The inner scope destroys the sink before the source opens the same path.
    dsk::wav_sink sink(path);
    // Each write takes a full block from &audio[i], so the audio must be a whole number of symbols
    // long.
    for (std::size_t i = 0; i < audio.size(); i += dsk::kSamplesPerSymbol)
      ASSERT_EQ(sink.write(&audio[i], dsk::kSamplesPerSymbol), dsk::audio_status::ok);
  }
  dsk::wav_source source(path);
  EXPECT_EQ(source.file_rate(), dsk::kSampleRate);
  EXPECT_EQ(source.length(), static_cast<std::int64_t>(audio.size()));
  const auto back = read_all(source);
  ASSERT_GE(back.size(), audio.size());
  // 16-bit samples: within half a step of what was written.
  for (std::size_t i = 0; i < audio.size(); ++i) ASSERT_NEAR(back[i], audio[i], 1.0 / 32768) << i;
  // Whatever read_all returns past the recording must be silence, not samples left over from the
  // block before.
  for (std::size_t i = audio.size(); i < back.size(); ++i) ASSERT_EQ(back[i], 0.0f);
  EXPECT_NE(modem_test::decode_audio(back.data(), back.size(), kWord1500Hz).find(kText),
            std::string::npos);
}

TEST_F(AudioWav, AStereoRecordingAt44100IsHeardAsMonoAt8000) {
  const auto audio = modem_test::varicode_audio(kText, kWord1500Hz);
  dsk::resampler up(dsk::kSampleRate, 44100.0);
  // 44100 / 8000 is about 5.51, so six times the input and 4096 more leaves room for the flushed
  // tail.
  std::vector<float> high(audio.size() * 6 + 4096);
  std::size_t made = up.execute(audio.data(), audio.size(), high.data(), high.size()).produced;
  // No input this time: the call collects what the resampler still holds and puts it after the
  // first output.
  made += up.execute(nullptr, 0, high.data() + made, high.size() - made).produced;
  high.resize(made);
  // Left carries the signal, right its inverse half: the mono mix is a quarter.
  std::vector<float> stereo;
  for (float v : high) stereo.insert(stereo.end(), {v, -0.5f * v});
  const std::string path = file("stereo.wav");
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  // The count is in frames, not samples: stereo holds twice high.size() floats.
  ASSERT_EQ(sf_writef_float(f, stereo.data(), static_cast<sf_count_t>(high.size())),
            static_cast<sf_count_t>(high.size()));
  sf_close(f);

  dsk::wav_source source(path);
  EXPECT_EQ(source.file_rate(), 44100);
  EXPECT_EQ(source.file_channels(), 2);
  const auto back = read_all(source);
  // Lengths can't match exactly after two rate conversions and reading in whole blocks.
  EXPECT_NEAR(static_cast<double>(back.size()), static_cast<double>(audio.size()),
              2.0 * dsk::kSamplesPerSymbol);
  double peak = 0.0;
  for (float v : back) peak = std::max(peak, static_cast<double>(std::abs(v)));
  // The level tells the ways of mixing apart: the left channel alone would peak at 1.0 of the
  // amplitude, a plain sum at 0.5, the mean at 0.25.
  EXPECT_NEAR(peak, 0.25 * dsk::dsp_modulator::kDefaultAmplitude, 0.01);
  EXPECT_NE(modem_test::decode_audio(back.data(), back.size(), kWord1500Hz).find(kText),
            std::string::npos);
}

TEST_F(AudioWav, SixteenBitFilesReadAsLibsndfileScalesThem) {
  // Every sample value, the extremes among them, in one and two channels:
  // what the source gives is libsndfile's own float reading, bit for bit.
  std::vector<short> values;
  // Steps of 7 from -32768 end at 32766, so 32767 is added by hand.
  for (int v = -32768; v <= 32767; v += 7) values.push_back(static_cast<short>(v));
  values.push_back(32767);
  for (const int channels : {1, 2}) {
    const std::string path = file("pcm16-" + std::to_string(channels) + ".wav");
    std::vector<short> frames;
    // The second channel runs 97 values ahead, wrapping at the end: frame 0 holds -32768 and
    // -32089. With equal channels a source that dropped one would still pass.
    for (std::size_t i = 0; i < values.size(); ++i)
      for (int c = 0; c < channels; ++c) frames.push_back(values[(i + 97 * c) % values.size()]);
    SF_INFO info{};
    // At the modem's own rate no resampling is needed, which is what makes an exact comparison
    // possible.
    info.samplerate = dsk::kSampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(sf_writef_short(out, frames.data(), static_cast<sf_count_t>(values.size())),
              static_cast<sf_count_t>(values.size()));
    sf_close(out);

    // libsndfile wants the format field zero when it opens such a file for reading.
    SF_INFO back_info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &back_info);
    ASSERT_NE(in, nullptr);
    std::vector<float> floats(frames.size());
    ASSERT_EQ(sf_readf_float(in, floats.data(), static_cast<sf_count_t>(values.size())),
              static_cast<sf_count_t>(values.size()));
    sf_close(in);

    dsk::wav_source source(path);
    const auto got = read_all(source);
    ASSERT_GE(got.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += floats[i * channels + c];
      // Equality is fair even for the mean of two channels: a half step such as -32428.5 / 32768
      // is exact in a float.
      ASSERT_EQ(got[i], sum / static_cast<float>(channels)) << channels << " channels, frame " << i;
    }
  }
}

TEST_F(AudioWav, BadFilesAreClearErrors) {
  const std::string garbage = file("notes.wav");
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // source opens it.
  std::ofstream(garbage) << "this is not a recording\n";
  const std::string missing = file("missing.wav");
  const std::string unwritable = file("no-such-dir/out.wav");
  for (const std::string& path : {garbage, missing}) {
    try {
      dsk::wav_source s(path);
      ADD_FAILURE() << path << " opened";
    } catch (const std::runtime_error& e) {
      // The message must name the path, so that the user can tell which file failed.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  try {
    dsk::wav_sink s(unwritable);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(unwritable), std::string::npos) << e.what();
  }
}

TEST_F(AudioWav, ARecordingGoesOnlyToAFileOrACharacterDeviceAndNeverWaitsOnAFifo) {
  const std::string fifo = file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here: a sink
    // that simply opened it would hang the test.
    dsk::wav_sink s(fifo);
    ADD_FAILURE() << "took a FIFO";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), fifo + ": a FIFO, not a file");
  }
  // An older recording is emptied, not written into.
  const std::string old = file("old.wav");
  std::ofstream(old) << std::string(100000, 'x');
  const std::vector<float> tone(dsk::kSamplesPerSymbol, 0.25f);
  for (const std::string& path : {old, std::string("/dev/null")}) {
    dsk::wav_sink s(path);
    EXPECT_EQ(s.write(tone.data(), dsk::kSamplesPerSymbol), dsk::audio_status::ok) << path;
  }
  dsk::wav_source back(old);
  // Only the new block may count, with nothing left of the 100000 old bytes.
  EXPECT_EQ(back.length(), dsk::kSamplesPerSymbol);
}

}  // namespace
