// The software DSK inline on the terminal's thread, behind the UART model on
// a virtual line, loaded and run by a host written against the registers:
// its phase bytes reach the receive register at the instants a board on a
// thread of its own gives them (a character time after each symbol instant,
// one symbol period apart) with the modem's own phases, and it meets what the
// host does in the order that board did; a host that sleeps in delay() meets
// them as it would meet that board's, overruns and all; the whole process
// wakes once a symbol, and while the board only receives once every second
// symbol, each byte still counted from its own instant and taken in a turn
// of the host's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsk/modems/symbol_channel.h"
#include "dsk/soft_dsk.h"
#include "platform/console/access.h"
#include "platform/keyboard.h"
#include "platform/process/host_turns.h"
#include "platform/process/settings.h"
#include "platform/process/virtual_clock.h"
#include "platform/timing.h"
#include "platform/uart/line_virtual.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "platform/uart/uart8250.h"
#include "tests/support/dsk_test_host.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kBase = 0x3F8;
constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kLsr = 5;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kTxEmpty = 0x20;
constexpr double kSymbolSeconds = 256.0 / 8000.0;
constexpr double kLoadCharSeconds = 11.0 / 57600.0;
constexpr double kRunCharSeconds = 10.0 / (115200.0 / 74.0);

void set_format(unsigned divisor, int stop_bits) {
  const auto framing = static_cast<unsigned char>(stop_bits == 2 ? 0x07 : 0x03);
  outportb(kBase + kLcr, framing | 0x80);
  outportb(kBase, static_cast<unsigned char>(divisor & 0xFF));
  outportb(kBase + 1, static_cast<unsigned char>(divisor >> 8));
  outportb(kBase + kLcr, framing);
}

// Sends when the transmitter is free; returns the moment the byte left.
double send(std::uint8_t byte) {
  while (!(inportb(kBase + kLsr) & kTxEmpty)) {
  }
  outportb(kBase, byte);
  return platform_now();
}

int receive(double timeout) {
  const double end = platform_now() + timeout;
  while (platform_now() < end) {
    if (inportb(kBase + kLsr) & kDataReady) return inportb(kBase);
    platform_idle_wait();
  }
  return -1;
}

int voluntary_switches_of_process() {
  int total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoi(line.substr(24));
  }
  return total;
}

// A host on the software DSK of the symbol channel (no audio), the DSK
// started as DSKLINE=soft starts it. start() loads and runs the shipped
// program and sets the run-time speed; the first phase byte is then due at
// first_phase().
class InlineDsk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("TOLAVEN.INI", "DSKAIR=symbols\n");
    platform_settings_reset();
    keyboard_use_script(true);
    console_use_terminal(false);
    port_map_reset();
  }
  void TearDown() override {
    port_map_reset();
    virtual_clock_enable(false);
    keyboard_use_script(false);
    platform_settings_reset();
  }

  void start(bool virtual_clock) {
    virtual_clock_enable(virtual_clock);
    auto ends = virtual_line_create();
    dsk::start_soft_dsk(ends.dsk);
    port_map_install(kBase, ends.terminal);
    set_format(2, 2);
    send(0x80);
    ASSERT_EQ(receive(1.0), 0x1B);
    const dsk_test::bytes load =
        dsk_test::load_bytes(dsk_test::parse_dsk(dsk::program_file_text()));
    for (std::size_t i = 0; i + 1 < load.size(); ++i) {
      send(load[i]);
      ASSERT_EQ(receive(1.0), load[i]) << "byte " << i;
    }
    // The run command crosses a character time after it left; the program's
    // first period runs then, and its byte crosses a character time later.
    first_phase_ = send(0x00) + kLoadCharSeconds + kRunCharSeconds;
    set_format(74, 1);
  }
  double first_phase() const { return first_phase_; }

 private:
  tolaven_test::temp_workdir dir_{"tolaven-inline"};
  double first_phase_ = 0;
};

