// The scenario harness on small programs of its own: how a program ends
// (return, exit from deep inside, timeout, crash), what it printed, sent and
// left behind, keys delivered at idle and not before their time, and the
// ready-made loader peer.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/conio.h"
#include "platform/process/virtual_clock.h"
#include "platform/timing.h"
#include "platform/uart/ports.h"
#include "tests/support/scenario.h"

namespace {

constexpr int kBase = 0x3F8;

void send(unsigned char byte) {
  while (!(inportb(kBase + 5) & 0x20)) {
  }
  outportb(kBase, byte);
}

// Waits for a byte for at most `ms` milliseconds; -1 when none came.
int receive(unsigned ms) {
  for (unsigned waited = 0; waited <= ms; ++waited) {
    if (inportb(kBase + 5) & 0x01) return inportb(kBase);
    delay(1);
  }
  return -1;
}

// Exit from many calls deep, past frames that are never returned to.
int end_deep_inside(int depth, std::string& trail);
int (*volatile g_next_level)(int, std::string&) = end_deep_inside;

int end_deep_inside(int depth, std::string& trail) {
  trail.push_back('.');
  if (depth == 0) std::exit(3);
  return g_next_level(depth - 1, trail) + 1;
}

int prints_sends_and_exits() {
  std::printf("hello from the program\n");
  send('A');
  send('B');
  if (std::FILE* fp = std::fopen("CAPTURE.TXT", "ab")) {
    std::fputs("captured", fp);
    std::fclose(fp);
  }
  std::printf("unflushed at exit");
  std::string trail;
  return end_deep_inside(50, trail);
}

int prints_a_lot() {
  for (int i = 0; i < 200000; ++i) std::printf("line %06d of a long output\n", i);
  return 7;
}

// Sends every key it reads, with the time it came, until ESC.
int echoes_keys() {
  for (;;) {
    const int key = getch();
    if (key == 27) return 0;
    std::printf("%d@%.3f\n", key, platform_now());
    send(static_cast<unsigned char>(key));
  }
}

int idles_forever() {
  for (;;) platform_idle_wait();
}

int crashes() {
  std::printf("before the crash\n");
  std::fflush(stdout);
  std::abort();
  return 0;
}

int loads_and_runs() {
  outportb(kBase + 4, 0x01);
  send(0x80);
  delay(5);
  if (inportb(kBase) != 0x1B) return 10;
  // One load block of two words at 0x0100 in space 3, then the run command.
  const unsigned char load[] = {0x03, 0x01, 0x00, 0x00, 0x01, 0x12,
                                0x34, 0x56, 0x78, 0x05, 0x80, 0x00};
  for (const unsigned char b : load) {
    delay(1);
    send(b);
    if (receive(50) != b) return 11;
  }
  send(0x00);
  delay(10);
  send('N');  // the running program's first command
  return receive(50) == 0x2A ? 0 : 12;
}

TEST(ScenarioHarness, ExitFromDeepInsideReportsCodeOutputBytesAndFiles) {
  scenario s;
  s.program = prints_sends_and_exits;
  s.files["TOLAVEN.INI"] = "PORT=1\r\n";
  const auto r = run_scenario(s);
  EXPECT_EQ(r.how, scenario_result::ending::exited);
  EXPECT_TRUE(r.ended_with(3));
  EXPECT_EQ(r.output, "hello from the program\nunflushed at exit");
  EXPECT_EQ(r.sent_bytes(), (std::vector<std::uint8_t>{'A', 'B'}));
  ASSERT_FALSE(r.accesses.empty());
  EXPECT_EQ(r.accesses.front().port, kBase + 5);
  EXPECT_EQ(r.files.at("CAPTURE.TXT"), "captured");
  EXPECT_EQ(r.files.at("TOLAVEN.INI"), "PORT=1\r\n");
}

TEST(ScenarioHarness, LongOutputComesBackWhole) {
  scenario s;
  s.program = prints_a_lot;
  const auto r = run_scenario(s);
  EXPECT_EQ(r.how, scenario_result::ending::returned);
  EXPECT_TRUE(r.ended_with(7));
  EXPECT_EQ(r.output.size(), 200000u * 29);
  EXPECT_EQ(r.output.substr(r.output.size() - 29), "line 199999 of a long output\n");
}

TEST(ScenarioHarness, KeysArriveAtIdleNotBeforeTheirTime) {
  scenario s;
  s.program = echoes_keys;
  s.keys = {{'a'}, {kExtendedKey | 0x3B}, {'b', 2.0}, {27, 2.0}};
  const auto r = run_scenario(s);
  ASSERT_TRUE(r.ended_with(0)) << r.output;
  EXPECT_EQ(r.keys_delivered, 4u);
  EXPECT_EQ(r.sent_bytes(), (std::vector<std::uint8_t>{'a', 0, 0x3B, 'b'}));
  // The program printed "code@time" for each key: 'b' came at 2 s, not before.
  const auto at = r.output.find("98@");
  ASSERT_NE(at, std::string::npos) << r.output;
  const double b_time = std::stod(r.output.substr(at + 3));
  EXPECT_GE(b_time, 2.0);
  EXPECT_LT(b_time, 2.1);
  EXPECT_LT(std::stod(r.output.substr(r.output.find("97@") + 3)), 0.1);
}

TEST(ScenarioHarness, TimeoutAndCrashAreReported) {
  scenario s;
  s.program = idles_forever;
  s.time_limit = 3.0;
  auto r = run_scenario(s);
  EXPECT_EQ(r.how, scenario_result::ending::timed_out);
  EXPECT_FALSE(r.real_time_out);
  EXPECT_GE(r.end_time, 3.0);
  EXPECT_LT(r.end_time, 3.1);

  s.program = crashes;
  r = run_scenario(s);
  EXPECT_EQ(r.how, scenario_result::ending::crashed);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.output, "before the crash\n");
}

TEST(ScenarioHarness, LoaderPeerAnswersTheLoadAndThenHandsOver) {
  scenario s;
  s.program = loads_and_runs;
  s.dsk = scenario_loader_peer([](scripted_line& line, std::uint8_t byte) {
    if (byte == 'N') line.queue_receive(0x2A);
  });
  const auto r = run_scenario(s);
  EXPECT_TRUE(r.ended_with(0)) << "code " << r.exit_code;
  EXPECT_EQ(r.sent_bytes().size(), 15u);
}

}  // namespace
