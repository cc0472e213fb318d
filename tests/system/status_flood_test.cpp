// A faulty board that floods the line with status bytes, one every character
// time, from the end of the start-up on: the terminal processes every byte
// as it would one at a time, still answers keys, and waits between bytes
// rather than spinning (it looks at the line status a few times a byte, not
// thousands of times).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/main.h"
#include "platform/keyboard.h"
#include "system_test_support.h"
#include "tests/support/scenario.h"

namespace {

constexpr int kEsc = 27;
constexpr int kUp = kExtendedKey | 0x48;
constexpr int kLineStatus = 0x3FD;
constexpr int kReceiveBuffer = 0x3F8;
constexpr std::size_t kFloodBytes = 2000;  // about 13 s of line time
constexpr double kKeyAt = 2.0;

struct flood_case {
  std::uint8_t status;
  bool report;  // a buffer report, answered with "B"
  std::uint8_t answer;
};

// The flood begins when the board has the start-up's "N".
scenario flood_scenario(std::uint8_t status) {
  scenario s;
  s.program = &tolaven::tolaven_main;
  s.files["TOLAVEN.INI"] = "";
  s.files["TOLAVEN.COD"] = tolaven_test::shipped_code_table();
  s.files["TOLAVEN.DSK"] = "18000\n:\n";
  auto started = std::make_shared<bool>(false);
  auto key_typed = std::make_shared<bool>(false);
  s.dsk = scenario_loader_peer([status, started, key_typed](scripted_line& l, std::uint8_t b) {
    // A terminal busy with reports never waits, and the harness hands keys
    // over only in waits: the Up key is typed while it sends.
    if ((status & 0x02) && *started && !*key_typed && l.now() >= kKeyAt) {
      *key_typed = true;
      keyboard_inject(0);
      keyboard_inject(0x48);
    }
    if (b != 0x4E || *started) return;
    *started = true;
    const std::vector<std::uint8_t> flood(kFloodBytes, status);
    l.queue_receive(flood);
  });
  s.keys = {{kUp, kKeyAt}, {kEsc, 6.0}};
  s.time_limit = 30.0;
  return s;
}

TEST(StatusFlood, EveryByteProcessedKeysAnsweredAndNoSpin) {
  const flood_case cases[] = {{0x01, false, 0},     // not a report: ignored
                              {0xF9, false, 0},     // bits 3-7 set, still no report
                              {0x03, true, 0x00},   // empty report: "B" 0x00
                              {0x07, true, 0xFF}};  // full report: "B" 0xFF and "BUFFER FULL!"
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status byte 0x" << std::hex << int{c.status});
    const auto r = run_scenario(flood_scenario(c.status));

    // The flood starts at the start-up's "N"; the start-up ends seven bytes
    // later ("D" 0x00 0x08, "E" 0xFF, "B" 0x00).
    std::size_t n_at = 0;
    while (n_at < r.sent.size() && r.sent[n_at].value != 0x4E) ++n_at;
    ASSERT_LT(n_at + 7, r.sent.size());
    const double flood_start = r.sent[n_at].time;
    const double startup_end = r.sent[n_at + 7].time;

    std::size_t taken = 0;
    std::size_t status_reads = 0;
    for (const auto& a : r.accesses) {
      if (a.write || a.time < flood_start) continue;
      if (a.port == kReceiveBuffer) taken += a.repeat;
      if (a.port == kLineStatus) status_reads += a.repeat;
    }
    ASSERT_GT(taken, 100u);
    // A loop that spun would read the line status once a microsecond of
    // virtual time, about 6400 times a byte.
    EXPECT_LT(status_reads, 8 * taken) << taken << " bytes, " << status_reads << " reads";

    std::vector<std::uint8_t> answers;
    double key_answer = -1;
    for (const auto& b : r.sent) {
      if (b.time <= startup_end) continue;
      answers.push_back(b.value);
      if (b.value == 0x46 && key_answer < 0 && b.time >= kKeyAt) key_answer = b.time;
    }
    // The Up key is taken at the first wait after it is due, however full
    // the line: its "F" goes out within a few character times.
    ASSERT_GT(key_answer, 0);
    EXPECT_LT(key_answer - kKeyAt, 0.05);
    if (!c.report) {
      // Nothing to answer but the Up key; ESC ends the program.
      EXPECT_TRUE(r.ended_with(0)) << r.output;
      EXPECT_EQ(answers, (std::vector<std::uint8_t>{0x46, 0x14, 0x80}));
      EXPECT_GT(taken, static_cast<std::size_t>((6.0 - flood_start) / 0.0065));
    } else {
      // Each report is answered with a two-byte command, twice as long as
      // the report: the ring fills until it overruns, as it must.
      EXPECT_TRUE(r.ended_with(1));
      EXPECT_NE(r.output.find("Internal buffer overrun!!!\n"), std::string::npos);
      std::size_t answered = 0;
      for (std::size_t i = 0; i + 1 < answers.size(); ++i)
        if (answers[i] == 0x42 && answers[i + 1] == c.answer) ++answered;
      // Every byte taken was answered but the 256 in the ring at the overrun
      // and the one whose answer was going out.
      EXPECT_EQ(answered + 256 + 1, taken);
      if (c.answer == 0xFF) {
        EXPECT_NE(r.screen_text.find("BUFFER FULL!"), std::string::npos);
      }
    }
  }
}

}  // namespace