TEST_F(InlineDsk, PhaseBytesComeAtTheBoardsInstantsWithTheModemsPhases) {
  start(true);
  ASSERT_FALSE(HasFailure());
  // The same modem run alone: with echo off it hears only its seeded noise.
  dsk::symbol_channel reference;
  for (int k = 0; k < 100; ++k) {
    int got = -1;
    double seen = 0;
    while (platform_now() < first_phase() + 100 * kSymbolSeconds) {
      const std::uint8_t status = inportb(kBase + kLsr);
      ASSERT_FALSE(status & kOverrun) << k;
      seen = platform_now();
      if (status & kDataReady) {
        got = inportb(kBase);
        break;
      }
      platform_idle_wait();
    }
    ASSERT_GE(got, 0) << "symbol " << k;
    // The idle wait ends at the byte's instant; the look costs a register
    // access or two of virtual time.
    const double due = first_phase() + k * kSymbolSeconds;
    EXPECT_GE(seen, due - 1e-9) << k;
    EXPECT_LT(seen, due + 5e-6) << k;
    std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
    ASSERT_EQ(reference.run_symbol(dsk::tx_symbol{}, phases), 1);
    EXPECT_EQ(got, phases[0] & 0xFE) << k;
  }
}

TEST_F(InlineDsk, WhatTheHostDoesAfterASymbolsInstantComesAfterItsPeriod) {
  // DTR raised between symbol 1's instant and the moment its byte crosses:
  // a board on a thread of its own had run that period already, so its
  // byte still comes, at its time; the reset then silences the board.
  start(true);
  ASSERT_FALSE(HasFailure());
  ASSERT_GE(receive(1.0), 0);
  const double symbol_1 = first_phase() - kRunCharSeconds + kSymbolSeconds;
  virtual_clock_advance_to(symbol_1 + kRunCharSeconds / 2);
  outportb(kBase + kMcr, 0x01);
  double seen = -1;
  while (platform_now() < symbol_1 + kSymbolSeconds) {
    if (inportb(kBase + kLsr) & kDataReady) {
      seen = platform_now();
      inportb(kBase);
      break;
    }
    platform_idle_wait();
  }
  EXPECT_NEAR(seen, symbol_1 + kRunCharSeconds, 5e-6);
  EXPECT_EQ(receive(0.3), -1);
}

TEST_F(InlineDsk, AHostInDelayMeetsEachByteAtItsInstantOverrunsIncluded) {
  // A host that sleeps between looks finds what has crossed since its last
  // look: one byte, or with two or more an overrun, as the UART would have
  // them from a board that runs all the while.
  for (const unsigned ms : {10u, 25u, 70u}) {
    SCOPED_TRACE(ms);
    start(true);
    ASSERT_FALSE(HasFailure());
    // Phase bytes cross at first + k periods.
    const double first = first_phase();
    const auto crossed = [first](double from, double to) {
      const auto last_by = [first](double t) {
        return t < first ? -1.0 : std::floor((t - first) / kSymbolSeconds);
      };
      return static_cast<int>(last_by(to) - last_by(from));
    };
    while (inportb(kBase + kLsr) & kDataReady) inportb(kBase);
    double last_look = platform_now();
    int bytes = 0;
    int overruns = 0;
    for (int look = 0; look < 100; ++look) {
      delay(ms);
      const std::uint8_t status = inportb(kBase + kLsr);
      const double now = platform_now();
      if (status & kDataReady) {
        inportb(kBase);
        ++bytes;
      }
      if (status & kOverrun) ++overruns;
      const int n = crossed(last_look, now);
      EXPECT_EQ((status & kDataReady) != 0, n >= 1) << "look " << look;
      EXPECT_EQ((status & kOverrun) != 0, n >= 2) << "look " << look;
      last_look = platform_now();
    }
    EXPECT_GT(bytes, 0);
    if (ms < 32) {
      EXPECT_EQ(overruns, 0);
    } else {
      EXPECT_GT(overruns, 0);
    }
    port_map_reset();
  }
}

// How late the idle wait may sleep: the bound port_map_service gives it.
double wait_bound() {
  std::vector<int> fds;
  double next = kNever;
  bool unwatched = false;
  port_map_service(fds, next, unwatched);
  return next;
}

