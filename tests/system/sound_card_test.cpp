// The sound card path of the real terminal without sound hardware: PortAudio
// on ALSA PCMs that the test defines in its own ~/.asoundrc (HOME points to
// a temporary folder). The playback device is a plug PCM in front of a file
// PCM that writes what it is given; the capture device a plug PCM in front of
// a file PCM reading its infile. The card runs at 44100 and at 48000
// samples/s, so the software DSK's resampling is in the path both ways. A
// recording in the capture's infile is decoded by the terminal; the same
// devices give the device list and its use in the message for a device that
// is not there, and a capture whose infile is a pipe that stops delivering
// shows a capture device that dies.
//
// ALSA's file PCM reads its infile when frames are mapped, not when they are
// taken, and behind PortAudio a format conversion inside plug in front of it
// loses frames; so the capture's infile holds 32-bit float samples at the
// card's rate, the stream's own format, and plug passes the stream through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dsk/audio/wav.h"
#include "dsk/dsp/resampler.h"
#include "system_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

using tolaven_test::run_command;
using tolaven_test::temp_dir;
using tolaven_test::tmux_pane;

const std::string kBin = std::string(TOLAVEN_BINARY_DIR) + "/app/";

bool have_alsa() {
  return std::filesystem::exists("/usr/share/alsa/alsa.conf");
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Mono 16-bit samples at `rate` as a WAV file.
std::string wav_of(const std::string& samples, std::uint32_t rate) {
  std::string w = "RIFF";
  put_le(w, 36 + static_cast<std::uint32_t>(samples.size()), 4);
  w += "WAVEfmt ";
  put_le(w, 16, 4);
  put_le(w, 1, 2);  // PCM
  put_le(w, 1, 2);  // mono
  put_le(w, rate, 4);
  put_le(w, rate * 2, 4);
  put_le(w, 2, 2);
  put_le(w, 16, 2);
  w += "data";
  put_le(w, static_cast<std::uint32_t>(samples.size()), 4);
  return w + samples;
}

// A recording of `text` as the terminal sends it, made by tolaven-modem at
// 8000 samples/s and brought to `rate` as raw 32-bit float samples, with
// `silence_s` seconds of silence after it.
std::string recording_at(const temp_dir& dir, const std::string& text, int rate, int silence_s) {
  static_assert(std::endian::native == std::endian::little, "the infile is FLOAT_LE");
  dir.write("sent.txt", text);
  run_command(kBin + "tolaven-modem encode " + dir.file("sent.txt") + " " + dir.file("sent.wav"));
  dsk::wav_source source(dir.file("sent.wav"));
  std::vector<float> at_8000(static_cast<std::size_t>(source.length()));
  source.read(at_8000.data(), static_cast<int>(at_8000.size()));
  at_8000.resize(at_8000.size() + static_cast<std::size_t>(silence_s) * 8000, 0.0f);

  dsk::resampler up(8000, rate);
  std::vector<float> out(at_8000.size() * static_cast<std::size_t>(rate) / 8000 + 4096);
  std::size_t used = 0;
  std::size_t made = 0;
  while (used < at_8000.size() && made < out.size()) {
    const auto r = up.execute(at_8000.data() + used, at_8000.size() - used, out.data() + made,
                              out.size() - made);
    used += r.consumed;
    made += r.produced;
    if (r.consumed == 0 && r.produced == 0) break;
  }
  return {reinterpret_cast<const char*>(out.data()), made * sizeof(float)};
}

// A HOME whose .asoundrc defines the test's capture and playback devices,
// and a working directory for the terminal with its files.
struct sound_station {
  temp_dir home{"tolaven-alsa-home"};
  tolaven_test::temp_workdir work{"tolaven-alsa-work"};

  // The file PCMs run at `card_rate`: the capture's infile holds 32-bit float
  // samples at that rate, the playback file 16-bit samples.
  sound_station(int card_rate, const std::string& infile) {
    const std::string rate = std::to_string(card_rate);
    home.write(".asoundrc",
               "pcm.tolaven_file_in {\n"
               "  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
               "  infile \"" +
                   infile +
                   "\"\n  format \"raw\"\n}\n"
                   "pcm.tolaven_test_capture {\n"
                   "  type plug\n"
                   "  slave { pcm \"tolaven_file_in\"; rate " +
                   rate +
                   "; format FLOAT_LE; channels 1 }\n}\n"
                   "pcm.tolaven_file_out {\n"
                   "  type file\n  slave.pcm \"null\"\n  file \"" +
                   home.file("out.raw") +
                   "\"\n"
                   "  format \"raw\"\n}\n"
                   "pcm.tolaven_test_playback {\n"
                   "  type plug\n"
                   "  slave { pcm \"tolaven_file_out\"; rate " +
                   rate + "; format S16_LE; channels 1 }\n}\n");
    tolaven_test::write_terminal_folder(work,
                                        "DSKLINE=soft\nDSKAIR=card\nCODE=V\nFREQ=1000\n"
                                        "CAPTURE_DEVICE=tolaven_test_capture\n"
                                        "PLAYBACK_DEVICE=tolaven_test_playback\n"
                                        "CARD_RATE=" +
                                            rate + "\n");
  }

  std::string with_home(const std::string& program) const {
    return "HOME=" + home.path().string() + " " + program;
  }
};

class SoundCard : public ::testing::TestWithParam<int> {};

TEST_P(SoundCard, WhatTheTerminalSendsIsHeardBackAndPlaysOutAtTheCardRate) {
  if (!have_alsa()) GTEST_SKIP() << "ALSA is not installed (no /usr/share/alsa/alsa.conf)";
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const int rate = GetParam();
  sound_station station(rate, "/dev/zero");

  {
    tmux_pane pane(station.work.path().string(), station.with_home(kBin + "tolaven"),
                   "card" + std::to_string(rate));
    ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
    pane.keys("F2");
    ASSERT_TRUE(pane.wait_for("PTT ON", 5)) << pane.screen();
    pane.keys("'hello card'");
    // Heard through the capture stream's path: its samples, resampled, with
    // the DSK's echo added.
    EXPECT_TRUE(pane.wait_for("hello card", 20)) << pane.screen();
    pane.keys("F2");
    ASSERT_TRUE(pane.wait_for("PTT ON", 30, false)) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
  }

  const std::string played = station.home.read("out.raw");
  // More than the seconds of the transmission, at the card's rate.
  ASSERT_GT(played.size(), static_cast<std::size_t>(rate) * 2 * 3);
  station.home.write("out.wav", wav_of(played, static_cast<std::uint32_t>(rate)));
  const std::string decoded =
      run_command(kBin + "tolaven-modem decode " + station.home.file("out.wav"));
  EXPECT_NE(decoded.find("hello card"), std::string::npos) << decoded;
}

TEST_P(SoundCard, ARecordingPlayedIntoTheCaptureIsShownInTheReceiveWindow) {
  if (!have_alsa()) GTEST_SKIP() << "ALSA is not installed (no /usr/share/alsa/alsa.conf)";
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const int rate = GetParam();
  temp_dir recording{"tolaven-alsa-rec"};
  const std::string samples = recording_at(recording, "played in at the card", rate, 20);
  // The transmission takes more than 3 s before the 20 s of silence.
  ASSERT_GT(samples.size(), static_cast<std::size_t>(rate) * sizeof(float) * 23);
  recording.write("in.raw", samples);
  sound_station station(rate, recording.file("in.raw"));

  tmux_pane pane(station.work.path().string(), station.with_home(kBin + "tolaven"),
                 "cardin" + std::to_string(rate));
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  EXPECT_TRUE(pane.wait_for("played in at the card", 20)) << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("EXIT=0", 10)) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(CardRates, SoundCard, ::testing::Values(44100, 48000));

TEST(SoundCardDevices, AreListedWithTheirRatesAndNamedWhenOneIsNotFound) {
  if (!have_alsa()) GTEST_SKIP() << "ALSA is not installed (no /usr/share/alsa/alsa.conf)";
  sound_station station(48000, "/dev/zero");

  const std::string list = run_command(station.with_home(kBin + "tolaven-dsk --list-devices"));
  const auto capture = list.find("Capture devices");
  const auto playback = list.find("Playback devices");
  ASSERT_NE(capture, std::string::npos) << list;
  ASSERT_NE(playback, std::string::npos) << list;
  const auto in = list.find("\"tolaven_test_capture\"", capture);
  ASSERT_LT(in, playback) << list;
  const std::string line = list.substr(in, list.find('\n', in) - in);
  EXPECT_NE(line.find(" 44100 "), std::string::npos) << line;
  EXPECT_NE(line.find(" 48000"), std::string::npos) << line;
  EXPECT_NE(list.find("\"tolaven_test_playback\"", playback), std::string::npos) << list;

  station.work.write("TOLAVEN.INI", "DSKLINE=soft\nDSKAIR=card\nCAPTURE_DEVICE=no_such_card\n");
  const std::string out =
      run_command(station.with_home(kBin + "tolaven </dev/null 2>&1; echo EXIT=$?"));
  EXPECT_NE(out.find("no sound capture device matches \"no_such_card\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"tolaven_test_capture\""), std::string::npos) << out;
  EXPECT_NE(out.find("EXIT=1"), std::string::npos) << out;
}

// A capture infile that is a pipe the test keeps open: a quarter of a second
// of silence at 48000 samples/s, then nothing, as from a card that stopped
// delivering.
class stalling_capture {
 public:
  stalling_capture() : fifo_(dir_.file("in.fifo")) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
    // Read and write, so that neither this open nor the PCM's waits.
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    const std::string silence(48000 / 4 * sizeof(float), '\0');
    if (writer_ >= 0 &&
        ::write(writer_, silence.data(), silence.size()) != static_cast<ssize_t>(silence.size())) {
      ::close(writer_);
      writer_ = -1;
    }
  }
  ~stalling_capture() {
    if (writer_ >= 0) ::close(writer_);
  }
  stalling_capture(const stalling_capture&) = delete;
  stalling_capture& operator=(const stalling_capture&) = delete;

  bool ready() const { return writer_ >= 0; }
  const std::string& path() const { return fifo_; }

 private:
  temp_dir dir_{"tolaven-alsa-rec"};
  std::string fifo_;
  int writer_ = -1;
};

