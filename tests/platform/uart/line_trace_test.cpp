// The DSK line trace (TRACE=FILE): one line per byte sent, byte read and
// line change, in order, with times since the start, under the harness.
#include "platform/uart/line_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/notice.h"
#include "platform/uart/ports.h"
#include "tests/support/scenario.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kBase = 0x2F8;

void set_format(unsigned divisor, unsigned char framing) {
  outportb(kBase + 3, framing | 0x80);
  outportb(kBase + 0, static_cast<unsigned char>(divisor));
  outportb(kBase + 1, 0);
  outportb(kBase + 3, framing);
}

int talks_on_the_line() {
  set_format(2, 0x07);
  outportb(kBase + 4, 0x01);
  outportb(kBase + 4, 0x03);
  outportb(kBase + 0, 0x80);
  while (!(inportb(kBase + 5) & 0x01)) {
  }
  (void)inportb(kBase);
  (void)inportb(kBase);  // the same byte again: not traced
  while (!(inportb(kBase + 5) & 0x20)) {
  }
  outportb(kBase + 0, 0x4a);
  set_format(74, 0x03);
  set_format(74, 0x03);  // no change: not traced
  outportb(kBase + 4, 0x00);
  return 0;
}

TEST(LineTrace, ListsEveryEventInOrderWithItsTime) {
  scenario s;
  s.program = talks_on_the_line;
  s.files["TOLAVEN.INI"] = "PORT=2\r\nTRACE=LINE.TRC\r\n";
  s.dsk = [](scripted_line& line, std::uint8_t) { line.queue_receive(0x1B); };
  const auto r = run_scenario(s);
  ASSERT_TRUE(r.ended_with(0));
  ASSERT_TRUE(r.files.count("LINE.TRC"));

  std::istringstream trace(r.files.at("LINE.TRC"));
  const std::regex line_form(R"((\d+)\.(\d{6}) (.*))");
  std::vector<std::string> events;
  std::vector<double> times;
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    times.push_back(std::stod(m[1].str() + "." + m[2].str()));
    events.push_back(m[3]);
  }
  const std::vector<std::string> expected = {
      "BAUD 57600 STOP 2", "DTR 1", "RTS 1", "> 80", "< 1B", "> 4A",
      "BAUD 1556 STOP 1",  "DTR 0", "RTS 0"};
  EXPECT_EQ(events, expected);
  ASSERT_EQ(times.size(), expected.size());
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i - 1], times[i]);
  // The echo is read two character times (11 bits at 57600 bit/s) after the
  // byte went out.
  EXPECT_NEAR(times[4] - times[3], 2 * 11.0 / 57600, 20e-6);
}

TEST(LineTrace, AFullDiskEndsTheTraceForEveryKindOfLine) {
  (void)platform_notice_take();
  std::string error;
  auto trace = line_trace::open("/dev/full", &error);
  ASSERT_TRUE(trace) << error;
  trace->sent(0.1, 0x4A);  // the first line fails and ends the trace
  EXPECT_EQ(platform_notice_take(), "TRACE WRITE FAILED");
  // Every writer after that, the PTT's too, is a no-op.
  trace->received(0.2, 0x1B);
  trace->dtr(0.3, true);
  trace->rts(0.3, true);
  trace->ptt(0.3, true);
  trace->format(0.4, 1556, 1);
  EXPECT_EQ(platform_notice_take(), std::nullopt);

  // The PTT's line alone finds the disk full as well.
  trace = line_trace::open("/dev/full", &error);
  ASSERT_TRUE(trace) << error;
  trace->ptt(0.5, true);
  EXPECT_EQ(platform_notice_take(), "TRACE WRITE FAILED");
  trace->ptt(0.6, false);
}

TEST(LineTrace, TakesOnlyAFileOrACharacterDeviceAndNeverWaitsOnAFifo) {
  tolaven_test::temp_workdir dir("tolaven-trace-kinds");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  dir.write("old.trc", "an older trace\n");
  std::string error;
  EXPECT_FALSE(line_trace::open("fifo", &error));
  EXPECT_EQ(error, "Can't open trace file fifo: a FIFO, not a file");
  EXPECT_FALSE(line_trace::open("folder", &error));
  EXPECT_EQ(error, "Can't open trace file folder: a folder, not a file");
  EXPECT_FALSE(line_trace::open("no/such/dir/x.trc", &error));
  EXPECT_EQ(error, "Can't open trace file no/such/dir/x.trc: No such file or directory");
  for (const char* good : {"new.trc", "old.trc", "/dev/null"}) {
    auto trace = line_trace::open(good, &error);
    ASSERT_TRUE(trace) << good << ": " << error;
    trace->ptt(1.0, true);
  }
  EXPECT_EQ(dir.read("new.trc"), "1.000000 PTT 1\n");
  EXPECT_EQ(dir.read("old.trc"), "1.000000 PTT 1\n") << "emptied first";
}

}  // namespace
