// The operator's switches: file send with its prompt, the tone, echo.
#include <gtest/gtest.h>

#include <string>

#include "line_fixture.h"
#include "modem/protocol.h"
#include "platform/console/access.h"
#include "platform/console/conio.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "system_test_support.h"
#include "ui/file_send.h"
#include "ui/switches.h"

using namespace tolaven;
using namespace tolaven_test;

namespace {

void type(const std::string& keys) {
  for (char c : keys) keyboard_inject(static_cast<unsigned char>(c));
}

class OperatorTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    keyboard_use_script(true);
    file_send = 0;
    snd_fp = nullptr;
  }
  void TearDown() override {
    if (file_send) do_file_send();
    keyboard_use_script(false);
    LineTest::TearDown();
  }
  temp_workdir dir;
};

}  // namespace

TEST_F(OperatorTest, FileSendPromptAndOpen) {
  dir.write("msg.txt", "hello");
  // A row of transmitted text under the prompt.
  gotoxy(1, 21);
  cputs(std::string(80, 'x').c_str());

  // Backspace, Left twice, and Up (ignored) while typing "msg.txt".
  for (int code : std::initializer_list<int>{'m', 's', 's', 8, 'g', '.', 't', 'z', 'z', 0, 0x4B, 0,
                                             0x4B, 'x', 't', 0, 0x48, 13}) {
    keyboard_inject(code);
  }
  do_file_send();
  EXPECT_NE(file_send, 0);
  ASSERT_NE(snd_fp, nullptr);
  EXPECT_EQ(std::fgetc(snd_fp), 'h');
  EXPECT_EQ(screen_cells(30, 25, 9), "FILE SEND");
  EXPECT_EQ(screen_cells(1, 21, 60), std::string(60, ' '));
  EXPECT_EQ(screen_cells(61, 21, 20), std::string(20, 'x')) << "only columns 1 to 60 are blanked";

  // F6 again closes at once; the next one starts the named file afresh.
  do_file_send();
  EXPECT_EQ(file_send, 0);
  EXPECT_EQ(screen_cells(30, 25, 9), std::string(9, ' '));
  type("msg.txt\r");
  do_file_send();
  ASSERT_NE(snd_fp, nullptr);
  EXPECT_EQ(std::fgetc(snd_fp), 'h');
}

TEST_F(OperatorTest, EmptyOrMissingNameLeavesFileSendOff) {
  type("\r");
  do_file_send();
  EXPECT_EQ(file_send, 0);
  EXPECT_EQ(screen_cells(1, 21, 60), std::string(60, ' '));
  EXPECT_EQ(screen_cells(30, 25, 9), std::string(9, ' '));

  type(
      "\b\x1B"
      "nothing\r");  // BS on an empty prompt does nothing; ESC is a character
  do_file_send();
  EXPECT_EQ(file_send, 0);
}

TEST_F(OperatorTest, PromptLimitsAndLeftovers) {
  // 50 characters: the end of the name stays in columns 61-65 afterwards.
  const std::string name(45, 'a');
  type(name + "bcdef\r");
  do_file_send();
  EXPECT_EQ(screen_cells(61, 21, 5), "bcdef");

  // A 60th character is neither stored nor written.
  dir.write(std::string(59, 'n'), "x");
  type(std::string(59, 'n') + "Z\r");
  do_file_send();
  EXPECT_NE(file_send, 0) << "the 59-character name opened";
  // After the name the prompt's 60 columns are blanked; the name's end stays.
  EXPECT_EQ(screen_cells(61, 21, 14), std::string(14, 'n'));
  EXPECT_EQ(screen_cells(75, 21, 1), " ") << "the 60th character was not written";
}

TEST_F(OperatorTest, ToneAndEcho) {
  tonefreq = 1234.9;
  soundon = 0;
  togglesound();
  EXPECT_EQ(speaker_frequency(), 1234u);
  togglesound();
  EXPECT_EQ(speaker_frequency(), 0u);

  echo = 0;
  toggle_echo();
  EXPECT_EQ(screen_cells(65, 23, 7), "ECHO ON");
  toggle_echo();
  EXPECT_EQ(screen_cells(65, 23, 7), "       ");
  EXPECT_EQ(sent(), (bytes{0x45, 0xFF, 0x45, 0x00}));
}
