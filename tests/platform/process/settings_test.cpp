// The platform settings read from TOLAVEN.INI: the last line of each known
// key, its case kept, and nothing else, however large the file.
#include "platform/process/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

void write_ini(const std::string& text) {
  if (std::FILE* fp = std::fopen("TOLAVEN.INI", "wb")) {
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
  }
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(PlatformSettings, LastLineOfEachKnownKeyWinsWithItsCaseKept) {
  const tolaven_test::temp_workdir dir("tolaven-settings");
  platform_settings_reset();
  EXPECT_FALSE(platform_setting("DSKLINE"));  // no file: no settings

  write_ini(
      "PORT=2\r\n"
      "DSKLINE=/dev/ttyS1\r\n"
      "DSKLINE=/dev/serial/by-id/Usb-Dsk=1\r\n"
      "dskline=lower case key\r\n"
      "TRACE=\r\n"
      "REMARK without equals sign\r\n"
      "WAVIN=" +
      std::string(5000, 'x') +
      "\r\n"
      "\x1a"
      "WAVOUT=after the end of file mark\r\n");
  // Read once: the file appeared after the first use.
  EXPECT_FALSE(platform_setting("DSKLINE"));
  platform_settings_reset();
  EXPECT_EQ(platform_setting("DSKLINE"), "/dev/serial/by-id/Usb-Dsk=1");
  EXPECT_EQ(platform_setting("TRACE"), "");
  EXPECT_FALSE(platform_setting("WAVIN")) << "a line longer than any setting is skipped";
  EXPECT_FALSE(platform_setting("WAVOUT"));
  // The terminal's own keys and unknown ones are no platform settings.
  EXPECT_THROW(platform_setting("PORT"), std::logic_error);
  EXPECT_THROW(platform_setting("dskline"), std::logic_error);
  platform_settings_reset();
}

TEST(PlatformSettingsDeathTest, AHugeFileCostsNoMemory) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // 24 MB of lines: unknown keys, one known key over and over, long lines.
  const tolaven_test::temp_workdir dir("tolaven-settings");
  std::string block;
  for (int i = 0; i < 1000; ++i) block += "A=1\nDSKAIR=symbols\n";
  block += "BAND_SEED=" + std::string(9000, '7') + "\n";
  std::string ini;
  for (int i = 0; i < 800; ++i) ini += block;
  write_ini(ini + "DSKAIR=band\n");
  EXPECT_EXIT(
      {
        platform_settings_reset();
        const long before = peak_rss_kb();
        const bool band = platform_setting("DSKAIR") == "band";
        const long grown_mb = (peak_rss_kb() - before) / 1024;
        std::fprintf(stderr, "grew %ld MB", grown_mb);
        std::_Exit(band && grown_mb < 16 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "grew");
}

}  // namespace
