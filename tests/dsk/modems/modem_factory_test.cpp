// Which modem the platform settings give, and how a bad setting is told.
#include "dsk/modems/modem_factory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsk/audio/wav.h"
#include "dsk/modems/audio_modem.h"
#include "dsk/modems/symbol_channel.h"
#include "platform/process/settings.h"
#include "tests/support/modem_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs each case in a folder of its own holding its TOLAVEN.INI.
class ModemFactory : public testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<tolaven_test::temp_workdir>("tolaven-factory"); }
  void TearDown() override {
    dir_.reset();
    platform_settings_reset();
  }
  void settings(const std::string& ini) {
    std::ofstream("TOLAVEN.INI") << ini;
    platform_settings_reset();
  }
  // The message make_modem() fails with, or "" when it succeeds.
  static std::string failure() {
    try {
      make_result = dsk::make_modem();
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  static inline std::unique_ptr<dsk::modem> make_result;
  std::unique_ptr<tolaven_test::temp_workdir> dir_;
};

TEST_F(ModemFactory, GivesTheModemThatDskAirNames) {
  {
    dsk::wav_sink s("in.wav");
    std::vector<float> silence(800, 0.0f);
    s.write(silence.data(), 800);
  }
  struct wanted {
    const char* ini;
    bool audio;  // the audio modem, else the symbol channel
  };
  for (const wanted& w :
       {wanted{"", true}, wanted{"DSKAIR=band\nBAND_SNR=-10\nBAND_STATIONS=2\n", true},
        wanted{"DSKAIR=Symbols\n", false},
        wanted{"DSKAIR=wav\nWAVIN=in.wav\nWAVOUT=out.wav\n", true}}) {
    SCOPED_TRACE(w.ini);
    settings(w.ini);
    ASSERT_EQ(failure(), "");
    EXPECT_EQ(dynamic_cast<dsk::audio_modem*>(make_result.get()) != nullptr, w.audio);
    EXPECT_EQ(dynamic_cast<dsk::symbol_channel*>(make_result.get()) != nullptr, !w.audio);
    // The band and recordings are paced by the board, in real time.
    EXPECT_FALSE(make_result->paced());
    make_result.reset();
  }
  EXPECT_EQ(access("out.wav", F_OK), 0) << "WAVOUT is created at once";
}

TEST_F(ModemFactory, BadSettingsAreNamedInTheMessage) {
  struct bad {
    const char* ini;
    const char* message;  // a part of it
  };
  for (const bad& b :
       {bad{"DSKAIR=radio\n", "DSKAIR=radio"}, bad{"DSKAIR=wav\n", "WAVIN"},
        bad{"DSKAIR=wav\nWAVIN=gone.wav\n", "gone.wav"},
        bad{"WAVIN=gone.wav\n", "gone.wav"},  // WAVIN alone chooses the recording
        bad{"BAND_SNR=loud\n", "BAND_SNR=loud"}, bad{"BAND_STATIONS=0\n", "BAND_STATIONS=0"},
        bad{"BAND_STATIONS=2.5\n", "a whole number from 1 to 8"},
        bad{"BAND_SEED=x1\n", "BAND_SEED=x1"},
        bad{"WAVOUT=no/such/dir/out.wav\n", "no/such/dir/out.wav"},
        bad{"PTTLINE=/nonexistent/ptt\n", "/nonexistent/ptt"},
        bad{"DSKAIR=card\nCAPTURE_DEVICE=no-such-card-7f3\n", "sound"}}) {
    SCOPED_TRACE(b.ini);
    settings(b.ini);
    EXPECT_NE(failure().find(b.message), std::string::npos) << failure();
  }
}

}  // namespace
