// The termios line against a pseudo-terminal: raw bytes both ways, the line
// format as the kernel holds it (115200 / 74 bit/s through the arbitrary-rate
// interface), a line without modem-control lines, and the messages and exit
// code when the device cannot be opened or goes away.
#include "platform/uart/line_serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/settings.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "platform/uart/uart8250.h"
#include "tests/support/scenario.h"

namespace {

// A pseudo-terminal pair; the test plays the far end on the master.
class pty_pair {
 public:
  pty_pair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
      slave_path_ = ptsname(master_);
  }
  ~pty_pair() {
    if (master_ >= 0) close(master_);
  }
  pty_pair(const pty_pair&) = delete;
  pty_pair& operator=(const pty_pair&) = delete;

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // What the terminal sent, until `want` bytes have come or `ms`
  // milliseconds of quiet (long enough for a loaded machine).
  std::string drain(std::size_t want, int ms = 5000) const {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    while (got.size() < want && poll(&p, 1, ms) > 0) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

void program(uart8250& uart, unsigned divisor, std::uint8_t framing) {
  uart.write(3, framing | 0x80);
  uart.write(0, static_cast<std::uint8_t>(divisor & 0xFF));
  uart.write(1, static_cast<std::uint8_t>(divisor >> 8));
  uart.write(3, framing);
}

TEST(SerialLine, SetsTheFormatAndCarriesRawBytesBothWays) {
  pty_pair pty;
  ASSERT_FALSE(pty.slave_path().empty());
  std::string error;
  auto line = serial_line_open(pty.slave_path(), false, &error);
  ASSERT_TRUE(line) << error;
  uart8250 uart(0x3F8, line, nullptr);

  struct case_t {
    unsigned divisor;
    std::uint8_t framing;
    unsigned speed;
    bool two_stop_bits;
  };
  for (const case_t c : {case_t{74, 0x03, 1557, false}, case_t{2, 0x07, 57600, true},
                         case_t{48, 0x07, 2400, true}}) {
    program(uart, c.divisor, c.framing);
    termios2 tio{};
    ASSERT_EQ(ioctl(pty.master(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, c.speed) << c.divisor;
    EXPECT_EQ(tio.c_ispeed, c.speed) << c.divisor;
    EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  }

  // A pseudo-terminal has no DTR or RTS: setting them is no error.
  uart.write(4, 0x03);
  uart.write(4, 0x00);

  // Control characters cross unchanged in both directions.
  const std::string out = {'\r', '\n', 0x03, 0x11, 0x13, 0x7F, static_cast<char>(0xFF), 0x00};
  for (const char ch : out) {
    while (!(uart.read(5) & 0x20)) {
    }
    uart.write(0, static_cast<std::uint8_t>(ch));
  }
  EXPECT_EQ(pty.drain(out.size()), out);

  ASSERT_EQ(write(pty.master(), out.data(), out.size()), static_cast<ssize_t>(out.size()));
  std::string in;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (in.size() < out.size() && std::chrono::steady_clock::now() < until)
    if (uart.read(5) & 0x01) in.push_back(static_cast<char>(uart.read(0)));
  EXPECT_EQ(in, out);
}

TEST(SerialLine, OpenFailuresNameTheDeviceAndTheReason) {
  std::string error;
  EXPECT_FALSE(serial_line_open("/nonexistent/ttyQ9", false, &error));
  EXPECT_TRUE(error.starts_with("Can't open serial line /nonexistent/ttyQ9: no such device. "))
      << error;
  EXPECT_NE(error.find("/dev/serial/by-id"), std::string::npos) << error;
  EXPECT_FALSE(serial_line_open("/dev/null", false, &error));
  EXPECT_EQ(error, "Can't use /dev/null as a serial line: Inappropriate ioctl for device");
}

// The programs below run in the harness: they drop its scripted lines and
// let the port map open what TOLAVEN.INI names.
int opens_the_configured_line() {
  port_map_reset();
  (void)inportb(0x3F8 + 5);
  return 0;
}

int g_base = 0x3F8;

int opens_the_line_at_base() {
  port_map_reset();
  (void)inportb(g_base + 5);
  return 0;
}

// Maps port 1 to a pseudo-terminal of its own, then closes the far end.
int loses_the_line() {
  std::optional<pty_pair> pty(std::in_place);
  if (std::FILE* fp = std::fopen("TOLAVEN.INI", "w")) {
    std::fprintf(fp, "DSKLINE=%s\n", pty->slave_path().c_str());
    std::fclose(fp);
  }
  platform_settings_reset();
  port_map_reset();
  (void)inportb(0x3F8 + 5);
  std::printf("%s: ", pty->slave_path().c_str());
  pty.reset();
  for (;;) (void)inportb(0x3F8 + 5);
}

TEST(SerialLine, LineFailuresEndTheProgramWithCodeOne) {
  scenario s;
  s.time_limit = 1.0;
  s.program = opens_the_configured_line;
  s.files["TOLAVEN.INI"] = "PORT=1\r\nDSKLINE=/nonexistent/ttyQ9\r\n";
  auto r = run_scenario(s);
  EXPECT_TRUE(r.ended_with(1));
  EXPECT_TRUE(r.output.starts_with("Can't open serial line /nonexistent/ttyQ9: no such device. "))
      << r.output;

  pty_pair pty;
  ASSERT_FALSE(pty.slave_path().empty());
  s.files["TOLAVEN.INI"] = "DSKLINE=" + pty.slave_path() + "\n";
  r = run_scenario(s);
  EXPECT_TRUE(r.ended_with(0)) << r.output;

  // Each base maps to its own device; the machine's ports are never opened
  // from a test program.
  s.program = opens_the_line_at_base;
  const std::pair<int, const char*> bases[] = {
      {0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}, {0x3E8, "/dev/ttyS2"}, {0x2E8, "/dev/ttyS3"}};
  s.files["TOLAVEN.INI"] = "";
  for (const auto& [base, device] : bases) {
    g_base = base;
    r = run_scenario(s);
    EXPECT_TRUE(r.ended_with(1));
    EXPECT_EQ(r.output, std::string("Can't open serial line ") + device +
                            ": refused, it belongs to the machine\n");
  }
  s.files["TOLAVEN.INI"] = "DSKLINE=/dev/ttyUSB0\n";
  r = run_scenario(s);
  EXPECT_EQ(r.output, "Can't open serial line /dev/ttyUSB0: refused, it belongs to the machine\n");

  s.program = loses_the_line;
  r = run_scenario(s);
  EXPECT_TRUE(r.ended_with(1));
  const std::string path = r.output.substr(0, r.output.find(':'));
  EXPECT_EQ(r.output, path + ": Serial line " + path + " was hung up\n");
}

}  // namespace
