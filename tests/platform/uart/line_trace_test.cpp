// The DSK line trace (TRACE=FILE): one line per byte sent, byte read and
// line change, in order, with times since the start, under the harness.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uart/ports.h"
#include "tests/support/scenario.h"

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

}  // namespace
