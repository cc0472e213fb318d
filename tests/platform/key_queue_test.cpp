// The keyboard behind kbhit and getch: scripted keys, and keys read from
// stdin (here a pipe) through the decoder, with the lone-ESC timer and the
// end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console/conio.h"
#include "platform/event_loop.h"
#include "platform/keyboard.h"

namespace {

TEST(KeyQueue, ScriptedKeysComeBackInOrder) {
  keyboard_use_script(true);
  keyboard_clear();
  EXPECT_EQ(keyboard_fd(), -1);
  EXPECT_EQ(kbhit(), 0);
  for (int code : {int{'a'}, 0, 0x3B, 27, 0x1FF}) keyboard_inject(code);
  std::vector<int> got;
  while (kbhit() != 0) got.push_back(getch());
  EXPECT_EQ(got, (std::vector<int>{'a', 0, 0x3B, 27, 0xFF}));
  keyboard_inject('z');
  keyboard_clear();
  EXPECT_EQ(kbhit(), 0);
}

// Puts a pipe on descriptor 0 for one test and the old stdin back after.
class KeyQueueStdin : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    saved_stdin_ = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin_, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    writer_ = fds[1];
    keyboard_use_script(false);
    keyboard_clear();
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
    keyboard_clear();
    keyboard_use_script(true);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    close(writer_);
    writer_ = -1;
  }

  int saved_stdin_ = -1;
  int writer_ = -1;
};

TEST_F(KeyQueueStdin, DecodesTypedKeysAndResolvesALoneEscape) {
  EXPECT_EQ(keyboard_fd(), STDIN_FILENO);
  send("\x1b[Aq\r");
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 0x48);
  EXPECT_EQ(getch(), 'q');
  EXPECT_EQ(getch(), 13);
  EXPECT_EQ(kbhit(), 0);

  // A lone ESC with the writer still open: getch must come back with 27 once
  // the timer runs out, not wait for more input.
  send("\x1b");
  EXPECT_EQ(kbhit(), 0);
  EXPECT_GE(keyboard_wait_ms(), 0);
  EXPECT_EQ(getch(), 27);
  EXPECT_EQ(keyboard_wait_ms(), -1);
}

// The idle wait alone, with no kbhit: a key ends it and is queued by it, and
// a lone ESC is resolved when the wait's own timer runs out.
TEST_F(KeyQueueStdin, TheIdleWaitQueuesKeysAndRunsTheEscapeTimer) {
  send("q");
  event_loop_wait();
  ASSERT_TRUE(keyboard_key_waiting());
  EXPECT_EQ(keyboard_take(), 'q');

  send("\x1b");
  int waits = 0;
  while (!keyboard_key_waiting() && waits < 10) {
    event_loop_wait();
    ++waits;
  }
  ASSERT_TRUE(keyboard_key_waiting());
  EXPECT_EQ(keyboard_take(), 27);
  EXPECT_LE(waits, 2);  // the key's wake, then the timer's
}

TEST_F(KeyQueueStdin, EndOfInputReadsAsEscapeForEver) {
  send("x\x1b[");
  close_writer();
  EXPECT_EQ(getch(), 'x');
  // The cut-off sequence resolves as its keys, then every read is ESC.
  EXPECT_EQ(getch(), 27);
  EXPECT_EQ(getch(), '[');
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(getch(), 27);
  }
  EXPECT_EQ(keyboard_fd(), -1);
}

TEST(KeyQueue, EndlessInputDoesNotHoldKbhit) {
  const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  const int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(zero, STDIN_FILENO), STDIN_FILENO);
  close(zero);
  keyboard_use_script(false);
  keyboard_clear();
  const int hit = kbhit();  // must come back although the input never ends
  const int first = getch();
  const int second = getch();
  dup2(saved, STDIN_FILENO);
  close(saved);
  keyboard_clear();
  keyboard_use_script(true);
  EXPECT_NE(hit, 0);
  // Each NUL byte is Ctrl-@, an extended key.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 3);
}

TEST(KeyQueue, ClosedStdinReadsAsEscape) {
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  close(STDIN_FILENO);
  keyboard_use_script(false);
  keyboard_clear();
  const int first = getch();
  const int hit = kbhit();
  dup2(saved, STDIN_FILENO);
  close(saved);
  keyboard_clear();
  keyboard_use_script(true);
  EXPECT_EQ(first, 27);
  EXPECT_NE(hit, 0);
}

}  // namespace
