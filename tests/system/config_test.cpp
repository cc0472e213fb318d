// The configuration reader: patterns, conversions, checks and their messages.
#include "core/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "coding/text_mode.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "system_test_support.h"
#include "ui/switches.h"

using namespace tolaven;
using tolaven_test::temp_workdir;

namespace {

// The reader leaves a setting alone when no line for it matches, so each read has to start from
// known values; otherwise a result of an earlier read would pass for one of the next.
void reset_settings() {
  base = 0x3F8;
  vlcode = -1;
  echo = 0;
  freq = txfreq = tonefreq = 1000.0;
  rtsinvert = dtrinvert = 0;
  usecolour = -1;
  fgcol = 14;
  bgcol = 1;
  loadbaud = 57600;
  std::strcpy(cwidmsg.data(), "NO ID SET");
}

// The settings are globals, so they outlive the temporary folder and the caller can check them
// after the return. The file has to be in place before readconfig runs, because a missing one ends
// the program.
void read_config(const std::string& text) {
  temp_workdir dir;
  dir.write("TOLAVEN.INI", text);
  reset_settings();
  readconfig();
}

// Runs the reader in a child whose standard output goes to standard error,
// where the death test can see the message.
void read_config_to_stderr(const std::string& text) {
  // Text still buffered at this point would otherwise come out on standard error after the switch
  // and break the patterns anchored with ^.
  std::fflush(stdout);
  ::dup2(2, 1);
  read_config(text);
}

}  // namespace

TEST(Config, DefaultsWithoutLines) {
  read_config("");
  EXPECT_EQ(base, 0x3F8);
  EXPECT_EQ(vlcode, -1);
  EXPECT_EQ(echo, 0);
  EXPECT_STREQ(cwidmsg.data(), "NO ID SET");
  EXPECT_EQ(loadbaud, 57600);
  EXPECT_EQ(usecolour, -1);
  EXPECT_EQ(fgcol, 14);
  EXPECT_EQ(bgcol, 1);
}

// 0x3F8 is both port 1 and the value set before each read, so the cases that expect it show an
// ignored line: a space before or after the key, or a value that is no number. Of two PORT lines
// the last decides, and 2.7 counts as 2.
TEST(Config, PortLines) {
  struct {
    const char* text;
    int base;
  } cases[] = {
      {"port=2\n", 0x2F8},
      {"Port=2\n", 0x2F8},
      {" PORT=3\n", 0x3F8},
      {"PORT =3\n", 0x3F8},
      {"PORT=COM2\n", 0x3F8},
      {"PORT=2 my radio\n", 0x2F8},
      {"PORT=2.7\n", 0x2F8},
      {"PORT=4\n", 0x2E8},
      {"PORT=\t 3\n", 0x3E8},
      {"PORT=1\r\nPORT=3\r\n", 0x3E8},
      // The 40th character starts a piece of its own.
      {"; a comment line of sixty characters...PORT=3 and the rest\n", 0x3E8},
  };
  for (const auto& c : cases) {
    read_config(c.text);
    EXPECT_EQ(base, c.base) << c.text;
  }
}

TEST(Config, ValuesAndConversions) {
  read_config(
      "CODE=varicode\nECHO=0\nid=\"de xy1abc\"\nFREQ=1000.05\nloadbaud=2400\n"
      "TEXTCOL=15\nBACKCOL=7\nCOLOUR=0\nRTSINVERT=1\nDTRINVERT=1\n");
  EXPECT_EQ(vlcode, 0) << "stored inverted";
  EXPECT_EQ(echo, 1) << "stored inverted";
  EXPECT_STREQ(cwidmsg.data(), "DE XY1ABC");
  // The value passes through single precision: 1000.05f is about 1000.04999, so a comparison with
  // the double 1000.05 would fail.
  EXPECT_EQ(freq, static_cast<double>(1000.05f));
  EXPECT_EQ(txfreq, freq);
  EXPECT_EQ(tonefreq, freq);
  EXPECT_EQ(loadbaud, 2400);
  EXPECT_EQ(fgcol, 15);
  EXPECT_EQ(bgcol, 7);
  EXPECT_EQ(usecolour, 0);
  EXPECT_EQ(rtsinvert, 1);
  EXPECT_EQ(dtrinvert, 1);

  read_config("CODE=Ascii\nECHO=1\nECHO=0\nECHO=1\nFREQ=1.5E3\nLOADBAUD=57600\n");
  EXPECT_EQ(vlcode, -1);
  EXPECT_EQ(echo, 0) << "the last ECHO line decides";
  EXPECT_EQ(freq, 1500.0);
  EXPECT_EQ(loadbaud, 57600);

  read_config("FREQ=-5\n");
  EXPECT_EQ(freq, -5.0);
  // Neither text is taken as a number, so the 1000.0 from the reset stays.
  read_config("FREQ=INF\nFREQ=abc\n");
  EXPECT_EQ(freq, 1000.0);
}

