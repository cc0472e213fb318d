// The PTT outputs: a serial line on a pseudo-terminal, the CM108 report bytes (to a plain file
// standing in for the hidraw device), CAT against Hamlib's dummy rig behind rigctld, the release
// that the line guard runs at exit and on a signal, and the messages for settings that cannot work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/settings.h"
#include "platform/station/line_guard.h"
#include "platform/station/ptt_cat.h"
#include "platform/station/ptt_cm108.h"
#include "platform/station/ptt_serial.h"
#include "platform/station/station_ptt.h"
#include "platform/station/tx_limit.h"
#include "tests/support/rig_proxy.h"
#include "tests/support/rigctld_dummy.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using report = std::array<std::uint8_t, 5>;

std::vector<std::uint8_t> reports(std::initializer_list<report> rs) {
  std::vector<std::uint8_t> out;
  for (const auto& r : rs) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace

TEST(PttOutput, ASerialLineWithoutModemLinesIsNoError) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  for (const auto line : {ptt_serial_line::rts, ptt_serial_line::dtr}) {
    std::string error;
    auto out = ptt_serial_open(ptsname(master), line, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_TRUE(out->set(true));
    EXPECT_TRUE(out->set(false));
  }
  close(master);
}

TEST(PttOutput, Cm108WritesTheGpioReport) {
  tolaven_test::temp_dir dir("tolaven-cm108");
  for (const int gpio : {1, 3, 8}) {
    const std::string path = dir.file("hidraw" + std::to_string(gpio));
    dir.write("hidraw" + std::to_string(gpio), "");
    const auto pin = static_cast<std::uint8_t>(1u << (gpio - 1));
    const report released = {0, 0, 0, pin, 0};
    const report keyed = {0, 0, pin, pin, 0};
    std::string error;
    {
      auto out = ptt_cm108_open(path, gpio, &error);
      ASSERT_TRUE(out) << error;
      EXPECT_EQ(file_bytes(path), reports({released})) << "released at the open";
      ASSERT_TRUE(out->set(true));
      // The signal path releases it too.
      line_guard_run();
      ASSERT_TRUE(out->set(true));
    }
    EXPECT_EQ(file_bytes(path), reports({released, keyed, released, keyed, released}))
        << "gpio " << gpio;
  }
}

TEST(PttOutput, Cm108DeviceAndPin) {
  struct case_t {
    const char* setting;
    bool ok;
    const char* path;
    int gpio;
  };
  const case_t cases[] = {
      {"/dev/hidraw0", true, "/dev/hidraw0", kCm108DefaultGpio},
      {"/dev/hidraw2:4", true, "/dev/hidraw2", 4},
      {"/dev/hidraw2:8", true, "/dev/hidraw2", 8},
      {"/dev/hidraw2:0", false, "", 0},
      {"/dev/hidraw2:9", false, "", 0},
      {"/dev/hidraw2:x", false, "", 0},
      {":3", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string path;
    int gpio = 0;
    EXPECT_EQ(ptt_cm108_parse(c.setting, &path, &gpio), c.ok) << c.setting;
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(gpio, c.gpio);
  }
}

TEST(PttOutput, CatKeysTheRigReadsItsDialAndReleasesOnEveryWayOut) {
  tolaven_test::rigctld_dummy rig;
  if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  ptt_cat_config config;
  config.model = ptt_cat_network_model();
  config.device = rig.address();
  std::string error;
  {
    ASSERT_EQ(rig.ask("T 1"), "RPRT 0");  // keyed by someone before the start
    auto out = ptt_cat_open(config, &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(rig.ask("t"), "0") << "released at the open";

    ASSERT_TRUE(out->set(true));
    EXPECT_EQ(rig.wait_ptt("1", 3.0), "1");
    ASSERT_TRUE(out->set(false));
    EXPECT_EQ(rig.wait_ptt("0", 3.0), "0");

    // The dummy's dial, as the worker reads it.
    ASSERT_EQ(rig.ask("F 7074000"), "RPRT 0");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (out->dial_hz() != 7074000.0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(out->dial_hz(), 7074000.0);

    // The guard's release (exit, signal) returns once the rig has taken it.
    ASSERT_TRUE(out->set(true));
    ASSERT_EQ(rig.wait_ptt("1", 3.0), "1");
    line_guard_run();
    EXPECT_EQ(rig.ask("t"), "0");

    ASSERT_TRUE(out->set(true));
    ASSERT_EQ(rig.wait_ptt("1", 3.0), "1");
  }
  EXPECT_EQ(rig.ask("t"), "0") << "released when closed";

  config.device = "127.0.0.1:1";
  EXPECT_FALSE(ptt_cat_open(config, &error));
  EXPECT_TRUE(error.starts_with("Can't reach the rigctld at 127.0.0.1:1 for PTT via CAT: "))
      << error;
}

// Hamlib is loaded only for CAT; one that cannot be loaded fails the output
// as an unreachable rig does, naming the library and the loader's reason.
TEST(PttOutput, CatWithoutALoadableHamlibFailsWithTheLibraryAndTheReason) {
  struct case_t {
    const char* library;
    const char* reason;
  };
  const case_t cases[] = {
      {"/nonexistent/libhamlib.so.4", "cannot open shared object file"},
      {"libm.so.6", "undefined symbol: rig_init"},  // loads, but is not Hamlib
  };
  for (const auto& c : cases) {
    ptt_cat_config config;
    config.model = ptt_cat_network_model();
    config.device = "127.0.0.1:1";
    config.library = c.library;
    std::string error;
    EXPECT_FALSE(ptt_cat_open(config, &error)) << c.library;
    EXPECT_TRUE(
        error.starts_with(std::string("Can't load Hamlib (") + c.library + ") for PTT via CAT: "))
        << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(PttOutput, SettingsThatCannotWorkAreRefusedWithTheirFix) {
  struct case_t {
    const char* ini;
    const char* message;  // "" for no output and no error
  };
  const case_t cases[] = {
      {"", ""},
      {"PTT=VOX\n", ""},
      {"PTT=vox\n", ""},
      {"PTT=RTS\n", "PTT=RTS needs PTTLINE=, the serial device that keys the radio"},
      {"PTT=DTR\n", "PTT=DTR needs PTTLINE="},
      {"PTT=CAT\n", "PTT=CAT needs RIG= (and RIGDEVICE=) or RIGCTLD=host:port"},
      {"PTT=CAT\nRIG=abc\n", "RIG=abc: a Hamlib rig model number"},
      {"PTT=CAT\nRIG=1\nRIGSPEED=fast\n", "RIGSPEED=fast: the rig's serial speed in bit/s"},
      {"PTT=CAT\nRIGCTLD=localhost\n", "RIGCTLD=localhost: host:port"},
      {"PTT=CAT\nRIG=999998\n", "RIG=999998: Hamlib knows no such rig model"},
      {"PTT=CM108:/dev/hidraw0:9\n", "PTT=CM108:/dev/hidraw0:9: CM108:/dev/hidrawN"},
      {"PTT=CM108:/nonexistent/hidraw0\n",
       "Can't open PTT device /nonexistent/hidraw0: no such device"},
      {"PTT=PEDAL\n", "PTT=PEDAL: RTS, DTR, CAT, CM108:/dev/hidrawN[:GPIO] or VOX"},
      {"PTTLINE=/nonexistent/ttyQ9\n", "Can't open serial line /nonexistent/ttyQ9: no such device"},
      // Devices that would take every level and key nothing, or be written
      // over with reports; a FIFO must not hold up the start either.
      {"PTTLINE=/dev/null\n", "Can't use /dev/null as the PTT line: it is not a serial line"},
      {"PTT=DTR\nPTTLINE=fifo\n", "Can't use fifo as the PTT line: it is not a serial line"},
      {"PTTLINE=notes.txt\n", "Can't use notes.txt as the PTT line: it is not a serial line"},
      {"PTT=CM108:notes.txt\n", "Can't use notes.txt as the PTT device: it is not a hidraw device"},
      {"PTT=CM108:fifo:3\n", "Can't use fifo as the PTT device: it is not a hidraw device"},
      {"PTT=CM108:/dev/null\n", "Can't use /dev/null as the PTT device: it is not a hidraw device"},
  };
  tolaven_test::temp_workdir dir("tolaven-ptt-settings");
  dir.write("notes.txt", "the operator's notes\n");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  for (const auto& c : cases) {
    dir.write("TOLAVEN.INI", c.ini);
    platform_settings_reset();
    std::string error = "unchanged";
    const auto out = station_ptt_from_settings(&error);
    EXPECT_FALSE(out) << c.ini;
    EXPECT_TRUE(error.starts_with(c.message)) << c.ini << "gave: " << error;
    if (c.message[0] == 0) {
      EXPECT_EQ(error, "") << c.ini;
    }
  }
  EXPECT_EQ(dir.read("notes.txt"), "the operator's notes\n") << "never written over";
  dir.write("TOLAVEN.INI", "TXTIMEOUT=90\n");
  platform_settings_reset();
  std::string error;
  (void)station_ptt_from_settings(&error);
  EXPECT_EQ(station_tx_timeout_seconds(), 90.0);
  platform_settings_reset();
}

TEST(PttOutput, TheTimeOutIsReadOnItsOwnAndABadOneIsRefused) {
  struct case_t {
    const char* ini;
    double seconds;
    const char* message;  // "" when the value is good
  };
  const case_t cases[] = {
      {"", 600.0, ""},
      {"TXTIMEOUT=\n", 600.0, ""},
      {"TXTIMEOUT=0\n", 0.0, ""},
      {"TXTIMEOUT=86400\n", 86400.0, ""},
      {"TXTIMEOUT=ten\n", 600.0, "TXTIMEOUT=ten: whole seconds from 0 (no limit) to 86400"},
      {"TXTIMEOUT=-1\n", 600.0, "TXTIMEOUT=-1: whole seconds from 0 (no limit) to 86400"},
      {"TXTIMEOUT=1.5\n", 600.0, "TXTIMEOUT=1.5: whole seconds from 0 (no limit) to 86400"},
      {"TXTIMEOUT=86401\n", 600.0, "TXTIMEOUT=86401: whole seconds from 0 (no limit) to 86400"},
      // Only the time-out's own reader looks at it: a PTT setting that is
      // bad does not hide it, nor it a good PTT setting.
      {"PTT=PEDAL\nTXTIMEOUT=30\n", 30.0, ""},
  };
  tolaven_test::temp_workdir dir("tolaven-tx-limit");
  for (const auto& c : cases) {
    dir.write("TOLAVEN.INI", c.ini);
    platform_settings_reset();
    std::string error = "unchanged";
    EXPECT_EQ(station_tx_timeout_read(&error), c.message[0] == 0) << c.ini;
    EXPECT_EQ(error, c.message) << c.ini;
    EXPECT_EQ(station_tx_timeout_seconds(), c.seconds) << c.ini;
  }
  dir.write("TOLAVEN.INI", "TXTIMEOUT=ten\n");
  platform_settings_reset();
  std::string error;
  EXPECT_FALSE(station_ptt_from_settings(&error));
  EXPECT_EQ(error, "") << "not the PTT factory's to read";
  platform_settings_reset();
}

namespace {

// Waits up to `seconds` for the output's health to become `want`.
bool wait_health(ptt_output& out, ptt_health want, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (out.health() != want && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return out.health() == want;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(PttOutput, ACatLinkThatFailsWhileKeyedIsLostAndReleasedThroughANewOneWherePossible) {
  using mode = tolaven_test::rig_proxy::mode;
  struct case_t {
    const char* name;
    mode fault;
    bool kill_rig;
    const char* rig_after;  // the rig's PTT once the output gave up
    const char* outcome;
  };
  const case_t cases[] = {
      {"dropped", mode::drop, false, "0", "; PTT was released through a new connection"},
      {"silent", mode::silent, false, "1", "the radio may still be transmitting"},
      {"garbage", mode::garbage, false, "1", "the radio may still be transmitting"},
      {"rigctld killed", mode::forward, true, "", "the radio may still be transmitting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolaven_test::rigctld_dummy rig;
    if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
    tolaven_test::rig_proxy proxy(rig.port());
    ASSERT_TRUE(proxy.ok());
    ptt_cat_config config;
    config.model = ptt_cat_network_model();
    config.device = proxy.address();
    std::string error;
    auto out = ptt_cat_open(config, &error);
    ASSERT_TRUE(out) << error;
    ASSERT_TRUE(out->set(true));
    ASSERT_EQ(rig.wait_ptt("1", 3.0), "1");
    EXPECT_EQ(out->health(), ptt_health::ok);

    if (c.kill_rig)
      rig.kill();
    else
      proxy.set_mode(c.fault);
    // Found by the next reading of the dial (once a second), then tried
    // again for a few seconds.
    EXPECT_TRUE(wait_health(*out, ptt_health::failing, 4.0)) << out->fault();
    const auto lost = std::chrono::steady_clock::now();
    EXPECT_TRUE(out->fault().starts_with("PTT via CAT: the rigctld at " + proxy.address() + " "))
        << out->fault();
    EXPECT_TRUE(wait_health(*out, ptt_health::failed, 10.0)) << out->fault();
    EXPECT_LT(seconds_since(lost), 8.0);
    EXPECT_NE(out->fault().find(c.outcome), std::string::npos) << out->fault();
    EXPECT_FALSE(out->set(false)) << "a lost link takes no more commands";
    if (!c.kill_rig) {
      EXPECT_EQ(rig.ask("t"), c.rig_after);
    }

    // Closing the output waits no longer than the release may take.
    const auto closing = std::chrono::steady_clock::now();
    out.reset();
    EXPECT_LT(seconds_since(closing), 3.5);
  }
}

TEST(PttOutput, AReleaseThatTheRigNeverConfirmsEndsWithinTheReleaseWait) {
  using mode = tolaven_test::rig_proxy::mode;
  for (const mode fault : {mode::silent, mode::garbage}) {
    tolaven_test::rigctld_dummy rig;
    if (!rig.ok()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
    tolaven_test::rig_proxy proxy(rig.port());
    ASSERT_TRUE(proxy.ok());
    ptt_cat_config config;
    config.model = ptt_cat_network_model();
    config.device = proxy.address();
    std::string error;
    auto out = ptt_cat_open(config, &error);
    ASSERT_TRUE(out) << error;
    ASSERT_TRUE(out->set(true));
    ASSERT_EQ(rig.wait_ptt("1", 3.0), "1");
    proxy.set_mode(fault);
    // ESC at once: the release and the close, as at exit.
    const auto start = std::chrono::steady_clock::now();
    (void)out->set(false);
    line_guard_run();
    out.reset();
    EXPECT_LT(seconds_since(start), 3.5) << static_cast<int>(fault);
    // Asked again while the rig gives no answer: under load the dummy can
    // be slow to take a new client after the proxy's link went bad.
    EXPECT_EQ(rig.wait_ptt("1", 3.0), "1") << "nobody released it: the message says so";
  }
}