TEST(SoundCardDevices, ACaptureThatStopsEndsTheTerminalWithExitCodeOne) {
  if (!have_alsa()) GTEST_SKIP() << "ALSA is not installed (no /usr/share/alsa/alsa.conf)";
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  stalling_capture capture;
  ASSERT_TRUE(capture.ready());
  sound_station station(48000, capture.path());

  tmux_pane pane(station.work.path().string(), station.with_home(kBin + "tolaven"), "cardstop");
  ASSERT_TRUE(pane.wait_for("ECHO ON", 15)) << pane.screen();
  pane.keys("F2");
  EXPECT_TRUE(pane.wait_for("EXIT=1", 15)) << pane.screen();
  const std::string screen = pane.screen();
  EXPECT_NE(screen.find("sound capture on \"tolaven_test_capture\" stopped"), std::string::npos)
      << screen;
}

// The same for the software DSK as a program of its own, serving a terminal
// on a pseudo-terminal: it ends with the message and exit code 1 rather
// than hanging in the device it can no longer close.
TEST(SoundCardDevices, ACaptureThatStopsEndsTolavenDskWithExitCodeOne) {
  if (!have_alsa()) GTEST_SKIP() << "ALSA is not installed (no /usr/share/alsa/alsa.conf)";
  if (!tolaven_test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  stalling_capture capture;
  ASSERT_TRUE(capture.ready());
  sound_station station(48000, capture.path());
  // Bounded: a DSK that hangs is ended by timeout, with its exit code 124.
  std::FILE* dsk = ::popen(
      station.with_home("timeout -k 5 30 " + kBin + "tolaven-dsk --pty 2>&1; echo EXIT=$?").c_str(),
      "r");
  ASSERT_NE(dsk, nullptr);
  char line[512];
  ASSERT_NE(std::fgets(line, sizeof line, dsk), nullptr);
  const std::string first = line;
  const auto at = first.find("/dev/");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string pty = first.substr(at, first.find_first_of(" \n", at) - at);

  tolaven_test::temp_dir host{"tolaven-alsa-host"};
  tolaven_test::write_terminal_folder(host, "DSKLINE=" + pty + "\nCODE=V\n");
  tmux_pane pane(host.path().string(), kBin + "tolaven", "cardstopdsk");
  ASSERT_TRUE(pane.wait_for("ECHO ON", 20)) << pane.screen();
  pane.keys("F2");

  std::string rest;
  while (std::fgets(line, sizeof line, dsk) != nullptr) rest += line;
  ::pclose(dsk);
  EXPECT_NE(rest.find("sound capture on \"tolaven_test_capture\" stopped"), std::string::npos)
      << rest;
  EXPECT_NE(rest.find("EXIT=1"), std::string::npos) << rest;
}

}  // namespace
