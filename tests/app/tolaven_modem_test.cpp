// tolaven-modem as a user runs it: encode a text, decode it back through the
// terminal's own receive path, and the exit codes and messages of bad use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dsk/audio/wav.h"
#include "dsk/dsp/signal_format.h"
#include "tests/support/modem_test_support.h"
#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program. run() hands it to posix_spawn so that the child
// gets the test's environment.
extern char** environ;

namespace {

const std::string kProgram = std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven-modem";

struct outcome {
  // Stays -1 when the program could not be started or was ended by a signal, so it never equals an
  // expected exit code.
  int code = -1;
  std::string out;
  std::string err;
};

// Each test works in a folder of its own. run() starts the program, waits for its end and returns
// what it wrote; the next run() in the same test overwrites the two output files, but outcomes
// already returned are copies.
class TolavenModem : public testing::Test {
 protected:
  void SetUp() override {
    // A program that isn't built fails here by name, not as a row of -1 exit codes.
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
    dir_ = std::make_unique<tolaven_test::temp_dir>("tolaven-modem");
  }
  // This also runs after a SetUp that failed, when dir_ is still empty; reset does nothing then.
  void TearDown() override { dir_.reset(); }

  std::string path(const std::string& name) const { return dir_->file(name); }

  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    // An empty or missing file gives an empty string.
    s << in.rdbuf();
    return s.str();
  }

