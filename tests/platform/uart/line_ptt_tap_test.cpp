// The tap in front of the DSK line: the station's PTT output follows the
// terminal's PTT as told by RTS and RTSINVERT, once per change, the DSK
// line's own RTS and DTR pass unchanged, the trace tells each change, and
// an output that fails ends the program with its message.
#include "platform/uart/line_ptt_tap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/uart/line_trace.h"
#include "platform/uart/port_map.h"
#include "platform/uart/scripted_line.h"
#include "platform/uart/uart8250.h"
#include "tests/support/scenario.h"
#include "tests/support/temp_dir.h"

namespace {

// A PTT output that records what it was told, and can refuse.
class recording_ptt final : public ptt_output {
 public:
  explicit recording_ptt(std::vector<bool>* calls, bool refuse = false)
      : calls_(calls), refuse_(refuse) {}
  bool set(bool keyed) override {
    calls_->push_back(keyed);
    if (refuse_) fault_ = "PTT line /dev/ttyUSB9: Input/output error";
    return !refuse_;
  }
  const std::string& fault() const override { return fault_; }

 private:
  std::vector<bool>* calls_;
  bool refuse_;
  std::string fault_;
};

int keys_a_refusing_output() {
  static std::vector<bool> calls;
  auto line = std::make_shared<scripted_line>();
  uart8250 uart(0x3F8,
                line_ptt_tap(line, std::make_unique<recording_ptt>(&calls, true), false, nullptr),
                nullptr);
  uart.write(4, 0x03);
  return 0;
}

}  // namespace

TEST(LinePttTap, FollowsTheTerminalsPtt) {
  struct case_t {
    bool inverted;
    std::vector<std::uint8_t> mcr;  // modem control register writes
    std::vector<bool> keyed;        // what the output was told, in order
  };
  // DTR (bit 0) alone never keys; RTS (bit 1) keys unless inverted.
  const case_t cases[] = {
      {false, {0x01, 0x03, 0x03, 0x01, 0x00, 0x02}, {true, false, true}},
      {true, {0x03, 0x01, 0x01, 0x03}, {true, false}},
      {true, {0x02, 0x00}, {true}},
      {false, {0x00, 0x01, 0x00}, {}},
  };
  tolaven_test::temp_dir dir("tolaven-tap");
  for (const auto& c : cases) {
    std::vector<bool> calls;
    auto line = std::make_shared<scripted_line>();
    std::string error;
    auto trace = line_trace::open(dir.file("trace.txt"), &error);
    ASSERT_TRUE(trace) << error;
    {
      uart8250 uart(
          0x3F8,
          line_ptt_tap(line, std::make_unique<recording_ptt>(&calls), c.inverted, trace.get()),
          nullptr);
      for (const auto v : c.mcr) {
        uart.write(4, v);
        EXPECT_EQ(line->rts(), (v & 0x02) != 0) << "the DSK line's RTS passes";
        EXPECT_EQ(line->dtr(), (v & 0x01) != 0) << "the DSK line's DTR passes";
      }
    }
    EXPECT_EQ(calls, c.keyed) << "inverted " << c.inverted;
    trace.reset();
    std::string expected;
    for (const bool k : c.keyed) expected += k ? "PTT 1\n" : "PTT 0\n";
    std::string got;
    const std::string text = dir.read("trace.txt");
    for (std::size_t at = 0; (at = text.find("PTT ", at)) != std::string::npos; at += 6)
      got += text.substr(at, 6);
    EXPECT_EQ(got, expected);
  }
}

TEST(LinePttTap, AnOutputThatFailsEndsTheProgram) {
  scenario s;
  s.program = keys_a_refusing_output;
  s.time_limit = 1.0;
  const auto r = run_scenario(s);
  EXPECT_TRUE(r.ended_with(1));
  EXPECT_EQ(r.output, "PTT line /dev/ttyUSB9: Input/output error\n");
}