TEST(Config, IdTexts) {
  read_config("ID=\"\"\n");
  EXPECT_STREQ(cwidmsg.data(), "");
  read_config("ID=\"open ended\n");
  // Without a closing quote the text runs to the end of the piece, line feed included and letters
  // raised to upper case.
  EXPECT_STREQ(cwidmsg.data(), "OPEN ENDED\n");
  read_config("ID=no quote\n");
  EXPECT_STREQ(cwidmsg.data(), "NO ID SET");
  // 50 characters: the first 35 of the text; the rest is a piece of its own.
  read_config("ID=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij\"\n");
  // A piece holds 39 characters and ID=" takes 4 of them, which leaves 35: the 26 letters and the
  // digits 0 to 8.
  EXPECT_STREQ(cwidmsg.data(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
}

TEST(ConfigDeathTest, InvalidValuesEndTheProgramWithTheirMessage) {
  testing::FLAGS_gtest_death_test_style = "fast";
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"PORT=5\n", "^Port number must be between 1 and 4\n$"},
      {"PORT=0\n", "^Port number must be between 1 and 4\n$"},
      {"PORT=-1\n", "^Port number must be between 1 and 4\n$"},
      {"PORT=0X2F8\n", "^Port number must be between 1 and 4\n$"},
      {"CODE=X\n", "^X is not a valid setting for CODE\n$"},
      {"CODE= V\n", "^  is not a valid setting for CODE\n$"},
      {"CODE=\n", "^\n is not a valid setting for CODE\n$"},
      {"RTSINVERT=2\n", "^RTSINVERT must be 0 or 1\n$"},
      {"DTRINVERT=-1\n", "^DTRINVERT must be 0 or 1\n$"},
      {"ECHO=2\n", "^ECHO must be 0 or 1\n$"},
      {"COLOUR=3\n", "^COLOUR must be 0 or 1\n$"},
      {"LOADBAUD=2399\n", "^LOADBAUD must be between 2400 and 57600 baud inclusive.\n$"},
      {"LOADBAUD=57601\n", "^LOADBAUD must be between 2400 and 57600 baud inclusive.\n$"},
      {"LOADBAUD=70000\n", "^LOADBAUD must be between 2400 and 57600 baud inclusive.\n$"},
      {"TEXTCOL=16\n", "^TEXTCOL must be between 0 and 15 inclusive.\n$"},
      {"BACKCOL=8\n", "^BACKCOL must be between 0 and 7 inclusive.\n$"},
      {"BACKCOL=-1\n", "^BACKCOL must be between 0 and 7 inclusive.\n$"},
  };
  // Each read runs in a child process, so its exit leaves this one running. The patterns span the
  // whole output, so an extra message would fail too. In 16 bits 70000 would wrap to 4464, which
  // is in range; its case shows that the limit is applied to the full value.
  for (const auto& c : cases) {
    EXPECT_EXIT(read_config_to_stderr(c.text), testing::ExitedWithCode(1), c.message) << c.text;
  }
}

TEST(ConfigDeathTest, MissingFileAndStopAtTheFirstBadValue) {
  testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        temp_workdir dir;
        readconfig();
      },
      testing::ExitedWithCode(1), "^Can't open configuration file TOLAVEN.INI$");
  // The file stops being read at the bad value: the later bad line is not seen.
  EXPECT_EXIT(read_config_to_stderr("TEXTCOL=99\nPORT=9\n"), testing::ExitedWithCode(1),
              "^TEXTCOL must be");
  // A 0x1A byte ends the file: the bad line after it is never read.
  read_config("PORT=2\n\x1APORT=9\n");
  // This read runs in the test process itself, where PORT=9 would have ended the program, so
  // getting here already shows that the second line was not read.
  EXPECT_EQ(base, 0x2F8);
}
