// Delay, wall clock, idle wait and speaker, on the real and the virtual
// clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard.h"
#include "platform/process/virtual_clock.h"
#include "platform/speaker.h"
#include "platform/timing.h"
#include "platform/uart/line_virtual.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "platform/uart/scripted_line.h"

namespace {

class VirtualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    port_map_reset();
    virtual_clock_enable(true);
  }
  void TearDown() override {
    virtual_clock_set_idle_hook(nullptr);
    virtual_clock_set_limit(0, nullptr);
    port_map_reset();
    virtual_clock_enable(false);
  }
};

TEST_F(VirtualTime, DelayAndWallClockMoveWithVirtualTime) {
  EXPECT_EQ(platform_now(), 0.0);
  delay(1);
  delay(250);
  EXPECT_DOUBLE_EQ(platform_now(), 0.251);
  const long before = wallclock_seconds();
  delay(748);
  EXPECT_EQ(wallclock_seconds(), before);
  delay(1);
  EXPECT_EQ(wallclock_seconds(), before + 1);

  int limit_calls = 0;
  virtual_clock_set_limit(2.0, [&] { ++limit_calls; });
  delay(500);
  EXPECT_EQ(limit_calls, 0);
  delay(500);
  delay(500);
  EXPECT_EQ(limit_calls, 1);  // once, however far time goes on
}

TEST_F(VirtualTime, IdleWaitStepsToTheNextByteAndRunsTheHook) {
  int hook_calls = 0;
  virtual_clock_set_idle_hook([&] { ++hook_calls; });
  // Nothing on the way: one step of 5 ms.
  platform_idle_wait();
  EXPECT_NEAR(platform_now(), 0.005, 1e-9);
  EXPECT_EQ(hook_calls, 1);

  // A byte due sooner ends the wait when it is in the receive register
  // (one character time at the UART's 9600 bit/s after it set out), once
  // the host has used the port (a UART nobody touched is left alone).
  auto line = scripted_line_install(0x3F8);
  (void)inportb(0x3F8 + 5);
  const double ready = 0.0062 + line->char_seconds();
  line->queue_receive_at(0.0062, 0x55);
  platform_idle_wait();
  EXPECT_NEAR(platform_now(), ready, 1e-9);
  // The byte came in during that wait: the next one returns at once.
  platform_idle_wait();
  EXPECT_NEAR(platform_now(), ready, 1e-9);
  EXPECT_EQ(hook_calls, 3);
  platform_idle_wait();
  EXPECT_NEAR(platform_now(), ready + 0.005, 1e-9);
  EXPECT_EQ(hook_calls, 4);
}

TEST(RealTime, DelayWaitsAtLeastItsTime) {
  for (const unsigned ms : {1u, 5u, 50u}) {
    const double start = platform_real_now();
    delay(ms);
    EXPECT_GE(platform_real_now() - start, ms * 1e-3) << ms;
  }
}

// A virtual line behind the UART at 0x3F8, set to 300 bit/s, with the
// keyboard scripted so that only the line wakes the idle wait.
virtual_line_ends virtual_line_at_300_bit() {
  port_map_reset();
  keyboard_use_script(true);
  auto ends = virtual_line_create();
  port_map_install(0x3F8, ends.terminal);
  outportb(0x3F8 + 3, 0x83);
  outportb(0x3F8 + 0, 384 & 0xFF);
  outportb(0x3F8 + 1, 384 >> 8);
  outportb(0x3F8 + 3, 0x03);
  return ends;
}

TEST(RealTime, IdleWaitSleepsUntilSomethingIsDue) {
  // The virtual line at 300 bit/s: a byte the DSK writes is in the receive
  // register 33 ms later. The idle wait sleeps through that in one wait,
  // woken when the byte has crossed, however many the loop is given.
  auto ends = virtual_line_at_300_bit();
  for (int round = 0; round < 3; ++round) {
    const double written = platform_real_now();
    ends.dsk->write_byte(static_cast<std::uint8_t>(0x20 + round));
    int waits = 0;
    while (!(inportb(0x3F8 + 5) & 0x01) && waits < 100) {
      platform_idle_wait();
      ++waits;
    }
    EXPECT_EQ(waits, 1) << round;
    EXPECT_GE(platform_real_now() - written, 10.0 / 300 * 0.999);
    EXPECT_EQ(inportb(0x3F8), 0x20 + round);
  }
  port_map_reset();
  keyboard_use_script(false);
}

TEST(RealTime, IdleWaitEndsAtTheHostsTimer) {
  // A silent line: nothing but the timer ends the wait (a byte 2 s later
  // only keeps a broken timer from hanging the test).
  auto ends = virtual_line_at_300_bit();
  const double start = platform_real_now();
  platform_wake_at(platform_now() + 0.02);
  std::thread fallback([&ends] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ends.dsk->write_byte(0x55);
  });
  platform_idle_wait();
  const double waited = platform_real_now() - start;
  platform_wake_cancel();
  EXPECT_GE(waited, 0.02 * 0.999);
  EXPECT_LT(waited, 2.0) << "woken by the fallback byte, not the timer";
  fallback.join();
  port_map_reset();
  keyboard_use_script(false);
}

std::vector<unsigned> g_heard;
void listener(unsigned hz) {
  g_heard.push_back(hz);
}

TEST(Speaker, KeepsTheToneAndTellsTheListener) {
  platform_register_speaker_listener(listener);
  sound(1000);
  EXPECT_EQ(speaker_frequency(), 1000u);
  sound(440);
  nosound();
  EXPECT_EQ(speaker_frequency(), 0u);
  platform_register_speaker_listener(nullptr);
  sound(700);
  EXPECT_EQ(speaker_frequency(), 700u);
  nosound();
  EXPECT_EQ(g_heard, (std::vector<unsigned>{1000, 440, 0}));
}

}  // namespace