  // Runs the program with `args`, its output into files of the folder.
  outcome run(const std::vector<std::string>& args) const {
    std::vector<char*> argv;
    std::string program = kProgram;
    argv.push_back(program.data());
    // argv takes pointers to writable characters, so the arguments are copied. Neither program nor
    // copy may change once argv points into them.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // With files instead of pipes nobody has to drain the output, so a program that writes a lot
    // can't block while waitpid waits for it.
    const std::string out = path("stdout"), err = path("stderr");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // O_TRUNC removes what an earlier run in the same test left behind.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    outcome o;
    // posix_spawn returns the error number itself, so 0 is success.
    if (posix_spawn(&pid, kProgram.c_str(), &files, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }

  std::unique_ptr<tolaven_test::temp_dir> dir_;
};

TEST_F(TolavenModem, EncodedTextDecodesBackThroughTheTerminal) {
  const std::string text = "CQ CQ de Q3PUF Q3PUF\r\nname Odd, qth Brannstad. 73 k\r\n";
  // Binary mode keeps the CR LF pairs as they stand in text.
  std::ofstream(path("in.txt"), std::ios::binary) << text;
  struct way {
    const char* code;
    const char* sent_on;
    const char* heard_on;  // the terminal's correction pulls in the difference
    const char* snr;
  };
  // The second way is decoded 2.5 Hz off its carrier at an SNR of 0, the third 1 Hz off in the
  // other direction.
  for (const way& w : {way{"varicode", "1500", "1500", "30"},
                       way{"varicode", "1502.5", "1500", "0"}, way{"ascii", "800", "801", "10"}}) {
    SCOPED_TRACE(std::string(w.code) + " " + w.sent_on + " " + w.heard_on);
    const outcome e = run({"encode", "--code", w.code, "--freq", w.sent_on, "--snr", w.snr,
                           path("in.txt"), path("out.wav")});
    ASSERT_EQ(e.code, 0) << e.err;
    const outcome d = run({"decode", "--code", w.code, "--freq", w.heard_on, path("out.wav")});
    ASSERT_EQ(d.code, 0) << d.err;
    // A search and not a comparison, so characters printed before or after the text don't matter.
    EXPECT_NE(d.out.find(text), std::string::npos) << d.out;
  }
}

TEST_F(TolavenModem, BadUseAndBadFilesHaveTheirExitCodesAndMessages) {
  std::ofstream(path("in.txt")) << "hello\n";
  struct bad {
    std::vector<std::string> args;
    int code;
    std::string message;  // a part of standard error
  };
  // 2 is for a wrong command line, 1 for a file that can't be read or written. x.wav is never
  // made, so its rows also show that the options are judged before the file is opened. in.txt
  // exists but is no recording.
  const std::vector<bad> cases = {
      {{}, 2, "no command"},
      {{"transmit", path("in.txt")}, 2, "unknown command transmit"},
      {{"decode"}, 2, "decode needs IN.wav"},
      {{"encode", path("in.txt")}, 2, "encode needs IN.txt and OUT.wav"},
      {{"decode", "--freq", "abc", path("x.wav")}, 2, "--freq"},
      {{"decode", "--freq", "5000", path("x.wav")}, 2, "--freq"},
      {{"decode", "--code", "morse", path("x.wav")}, 2, "--code"},
      {{"decode", "--snr", "3", path("x.wav")}, 2, "--snr is for encode"},
      {{"decode", "--fast", path("x.wav")}, 2, "unknown option --fast"},
      {{"browse", "--freq", "1000", path("x.wav")}, 2, "browse takes no --freq or --code"},
      {{"browse", "--code", "ascii", path("x.wav")}, 2, "browse takes no --freq or --code"},
      {{"waterfall", "--freq", "1000", path("x.wav"), path("x.png")},
       2,
       "waterfall takes no --freq or --code"},
      {{"decode", path("missing.wav")}, 1, path("missing.wav")},
      {{"decode", path("in.txt")}, 1, path("in.txt")},
      {{"encode", path("missing.txt"), path("out.wav")}, 1, path("missing.txt")},
      {{"encode", path("in.txt"), path("no/dir/out.wav")}, 1, path("no/dir/out.wav")},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.message);
    const outcome o = run(b.args);
    EXPECT_EQ(o.code, b.code);
    EXPECT_NE(o.err.find(b.message), std::string::npos) << o.err;
    // Errors leave standard output empty, so whoever pipes it on gets no message among the data.
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
  const outcome help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: tolaven-modem encode"), std::string::npos);
  // The blank after the verb makes sure that the whole word is matched.
  for (const char* verb : {"encode", "decode", "browse", "waterfall"})
    EXPECT_NE(help.out.find(std::string("tolaven-modem ") + verb + " "), std::string::npos)
        << verb << " is not in --help:\n"
        << help.out;
}

TEST_F(TolavenModem, OneBadSampleInAFloatRecordingCostsNoText) {
  const std::string text =
      "CQ CQ de Q3PUF Q3PUF\r\nname Odd, qth Brannstad near the river, rig homebrew, "
      "ant dipole at 12 m. Wx cold and clear, 73 es tnx fer the QSO, hpe cuagn k\r\n";
  constexpr std::uint16_t kWord1000Hz = 5243;
  // A second of silence goes before the signal and another after it.
  std::vector<float> audio(dsk::kSampleRate, 0.0f);
  const auto sent = modem_test::varicode_audio(text, kWord1000Hz);
  audio.insert(audio.end(), sent.begin(), sent.end());
  audio.resize(audio.size() + dsk::kSampleRate, 0.0f);
  // With more than 20 s in all and 1 s of silence at each end, the sample at 10 s is sure to lie
  // inside the transmission.
  ASSERT_GT(audio.size(), 20u * dsk::kSampleRate);
  // One NaN or infinity that gets into a filter with feedback can stay in its state for good and
  // spoil all that follows. 1e10 is finite, so a test for finite values alone would let it
  // through.
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY, 1e10f}) {
    SCOPED_TRACE(bad);
    std::vector<float> recording = audio;
    recording[10 * dsk::kSampleRate] = bad;
    SF_INFO info{};
    info.samplerate = dsk::kSampleRate;
    info.channels = 1;
    // Integer samples can't hold NaN or infinity, so the file is written as float.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path("bad.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // With one channel a frame is one sample, so the two counts are equal.
    ASSERT_EQ(sf_writef_float(f, recording.data(), static_cast<sf_count_t>(recording.size())),
              static_cast<sf_count_t>(recording.size()));
    // The file has to be closed before the program reads it.
    sf_close(f);
    const outcome d = run({"decode", path("bad.wav")});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_NE(d.out.find(text), std::string::npos) << d.out;
  }
}

}  // namespace

