// The DSK reset and the loader, against a scripted DSK.
#include "link/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/config.h"
#include "line_fixture.h"
#include "link/serial.h"
#include "system_test_support.h"

using namespace tolaven;
using namespace tolaven_test;

namespace {

const bytes kClosingWrite = {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02};

class LoaderTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    dtrinvert = rtsinvert = 0;
    play_echoing_dsk();
  }

  // Loads `file` and returns the result; `after_reset` gets what was sent
  // after the handshake.
  int load(const std::string& file) {
    dir.write("TOLAVEN.DSK", file);
    line->clear_log();
    stdout_capture out;
    const int ret = loaddsk("TOLAVEN.DSK", 57600);
    printed = out.text();
    const auto all = sent();
    auto first = all.begin();
    while (first != all.end() && *first == 0x80) ++first;
    after_reset.assign(first, all.end());
    return ret;
  }

  temp_workdir dir;
  std::string printed;
  bytes after_reset;
};

bytes concat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST_F(LoaderTest, ExampleRecordThenNoEntry) {
  EXPECT_EQ(load("90100B1234B56787ABCD\n:\n"), kLoadNoEntry);
  EXPECT_EQ(after_reset,
            concat({{0x03, 0x01, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}, kClosingWrite}));
  EXPECT_EQ(printed, "Resetting DSK... OK\nLoading...\rLoading... 00002\r");
}

TEST_F(LoaderTest, EntryLinesAndRunCommand) {
  EXPECT_EQ(load("TITLE LINE\n\n11234\n 9 ignored\n18000\n9010AM00017\n:\n9zzzzX\n"), kLoadOk);
  EXPECT_EQ(after_reset, concat({{0x02, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x01},
                                 kClosingWrite,
                                 {0x05, 0x80, 0x00, 0x00}}));
  EXPECT_EQ(printed.substr(printed.size() - 18), "Loading... Done. \n");

  EXPECT_EQ(load(":\n"), kLoadNoEntry);
  EXPECT_EQ(after_reset, kClosingWrite);
  EXPECT_EQ(load("10000\n:\n"), kLoadNoEntry);
  EXPECT_EQ(after_reset, kClosingWrite);
  // The end of the file ends the reading like an end line.
  EXPECT_EQ(load("18000\n90001B00017"), kLoadOk);
  EXPECT_EQ(after_reset, concat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01},
                                 kClosingWrite,
                                 {0x05, 0x80, 0x00, 0x00}}));
}

TEST_F(LoaderTest, RecordsWithoutDataAndBadRecords) {
  EXPECT_EQ(load("901007ABCD\n:\n"), kLoadNoEntry);
  EXPECT_EQ(after_reset, kClosingWrite);
  EXPECT_EQ(printed.find("Loading... 0"), std::string::npos) << "no progress for an empty record";

  const bytes first = {0x03, 0x01, 0x00, 0x00, 0x00, 0x11, 0x11};
  struct {
    const char* bad_line;
  } bad[] = {
      {"90200X12347\n"},       // unknown memory space
      {"90200b12347\n"},       // compared exactly
      {"90200B1234B5678\n"},   // no closing '7' field in the line
      {"90200BxyzzB56787\n"},  // a field without hex digits
      {"9zzzzB12347\n"},       // an address without hex digits
  };
  for (const auto& b : bad) {
    std::string file = std::string("90100B11117\n") + b.bad_line + "18000\n:\n";
    EXPECT_EQ(load(file), kLoadBadCode) << b.bad_line;
    EXPECT_EQ(after_reset, first) << "records before stay loaded, nothing after: " << b.bad_line;
  }

  // A line of more than 127 characters fails rather than being read in two.
  EXPECT_EQ(load("90100B11117\n;" + std::string(140, 'x') + "\n18000\n:\n"), kLoadBadCode);
  EXPECT_EQ(after_reset, first);
  // A line of exactly 127 characters with its line end is fine.
  EXPECT_EQ(load("90100B11117\n;" + std::string(125, 'x') + "\n18000\n:\n"), kLoadOk);
}

TEST_F(LoaderTest, ResetHandshakeAndFailures) {
  // The DTR pulse: 50 ms against the resting level, then the handshake.
  EXPECT_EQ(load("18000\n:\n"), kLoadOk);
  const auto& c = line->controls();
  ASSERT_GE(c.size(), 3u);
  const auto n = c.size();
  EXPECT_TRUE(c[n - 3].dtr);
  EXPECT_FALSE(c[n - 2].dtr);
  EXPECT_TRUE(c[n - 1].dtr);
  EXPECT_NEAR(c[n - 1].time - c[n - 2].time, 0.050, 0.002);

  // A DSK that never answers: ten tries, then code 4 and nothing more.
  line->set_behaviour({});
  line->clear_log();
  EXPECT_EQ(load("18000\n:\n"), kLoadNoReset);
  const auto tries = sent();
  EXPECT_EQ(std::count(tries.begin(), tries.end(), 0x80), 10);
  EXPECT_EQ(tries.size(), 10u);
  EXPECT_EQ(printed, "Resetting DSK... Failed\n");

  // A missing file is found after the reset.
  play_echoing_dsk();
  line->clear_log();
  stdout_capture out;
  EXPECT_EQ(loaddsk("NO-SUCH.DSK", 57600), kLoadNoFile);
  EXPECT_EQ(out.text(), "Resetting DSK... OK\n");
  EXPECT_EQ(sent().back(), 0x80);
  EXPECT_STREQ(loaderrs[kLoadNoFile], "Load file does not exist");

  // A wrong echo stops the load at that byte.
  line->set_behaviour([](scripted_line& l, std::uint8_t b) {
    l.queue_receive(b == 0x80 ? 0x1B : b == 0x34 ? 0x00 : b);
  });
  EXPECT_EQ(load("90100B1234B56787\n18000\n:\n"), kLoadCommsFailure);
  EXPECT_EQ(after_reset, (bytes{0x03, 0x01, 0x00, 0x00, 0x01, 0x12, 0x34}));
}
