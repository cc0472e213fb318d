// Number settings: one reader for every room, with the range, wholeness and
// message of each setting.
#include "platform/process/setting_number.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/process/settings.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SettingNumber, ParsesWithinRangeAndWholeness) {
  struct row {
    const char* text;
    // Low and high bounds, both allowed, then an optional flag for whole numbers only.
    setting_range range;
    bool ok;
    double value;
  };
  // "1e1" would be 10, inside 1 to 40, yet a whole-number range refuses the exponent form, while
  // "+12" passes.
  const row rows[] = {
      {"5", {-30, 40}, true, 5.0},        {"-7.5", {-30, 40}, true, -7.5},
      {"40", {-30, 40}, true, 40.0},      {"40.01", {-30, 40}, false, 0},
      {"loud", {-30, 40}, false, 0},      {"", {-30, 40}, false, 0},
      {"5dB", {-30, 40}, false, 0},       {"nan", {-30, 40}, false, 0},
      {"inf", {-1e9, 1e300}, false, 0},   {"12", {1, 40, true}, true, 12.0},
      {"+12", {1, 40, true}, true, 12.0}, {"12.5", {1, 40, true}, false, 0},
      {"1e1", {1, 40, true}, false, 0},   {"0", {1, 40, true}, false, 0},
      {"-1", {0, 86400, true}, false, 0}, {"99999999999999999999999", {0, 86400, true}, false, 0},
  };
  for (const row& r : rows) {
    const auto v = setting_number_parse(r.text, r.range);
    EXPECT_EQ(v.has_value(), r.ok) << r.text;
    // EXPECT_EQ does not stop the test, so an empty result must be kept from the dereference.
    if (r.ok && v) {
      EXPECT_EQ(*v, r.value) << r.text;
    }
  }
}

TEST(SettingNumber, ReadsTheSettingOrSaysWhatItTakes) {
  const tolaven_test::temp_workdir dir("tolaven-setting-number");
  if (std::FILE* fp = std::fopen("TOLAVEN.INI", "wb")) {
    std::fputs("BAND_SNR=12.5\nBAND_STATIONS=0\nCARD_RATE=8000.5\nBAND_SEED=18446744073\n", fp);
    std::fclose(fp);
  }
  // Settings are read once and kept, so values from an earlier test would otherwise hide this
  // file.
  platform_settings_reset();
  EXPECT_EQ(number_setting("BAND_SNR", 0.0, {-30, 40}), 12.5);
  EXPECT_EQ(number_setting("TXTIMEOUT", 600.0, {0, 86400, true}), 600.0);  // absent
  // 18446744073 is above 4294967295, so a result cut to 32 bits would fail here.
  EXPECT_EQ(whole_setting("BAND_SEED", 1, {0, 9.2e18}), 18446744073);
  try {
    // A present but bad value throws instead of falling back to the default 4.
    number_setting("BAND_STATIONS", 4, {1, 40, true});
    ADD_FAILURE() << "BAND_STATIONS=0 taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BAND_STATIONS=0: a whole number from 1 to 40");
  }
  try {
    // 8000.5 lies within the range and fails on wholeness alone; the fourth field replaces the
    // generated "a whole number from" text.
    number_setting("CARD_RATE", 0, {8000, 192000, true, "the card's rate in samples/s"});
    ADD_FAILURE() << "CARD_RATE=8000.5 taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CARD_RATE=8000.5: the card's rate in samples/s");
  }
  platform_settings_reset();
}

}  // namespace