namespace {

// Two recordings mixed into one: browse finds both stations, each with its
// measured carrier and its text, by frequency.
TEST_F(TolavenModem, BrowseFindsEveryStationOfARecording) {
  struct station {
    const char* freq;
    const char* text;
  };
  // The higher station is mixed in first, so the order of the output can't come from the order
  // here.
  const station stations[] = {{"1460.4", "hello from the second station"},
                              {"700", "cq cq de qx1abc qx1abc pse k"}};
  std::vector<float> mixed;
  for (const station& s : stations) {
    std::ofstream(path("in.txt"), std::ios::binary) << s.text;
    ASSERT_EQ(run({"encode", "--freq", s.freq, path("in.txt"), path("one.wav")}).code, 0);
    dsk::wav_source in(path("one.wav"));
    float period[dsk::kSamplesPerSymbol];
    // Each recording is added from sample 0 on, one symbol period at a time, until a read is no
    // longer ok.
    for (std::size_t at = 0; in.read(period, dsk::kSamplesPerSymbol) == dsk::audio_status::ok;
         at += dsk::kSamplesPerSymbol) {
      // Grows only when needed, so mixed ends up as long as the longer recording and a shorter one
      // cuts nothing off.
      if (mixed.size() < at + dsk::kSamplesPerSymbol) mixed.resize(at + dsk::kSamplesPerSymbol);
      // Halving keeps the sum of two recordings that each stay within 1 from going past 1.
      for (int i = 0; i < dsk::kSamplesPerSymbol; ++i)
        mixed[at + static_cast<std::size_t>(i)] += period[i] / 2;
    }
  }
  {
    // The block destroys the sink before browse opens the file.
    dsk::wav_sink out(path("band.wav"));
    ASSERT_EQ(out.write(mixed.data(), static_cast<int>(mixed.size())), dsk::audio_status::ok);
  }
  const outcome b = run({"browse", path("band.wav")});
  ASSERT_EQ(b.code, 0) << b.err;
  std::istringstream lines(b.out);
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(lines, first)) << b.out;
  ASSERT_TRUE(std::getline(lines, second)) << b.out;
  // A third line would be a station that isn't there.
  EXPECT_FALSE(std::getline(lines, extra)) << b.out;
  // stod stops at the first character that isn't part of the number, so each line has to start
  // with its carrier.
  EXPECT_NEAR(std::stod(first), 700.0, 0.3) << first;
  EXPECT_NE(first.find("cq cq de qx1abc qx1abc pse k"), std::string::npos) << first;
  EXPECT_NEAR(std::stod(second), 1460.4, 0.3) << second;
  EXPECT_NE(second.find("hello from the second station"), std::string::npos) << second;
  EXPECT_EQ(run({"browse"}).code, 2);

  // The same recording as a picture: 200 to 2800 Hz across at 3.9 Hz a
  // pixel, the scale and the signals' labels (68 pixels) above and a row
  // every 0.256 s below it (a second more brings out the receivers' last
  // symbols).
  const outcome w = run({"waterfall", path("band.wav"), path("band.png")});
  ASSERT_EQ(w.code, 0) << w.err;
  const std::string png = slurp(path("band.png"));
  // The last byte read below is at 23, the end of the height.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // In a PNG the 8 byte signature is followed by the header chunk's length and type, 4 bytes each,
  // so the width stands at 16 and the height at 20, high byte first. Without the casts a byte
  // above 0x7F could turn negative and spoil the sum.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // 2600 / 3.90625 is 665.6, so widths from 664 to 667 pass.
  EXPECT_NEAR(be32(16), 2600.0 / 3.90625, 2.0);
  const double seconds = static_cast<double>(mixed.size()) / dsk::kSampleRate;
  // A recording of 10 s, for instance, would give 68 + 11 / 0.256, about 111 rows.
  EXPECT_NEAR(be32(20), 68.0 + (seconds + 1.0) / 0.256, 2.0);
  EXPECT_EQ(run({"waterfall", path("band.wav"), path("no/such/dir/x.png")}).code, 1);
  EXPECT_EQ(run({"waterfall", path("band.wav")}).code, 2);
}

}  // namespace

