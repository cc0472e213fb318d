// The virtual line to the software DSK: bytes both ways paced at the line
// rate, the DSK seeing DTR, RTS and the format, the idle wait's wakeup (a
// descriptor, or for a DSK stepped inline its due time alone), and
// the mapping of DSKLINE=soft to the registered starter, and a DSK stepped
// inline that is lost ending the terminal.
#include "platform/uart/line_virtual.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/host_turns.h"
#include "platform/process/settings.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"
#include "platform/uart/uart8250.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kLsr = 5;

void program(uart8250& uart, unsigned divisor, std::uint8_t framing) {
  uart.write(kLcr, framing | 0x80);
  uart.write(0, static_cast<std::uint8_t>(divisor & 0xFF));
  uart.write(1, static_cast<std::uint8_t>(divisor >> 8));
  uart.write(kLcr, framing);
}

TEST(VirtualLine, CarriesBytesBothWaysAtTheLineRate) {
  auto ends = virtual_line_create();
  uart8250 uart(0x3F8, ends.terminal, nullptr);
  program(uart, 2, 0x07);  // 57600 bit/s, 11 bits a byte
  const double char_time = 11.0 / 57600;
  EXPECT_EQ(ends.dsk->read_byte(0), virtual_line_peer::kLineChanged);
  EXPECT_DOUBLE_EQ(ends.dsk->bits_per_second(), 57600.0);
  EXPECT_EQ(ends.dsk->stop_bits(), 2);

  // The DSK echoes on its own thread, noting when each byte reached it.
  std::vector<double> dsk_times;
  std::atomic<bool> stop{false};
  std::thread dsk([&] {
    while (!stop) {
      const int b = ends.dsk->read_byte(20);
      if (b < 0) continue;
      dsk_times.push_back(platform_real_now());
      ends.dsk->write_byte(static_cast<std::uint8_t>(b));
    }
  });

  // Every wait is bounded, so that a lost byte fails the test instead of
  // hanging it.
  const double give_up = platform_real_now() + 10.0;
  auto wait_for_status = [&](std::uint8_t bit) {
    while (!(uart.read(kLsr) & bit)) {
      if (platform_real_now() > give_up) return false;
    }
    return true;
  };
  std::vector<std::uint8_t> echoed;
  std::vector<double> sent_at;
  for (int i = 0; i < 40; ++i) {
    if (!wait_for_status(0x20)) break;
    sent_at.push_back(platform_real_now());
    uart.write(0, static_cast<std::uint8_t>(i * 7));
    if (!wait_for_status(0x01)) break;
    echoed.push_back(uart.read(0));
  }
  stop = true;
  dsk.join();

  ASSERT_EQ(echoed.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(echoed[i], static_cast<std::uint8_t>(i * 7));
  // A byte is never at the far end before it had time to cross.
  ASSERT_EQ(dsk_times.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_GE(dsk_times[i] - sent_at[i], char_time * 0.999);

  // A burst from the DSK comes in no faster than one byte a character time.
  // The UART holds one byte, as the real one does: if this thread is kept
  // off the processor for more than a character time, a byte is overrun and
  // the burst cannot be checked.
  const double burst_written = platform_real_now();
  for (std::uint8_t b = 1; b <= 8; ++b) ends.dsk->write_byte(b);
  std::vector<double> ready_at;
  std::vector<std::uint8_t> burst;
  bool overrun = false;
  while (burst.size() < 8 && !overrun && platform_real_now() < give_up) {
    const std::uint8_t status = uart.read(kLsr);
    overrun = (status & 0x02) != 0;
    if (status & 0x01) {
      ready_at.push_back(platform_real_now());
      burst.push_back(uart.read(0));
    }
  }
  if (overrun) GTEST_SKIP() << "this thread was descheduled for a character time; burst overrun";
  EXPECT_EQ(burst, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_GE(ready_at.back() - burst_written, 8 * char_time * 0.999);
}

TEST(VirtualLine, DskSeesModemControlAndWakesTheTerminal) {
  auto ends = virtual_line_create();
  uart8250 uart(0x3F8, ends.terminal, nullptr);
  EXPECT_EQ(ends.dsk->read_byte(0), virtual_line_peer::kTimeout);
  uart.write(kMcr, 0x01);
  EXPECT_EQ(ends.dsk->read_byte(0), virtual_line_peer::kLineChanged);
  EXPECT_TRUE(ends.dsk->dtr());
  EXPECT_FALSE(ends.dsk->rts());
  uart.write(kMcr, 0x03);
  EXPECT_EQ(ends.dsk->read_byte(0), virtual_line_peer::kLineChanged);
  EXPECT_TRUE(ends.dsk->rts());
  uart.write(kMcr, 0x03);  // no change, nothing to report
  EXPECT_EQ(ends.dsk->read_byte(0), virtual_line_peer::kTimeout);

  // A byte from the DSK makes the wakeup descriptor readable once it has
  // crossed the line (a fifth of a second at 50 bit/s), until cleared; the
  // next byte's crossing rearms it when the terminal takes the first.
  program(uart, 2304, 0x03);
  const int fd = ends.terminal->wakeup_fd();
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  const double written = platform_real_now();
  ends.dsk->write_byte(0x55);
  ends.dsk->write_byte(0x56);
  EXPECT_EQ(poll(&p, 1, 0), 0);
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_GE(platform_real_now() - written, 0.2 * 0.999);
  ends.terminal->clear_wakeup();
  EXPECT_EQ(poll(&p, 1, 0), 0);
  ends.terminal->pop_receive();
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_GE(platform_real_now() - written, 0.4 * 0.999);
  ends.terminal->clear_wakeup();
  ends.terminal->pop_receive();
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

// The DSK asleep until a far deadline (its next symbol) is woken by what the
// terminal does meanwhile: a byte once it has crossed, a line change at once.
TEST(VirtualLine, SleepingDskWakesForTheTerminalsBytesAndLineChanges) {
  auto ends = virtual_line_create();
  uart8250 uart(0x3F8, ends.terminal, nullptr);
  program(uart, 384, 0x03);  // 300 bit/s: a byte crosses in 33 ms
  ASSERT_EQ(ends.dsk->read_byte(0), virtual_line_peer::kLineChanged);
  const double char_time = 10.0 / 300;

  // Each round: what the terminal does, and what the DSK must read.
  struct step {
    int mcr;  // -1: send a byte instead
    int expect;
  };
  for (const step r : {step{-1, 0x5A}, step{0x01, virtual_line_peer::kLineChanged}}) {
    std::atomic<double> did{0};
    double took = 0;
    int got = 0;
    std::thread dsk([&] {
      got = ends.dsk->read_byte(3000);
      took = platform_real_now() - did.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the DSK is asleep by then
    did = platform_real_now();
    if (r.mcr < 0) {
      uart.write(0, 0x5A);
    } else {
      uart.write(kMcr, static_cast<std::uint8_t>(r.mcr));
    }
    dsk.join();
    EXPECT_EQ(got, r.expect);
    if (r.mcr < 0) {
      EXPECT_GE(took, char_time * 0.999);
    }
    EXPECT_LT(took, 1.0);
  }
}

TEST(VirtualLine, HostWaitingForTheTransmitterSleepsInsteadOfSpinning) {
  auto ends = virtual_line_create();
  uart8250 uart(0x3F8, ends.terminal, nullptr);
  constexpr std::uint8_t kTxEmpty = 0x20;
  constexpr std::uint8_t kDataReady = 0x01;

  // The sending loop at 300 bit/s: a byte takes 33 ms, in which a loop that
  // spins reads the line status hundreds of thousands of times. It sleeps
  // from its second look on, until the transmitter frees.
  program(uart, 384, 0x03);
  uart.write(0, 0x41);
  double start = platform_real_now();
  int reads = 1;
  while (!(uart.read(kLsr) & kTxEmpty)) ++reads;
  EXPECT_LE(reads, 4);
  EXPECT_GE(platform_real_now() - start, 10.0 / 300 * 0.999);

  // A byte that comes in ends the sleep: with two bytes to send (66 ms) and
  // one on its way from the DSK (there at 33 ms), the loop sees the byte
  // while the transmitter is still busy.
  uart.write(0, 0x42);
  uart.write(0, 0x43);
  ends.dsk->write_byte(0x5A);
  reads = 1;
  std::uint8_t status = 0;
  while (!((status = uart.read(kLsr)) & (kTxEmpty | kDataReady))) ++reads;
  EXPECT_LE(reads, 4);
  EXPECT_EQ(status & (kTxEmpty | kDataReady), kDataReady);
  EXPECT_EQ(uart.read(0), 0x5A);
  while (!(uart.read(kLsr) & kTxEmpty)) {
  }

  // Between two turns of the host (the main loop's passes, each looking at
  // the keyboard) the transmitter's state is only read, never waited for:
  // at 50 bit/s the byte takes 200 ms, and both looks find it busy.
  program(uart, 2304, 0x03);
  uart.write(0, 0x44);
  start = platform_real_now();
  EXPECT_FALSE(uart.read(kLsr) & kTxEmpty);
  platform_count_host_turn();
  EXPECT_FALSE(uart.read(kLsr) & kTxEmpty);
  EXPECT_LT(platform_real_now() - start, 0.2);
}

TEST(VirtualLine, AnInlineDskIsWaitedForByItsDueTimeAloneWithoutADescriptor) {
  // A DSK on a thread of its own wakes the terminal through the line's
  // descriptor. One stepped inline queues its bytes in its steps, so the
  // waits need only its due time: the descriptor is left out of them.
  for (const bool inline_dsk : {false, true}) {
    auto ends = virtual_line_create();
    if (inline_dsk) {
      ends.dsk->run_on_terminal_thread([](double now) { return now + 0.032; });
    }
    port_map_reset();
    port_map_install(0x3F8, ends.terminal);
    inportb(0x3F8 + kLsr);
    std::vector<int> fds;
    double next = kNever;
    bool unwatched = false;
    port_map_service(fds, next, unwatched);
    EXPECT_FALSE(unwatched) << inline_dsk;
    EXPECT_EQ(ends.terminal->known_ahead(), inline_dsk);
    if (inline_dsk) {
      EXPECT_TRUE(fds.empty());
      EXPECT_LT(next, kNever);
    } else {
      EXPECT_EQ(fds, std::vector<int>{ends.terminal->wakeup_fd()});
    }
    port_map_reset();
  }
}

TEST(VirtualLine, ALateInlineStepsBytesAreTakenOneAHostTurnEach) {
  // An inline DSK that lets its step come a period late, as the software DSK
  // does while it only receives: run then, the step runs as of its due time,
  // and what it sent (a byte a period, or two where a receiver's clock
  // slips) reaches the receive register one byte a turn of the host's, in
  // order, never overrun.
  virtual_clock_enable(true);
  constexpr double kPeriod = 0.032;
  for (const int per_period : {1, 2}) {
    SCOPED_TRACE(per_period);
    auto ends = virtual_line_create();
    virtual_line_peer* dsk = ends.dsk.get();
    const double char_time = 10.0 / (115200.0 / 74);
    double instant = platform_now() + kPeriod;
    std::vector<double> stepped;
    std::uint8_t sent = 0;
    dsk->run_on_terminal_thread([&](double now) -> virtual_line_peer::inline_due {
      while (dsk->read_byte_by(now) != virtual_line_peer::kTimeout) {
      }
      stepped.push_back(now);
      for (; instant <= now; instant += kPeriod)
        for (int b = 0; b < per_period; ++b) dsk->write_byte_sent_at(sent++, instant);
      return {instant + char_time, instant + kPeriod + char_time};
    });
    uart8250 uart(0x3F8, ends.terminal, nullptr);
    program(uart, 74, 0x03);
    uart.read(kLsr);
    std::uint8_t expected = 0;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const double due = ends.terminal->due_time();
      ASSERT_NEAR(ends.terminal->wake_time(), due + kPeriod, 1e-9);
      virtual_clock_advance_to(ends.terminal->wake_time());
      stepped.clear();
      for (int pass = 0; pass < 2 * per_period; ++pass) {
        std::uint8_t status = uart.read(kLsr);
        // The last byte of the later period may still be on its way: the
        // host waits for it, as it always did.
        if (!(status & 0x01) && uart.next_receive_time() < kNever) {
          // Not due before it has crossed: a wait would not sleep at all.
          EXPECT_GT(ends.terminal->due_time(), platform_now());
          virtual_clock_advance_to(uart.next_receive_time());
          status = uart.read(kLsr);
        }
        EXPECT_FALSE(status & 0x02) << pass;
        ASSERT_TRUE(status & 0x01) << pass;
        EXPECT_EQ(uart.read(0), expected++);
        EXPECT_FALSE(uart.read(kLsr) & 0x01) << pass;  // nothing more this turn
        platform_count_host_turn();
      }
      // Each period ran in a step of its own, as of its own due time.
      ASSERT_EQ(stepped.size(), 2u);
      EXPECT_NEAR(stepped[0], due, 1e-9);
      EXPECT_NEAR(stepped[1], due + kPeriod, 1e-9);
    }
  }
  virtual_clock_enable(false);
}

std::shared_ptr<virtual_line_peer> g_started_peer;
int g_starts = 0;

void test_starter(std::shared_ptr<virtual_line_peer> peer) {
  g_started_peer = std::move(peer);
  ++g_starts;
}

TEST(VirtualLine, DsklineSoftStartsTheSoftwareDskOnFirstAccess) {
  const tolaven_test::temp_workdir dir("tolaven-soft");
  if (std::FILE* fp = std::fopen("TOLAVEN.INI", "w")) {
    std::fputs("PORT=2\r\nDSKLINE=soft\r\n", fp);
    std::fclose(fp);
  }
  platform_settings_reset();
  port_map_reset();
  platform_register_soft_dsk(test_starter);

  EXPECT_EQ(g_starts, 0);
  outportb(0x2F8 + kMcr, 0x01);
  EXPECT_EQ(g_starts, 1);
  inportb(0x2F8 + kLsr);
  EXPECT_EQ(g_starts, 1);
  ASSERT_TRUE(g_started_peer);
  EXPECT_TRUE(g_started_peer->dtr());
  g_started_peer->write_byte(0x3C);
  while (!(inportb(0x2F8 + kLsr) & 0x01)) {
  }
  EXPECT_EQ(inportb(0x2F8), 0x3C);

  port_map_reset();
  platform_register_soft_dsk(nullptr);
  g_started_peer.reset();
  platform_settings_reset();
}

TEST(VirtualLineDeathTest, AnInlineDskThatIsLostEndsTheTerminalWithItsMessage) {
  // The step runs at the terminal's next register access; what it tells
  // the line there ends the program as a failed line does. The child is a
  // fork of this process, so it writes into the same folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const tolaven_test::temp_dir dir("tolaven-lost");
  const std::string out = dir.file("stdout.txt");
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(3);
        auto ends = virtual_line_create();
        virtual_line_peer* dsk = ends.dsk.get();
        ends.dsk->run_on_terminal_thread([dsk](double) {
          dsk->lost("software DSK stopped: its modem is gone");
          return std::numeric_limits<double>::infinity();
        });
        port_map_reset();
        port_map_install(0x3F8, ends.terminal);
        inportb(0x3F8 + kLsr);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.read("stdout.txt"), "software DSK stopped: its modem is gone\n");
}

}  // namespace
