// Figures for the idle wait alone: the processor time a bare main loop takes
// and how soon a byte is read after it has come in (target: within 1 ms), on
// the virtual line to a stand-in DSK thread
// and on a serial device (a pseudo-terminal). The loop is the terminal's:
// look at the line status, take a waiting byte, otherwise platform_idle_wait.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard.h"
#include "platform/process/virtual_clock.h"
#include "platform/timing.h"
#include "platform/uart/line_serial.h"
#include "platform/uart/line_virtual.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"

namespace {

constexpr int kBase = 0x3F8;
constexpr unsigned kDivisor = 74;  // the run-time rate, 115200 / 74 bit/s
constexpr double kCharSeconds = 10.0 / (115200.0 / kDivisor);

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Runs the main loop for `seconds`; returns the share of one core it used,
// and the read time of every byte taken.
double run_loop(double seconds, std::vector<double>* read_times) {
  const double cpu_start = cpu_seconds();
  const double start = platform_real_now();
  while (platform_real_now() - start < seconds) {
    if (inportb(kBase + 5) & 0x01) {
      (void)inportb(kBase);
      if (read_times) read_times->push_back(platform_real_now());
    } else {
      platform_idle_wait();
    }
  }
  return (cpu_seconds() - cpu_start) / (platform_real_now() - start);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Measures both figures with `write` playing the far end: it sends one byte
// and returns the time the byte is in the terminal's receive register.
template <typename Writer>
void measure(const char* name, Writer write) {
  outportb(kBase + 3, 0x83);
  outportb(kBase + 0, kDivisor);
  outportb(kBase + 1, 0);
  outportb(kBase + 3, 0x03);

  // A wait on a quiet line lasts until something comes: one byte ends the
  // quiet spell.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3050));
    write(0x00);
  });
  const double quiet = run_loop(3.0, nullptr);
  ender.join();
  if (inportb(kBase + 5) & 0x01) (void)inportb(kBase);
  std::printf("%s, quiet line:          %.2f%% of one core\n", name, quiet * 100);

  // One byte a symbol (32 ms), as the running DSK sends phase bytes, each at a
  // moment unrelated to the loop's waits.
  std::vector<double> arrivals;
  std::atomic<bool> stop{false};
  std::thread far_end([&] {
    for (int n = 0; !stop; ++n) {
      std::this_thread::sleep_for(std::chrono::microseconds(32000 + (n * 7919) % 3000));
      arrivals.push_back(write(static_cast<std::uint8_t>(n & 0xFE)));
    }
  });
  std::vector<double> read_times;
  const double busy = run_loop(6.0, &read_times);
  stop = true;
  far_end.join();

  std::vector<double> latency;
  const std::size_t count = std::min(read_times.size(), arrivals.size());
  for (std::size_t i = 0; i < count; ++i) latency.push_back(read_times[i] - arrivals[i]);
  std::printf("%s, a byte every 32 ms:  %.2f%% of one core; bytes sent %zu, read %zu\n", name,
              busy * 100, arrivals.size(), read_times.size());
  std::printf(
      "%s, read after arrival:  median %.3f ms, 99th percentile %.3f ms, max %.3f ms"
      " (target < 1 ms)\n",
      name, percentile(latency, 0.5) * 1e3, percentile(latency, 0.99) * 1e3,
      percentile(latency, 1.0) * 1e3);
}

}  // namespace

int main() {
  keyboard_use_script(true);

  // The software DSK's virtual line: a byte is in the register one character
  // time after the DSK wrote it.
  auto ends = virtual_line_create();
  port_map_install(kBase, ends.terminal);
  measure("virtual line", [&](std::uint8_t byte) {
    const double written = platform_real_now();
    ends.dsk->write_byte(byte);
    return written + kCharSeconds;
  });

  // A serial device, here a pseudo-terminal, which delivers at once.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  std::string error;
  auto serial = serial_line_open(ptsname(master), false, &error);
  if (!serial) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  port_map_install(kBase, serial);
  measure("serial line ", [&](std::uint8_t byte) {
    const double written = platform_real_now();
    [[maybe_unused]] auto n = ::write(master, &byte, 1);
    return written;
  });
  port_map_reset();
  close(master);
  return 0;
}