namespace {

// The lead byte gives the length and the bytes after it must have the form 10xxxxxx. U+263A is E2
// 98 BA: E2 asks for three bytes, and 98 and BA both fit. An empty string is valid.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      // C0 and C1 match the bit pattern but could only spell ASCII in two bytes, so they fall
      // through to the refusal.
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      // Lead bytes above F4 would go past U+10FFFF.
      len = 4;
    } else {
      return false;
    }
    // Has to come before the loop, which would otherwise read past the end of a character that is
    // cut off.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// A station that sends control codes: browse writes text that grep takes,
// each byte as the terminal's glyph, and says when the station was heard.
TEST_F(TolavenModem, BrowseWritesTextWithTheTimesEachSignalWasHeard) {
  // Six seconds without a station come first, so a time counted from the station's start instead
  // of the recording's would be wrong.
  std::vector<float> audio(static_cast<std::size_t>(6 * dsk::kSampleRate), 0.0f);
  // The blanks after \x01 and \x07 also end the escapes; a hex digit right behind one would become
  // part of it.
  std::ofstream(path("in.txt"), std::ios::binary) << "smile \x01 bell \x07 tab\there end";
  ASSERT_EQ(run({"encode", "--freq", "1200", path("in.txt"), path("one.wav")}).code, 0);
  {
    dsk::wav_source in(path("one.wav"));
    std::vector<float> sent(static_cast<std::size_t>(in.length()));
    ASSERT_EQ(in.read(sent.data(), static_cast<int>(sent.size())), dsk::audio_status::ok);
    audio.insert(audio.end(), sent.begin(), sent.end());  // from 6 s on
    audio.resize(audio.size() + 4 * dsk::kSampleRate, 0.0f);
    // A fixed seed repeats the same noise on every run. It covers the silent parts too, where
    // browse must not report a station.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (float& v : audio) v += noise(random);
    dsk::wav_sink out(path("late.wav"));
    ASSERT_EQ(out.write(audio.data(), static_cast<int>(audio.size())), dsk::audio_status::ok);
  }
  const outcome b = run({"browse", path("late.wav")});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_TRUE(valid_utf8(b.out)) << b.out;
  // The cast keeps the bytes of the glyphs, all 0x80 or more, from counting as negative and so as
  // control codes.
  for (const char c : b.out) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
  }
  EXPECT_NE(b.out.find("smile \u263A bell \u2022 tab\u25CBhere end"), std::string::npos) << b.out;
  // Heard from its preamble (the encoded file leads with a second of
  // silence) to the end of its carrier (and a second of silence); nothing
  // else, not the step from the noise to the silence after the recording.
  const double keyed_s = 7.0;
  // The 5 s are the 4 s added at the end and the encoder's last second of silence.
  const double unkeyed_s = static_cast<double>(audio.size()) / dsk::kSampleRate - 5.0;
  unsigned first_m = 0, last_m = 0;
  double first_s = 0.0, last_s = 0.0;
  // The starred fields are read but not counted, so 4 means that both times were found. A line
  // with 0:08.2-0:14.5 gives 0, 8.2, 0 and 14.5.
  ASSERT_EQ(std::sscanf(b.out.c_str(), "%*f Hz %*f dB %u:%lf-%u:%lf", &first_m, &first_s, &last_m,
                        &last_s),
            4)
      << b.out;
  // The start may lie from 7 to 9 s: not before the carrier, and at most 2 s late. The end may lie
  // up to 1.5 s after the carrier stops.
  EXPECT_NEAR(first_m * 60 + first_s, keyed_s + 1.0, 1.0) << b.out;
  EXPECT_NEAR(last_m * 60 + last_s, unkeyed_s + 0.75, 0.75) << b.out;
  // One line end means one station.
  EXPECT_EQ(std::count(b.out.begin(), b.out.end(), '\n'), 1) << b.out;
}

}  // namespace