TEST_F(InlineDsk, WhileQuietTwoSymbolsComeOnOneWakeEachInAHostTurnOfItsOwn) {
  // The board only receives: the wait may sleep to the next symbol's due
  // time. The late symbol then runs as of its own due time and the next
  // one after the host's turn, so the receive register holds one byte at a
  // time, each counted from its own instant, with the modem's phases.
  start(true);
  ASSERT_FALSE(HasFailure());
  dsk::symbol_channel reference;
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  ASSERT_EQ(reference.run_symbol(dsk::tx_symbol{}, phases), 1);
  ASSERT_EQ(receive(1.0), phases[0] & 0xFE);
  line_backend& line = port_map_find(kBase)->backend();
  for (int pair = 0; pair < 3; ++pair) {
    SCOPED_TRACE(pair);
    const double due = first_phase() + (2 * pair + 1) * kSymbolSeconds;
    EXPECT_NEAR(line.due_time(), due, 1e-6);
    EXPECT_NEAR(line.wake_time(), due + kSymbolSeconds, 1e-6);
    EXPECT_NEAR(wait_bound(), due + kSymbolSeconds, 1e-6);
    virtual_clock_advance_to(line.wake_time());
    for (int k = 0; k < 2; ++k) {
      // The symbol's byte as the line has it, before the UART takes it.
      const std::optional<line_byte> byte = line.peek_receive(platform_now());
      ASSERT_TRUE(byte) << k;
      EXPECT_NEAR(byte->arrival, due + k * kSymbolSeconds, 1e-6) << k;
      const std::uint8_t status = inportb(kBase + kLsr);
      EXPECT_FALSE(status & kOverrun) << k;
      ASSERT_TRUE(status & kDataReady) << k;
      ASSERT_EQ(reference.run_symbol(dsk::tx_symbol{}, phases), 1);
      EXPECT_EQ(inportb(kBase), phases[0] & 0xFE) << k;
      // Nothing more until the host has had its turn.
      EXPECT_FALSE(line.peek_receive(platform_now())) << k;
      EXPECT_FALSE(inportb(kBase + kLsr) & (kDataReady | kOverrun)) << k;
      platform_count_host_turn();
    }
  }
}

TEST_F(InlineDsk, ACommandByteOrPttEndsTheLeaveToComeLate) {
  // A byte sent to the DSK: the wait ends when it has crossed, and the
  // board answers "B" 0xFF with its empty report a character time later,
  // as a board on a thread of its own does.
  start(true);
  ASSERT_FALSE(HasFailure());
  ASSERT_GE(receive(1.0), 0);
  line_backend& line = port_map_find(kBase)->backend();
  ASSERT_GT(line.wake_time(), line.due_time());
  send(0x42);
  const double crossed = send(0xFF) + kRunCharSeconds;
  EXPECT_NEAR(line.due_time(), crossed, 1e-9);
  EXPECT_NEAR(wait_bound(), crossed, 1e-9);
  double seen = 0;
  while (!(inportb(kBase + kLsr) & kDataReady)) platform_idle_wait();
  seen = platform_now();
  EXPECT_EQ(inportb(kBase), 0x03);
  EXPECT_NEAR(seen, crossed + kRunCharSeconds, 5e-6);

  // PTT keyed: the step is due at once and the wait sleeps to each symbol's
  // due time while it stays keyed; released, the leave comes back.
  for (const int mcr : {0x02, 0x00}) {
    SCOPED_TRACE(mcr);
    outportb(kBase + kMcr, static_cast<unsigned char>(mcr));
    EXPECT_LE(line.due_time(), platform_now());
    for (int k = 0; k < 2; ++k) {
      ASSERT_GE(receive(1.0), 0);
      platform_count_host_turn();
      wait_bound();  // the step after the byte has run
      if (mcr != 0) {
        EXPECT_EQ(line.wake_time(), line.due_time()) << k;
      } else {
        EXPECT_NEAR(line.wake_time(), line.due_time() + kSymbolSeconds, 1e-6) << k;
      }
    }
  }
}

TEST_F(InlineDsk, TheProcessWakesOncePerSymbol) {
  // Real time: the DSK's symbol period runs in the terminal's wait for its
  // byte, so the process sleeps once a symbol. A DSK on a thread of its own
  // woke as well, a character time before the terminal: twice a symbol.
  start(false);
  ASSERT_FALSE(HasFailure());
  ASSERT_GE(receive(1.0), 0);
  constexpr int kSymbols = 40;
  const int before = voluntary_switches_of_process();
  int bytes = 0;
  while (bytes < kSymbols) {
    if (inportb(kBase + kLsr) & kDataReady) {
      inportb(kBase);
      ++bytes;
    } else {
      platform_idle_wait();
    }
  }
  const int wakes = voluntary_switches_of_process() - before;
  EXPECT_LE(wakes, kSymbols + kSymbols / 4) << wakes << " wakes over " << kSymbols << " symbols";
}

}  // namespace
