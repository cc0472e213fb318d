// The transmit time-out (TXTIMEOUT=): a transmission that has run that long
// ends as F2 ends it, carrier tail and "B" 0xFF, PTT dropping after the
// empty report, and "TX TIMEOUT" stands at column 65 of row 25 until the
// next transmission; 0 means no limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/main.h"
#include "line_fixture.h"
#include "system_test_support.h"
#include "tests/support/scenario.h"

namespace {

constexpr int kF2 = kExtendedKey | 0x3C;

// A DSK after the run: reports its buffer empty at once after "B" 0xFF.
scripted_line::behaviour empty_reporting_dsk() {
  auto last = std::make_shared<int>(-1);
  return [last](scripted_line& l, std::uint8_t b) {
    if (*last == 0x42 && b == 0xFF) l.queue_receive(0x03);
    *last = b;
  };
}

scenario_result run(const std::string& ini, std::vector<scenario_key> keys, double limit) {
  scenario s;
  s.program = &tolaven::tolaven_main;
  s.files["TOLAVEN.INI"] = ini;
  s.files["TOLAVEN.COD"] = tolaven_test::shipped_code_table();
  s.files["TOLAVEN.DSK"] = "18000\n:\n";
  s.dsk = scenario_loader_peer(empty_reporting_dsk());
  s.keys = std::move(keys);
  s.time_limit = limit;
  return run_scenario(s);
}

// The virtual times at which a carrier tail began: a data word 0xFFFF after
// any other word, among the commands sent at the run-time speed.
std::vector<double> tail_times(const scenario_result& r) {
  double since = -1;
  for (const auto& f : r.formats)
    if (f.bits_per_second < 2000) since = f.time;
  std::vector<double> times;
  unsigned previous = 0;
  std::size_t i = 0;
  while (i < r.sent.size() && r.sent[i].time < since) ++i;
  while (i < r.sent.size()) {
    const std::uint8_t command = r.sent[i].value;
    if (command == 0x44 && i + 2 < r.sent.size()) {
      const unsigned word = (unsigned{r.sent[i + 1].value} << 8) | r.sent[i + 2].value;
      if (word == 0xFFFF && previous != 0xFFFF) times.push_back(r.sent[i].time);
      previous = word;
      i += 3;
    } else {
      i += (command == 0x46) ? 3 : (command == 0x42 || command == 0x45) ? 2 : 1;
    }
  }
  return times;
}

int rts_releases(const scenario_result& r) {
  int released = 0;
  for (std::size_t i = 1; i < r.controls.size(); ++i)
    if (!r.controls[i].rts && r.controls[i - 1].rts) ++released;
  return released;
}

// Columns 65-74 of row 25 (rows 23-25 hold only ASCII: the tuning
// indicator is '*' and blanks, the fields are plain text).
std::string note_cells(const scenario_result& r) {
  std::size_t at = 0;
  for (int row = 1; row < 25 && at != std::string::npos; ++row) {
    at = r.screen_text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  std::string line = r.screen_text.substr(at, r.screen_text.find('\n', at) - at);
  line.resize(80, ' ');
  return line.substr(64, 10);
}

}  // namespace

TEST(TxTimeout, EndsALongTransmissionAsF2Would) {
  struct case_t {
    const char* ini;
    double limit;      // virtual seconds the run lasts (ESC then)
    double fires_at;   // when the tail goes out, 0 for never
    const char* note;  // the cells at column 65 of row 25 at the end
  };
  const case_t cases[] = {
      {"TXTIMEOUT=5\n", 20.0, 6.0, "TX TIMEOUT"},
      {"TXTIMEOUT=0\n", 20.0, 0.0, "          "},
      {"", 20.0, 0.0, "          "},
      {"", 620.0, 601.0, "TX TIMEOUT"},  // 600 s without the setting
  };
  for (const auto& c : cases) {
    const auto r = run(c.ini, {{kF2, 1.0}}, c.limit);
    ASSERT_EQ(r.how, scenario_result::ending::timed_out) << c.ini << r.output;
    const auto tails = tail_times(r);
    if (c.fires_at > 0) {
      ASSERT_EQ(tails.size(), 1u) << c.ini;
      EXPECT_GE(tails[0], c.fires_at) << c.ini;
      EXPECT_LT(tails[0], c.fires_at + 0.5) << c.ini;
      EXPECT_EQ(rts_releases(r), 1) << "PTT released after the empty report";
    } else {
      EXPECT_TRUE(tails.empty()) << c.ini;
      EXPECT_EQ(rts_releases(r), 0) << c.ini;
    }
    EXPECT_EQ(note_cells(r), c.note) << c.ini << "\n" << r.screen_text;
  }
}

TEST(TxTimeout, TheNextTransmissionClearsTheNoteAndRunsItsOwnTime) {
  // Timed out at 4; the F2 at 8 starts a new transmission, which times out
  // at 11 in its turn.
  const auto r = run("TXTIMEOUT=3\n", {{kF2, 1.0}, {kF2, 8.0}}, 9.5);
  ASSERT_EQ(r.how, scenario_result::ending::timed_out) << r.output;
  EXPECT_EQ(note_cells(r), "          ");
  EXPECT_EQ(tail_times(r).size(), 1u);

  const auto again = run("TXTIMEOUT=3\n", {{kF2, 1.0}, {kF2, 8.0}}, 12.0);
  ASSERT_EQ(again.how, scenario_result::ending::timed_out) << again.output;
  const auto tails = tail_times(again);
  ASSERT_EQ(tails.size(), 2u);
  EXPECT_GE(tails[1], 11.0);
  EXPECT_LT(tails[1], 11.5);
  EXPECT_EQ(note_cells(again), "TX TIMEOUT");
}
