// How often the renderer draws, on a pseudo-terminal: a change after a quiet
// spell at once, a screen that changes every millisecond at most 30 times a
// second, a write that leaves every cell as it was not at all, and a change
// that must wait for its frame within one frame interval, and a frame that
// changes cells on two rows sent in one write. The renderer runs
// in a forked child whose terminal is the pty; its clock is given to it, so
// nothing here depends on real time.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console/conio.h"
#include "platform/console/renderer.h"

namespace {

struct frame_counts {
  long after_quiet = -1;       // frames for one change after a quiet spell
  long after_same_text = -1;   // frames for a write that changes no cell
  long in_busy_second = -1;    // frames in a second with a change every ms
  long wait_ms = -1;           // how long the last change has to wait
  long after_wait = -1;        // frames once that wait is over
  long wait_after_frame = -1;  // what is left to wait then (-1: nothing)
  long frame_writes = -1;      // write calls for a frame changing two rows
};

// The write calls this process has made, from /proc/self/io; -1 if unknown.
long write_calls() {
  long calls = -1;
  if (std::FILE* io = std::fopen("/proc/self/io", "r")) {
    char name[32];
    long value = 0;
    while (std::fscanf(io, "%31s %ld", name, &value) == 2)
      if (std::string(name) == "syscw:") calls = value;
    std::fclose(io);
  }
  return calls;
}

// In the child: draws as the cases above say and writes the counts to `fd`.
[[noreturn]] void run_child(int fd) {
  textmode(kModeC80);
  renderer_start();  // as the event pump does for a text mode
  clrscr();
  frame_counts c;
  long t = 1000;  // the start's frame was drawn at 0
  auto frames = [] { return static_cast<long>(renderer_frames()); };

  long before = frames();
  gotoxy(1, 1);
  putch('A');
  renderer_update(t);
  c.after_quiet = frames() - before;

  before = frames();
  gotoxy(1, 1);
  putch('A');
  renderer_update(t += 100);
  c.after_same_text = frames() - before;

  before = frames();
  for (int ms = 0; ms < 1000; ++ms) {
    gotoxy(2, 2);
    putch('a' + ms % 26);
    renderer_update(++t);
  }
  c.in_busy_second = frames() - before;
  c.wait_ms = renderer_wait_ms(t);
  before = frames();
  renderer_update(t + c.wait_ms);
  c.after_wait = frames() - before;
  c.wait_after_frame = renderer_wait_ms(t + c.wait_ms);

  const long writes_before = write_calls();
  gotoxy(5, 3);
  putch('x');
  gotoxy(60, 20);
  putch('y');
  renderer_update(t += 1000);
  if (writes_before >= 0) c.frame_writes = write_calls() - writes_before;

  textmode(kModePlain);
  [[maybe_unused]] auto n = write(fd, &c, sizeof c);
  _exit(0);
}

TEST(RendererFrames, AtMostThirtyASecondAndOnlyForChanges) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipe_fds[0]);
    setenv("TERM", "xterm", 1);
    run_child(pipe_fds[1]);
  }
  close(pipe_fds[1]);

  // Read what the child draws so that it never blocks, until it has ended.
  int status = 0;
  for (int round = 0; round < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++round) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buf[4096];
      if (read(master, buf, sizeof buf) <= 0) break;
    }
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  frame_counts c;
  const ssize_t got = read(pipe_fds[0], &c, sizeof c);
  close(pipe_fds[0]);
  close(master);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof c));

  EXPECT_EQ(c.after_quiet, 1);
  EXPECT_EQ(c.after_same_text, 0);
  EXPECT_LE(c.in_busy_second, 30);
  EXPECT_GE(c.in_busy_second, 25);
  EXPECT_GT(c.wait_ms, 0);
  EXPECT_LE(c.wait_ms, 34);
  EXPECT_EQ(c.after_wait, 1);
  EXPECT_EQ(c.wait_after_frame, -1);
  if (c.frame_writes < 0) GTEST_SKIP() << "no /proc/self/io to count write calls";
  EXPECT_EQ(c.frame_writes, 1);
}

}  // namespace
