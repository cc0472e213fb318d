// The millisecond delay, the wall clock, and the idle wait of the main loop.
#include "platform/timing.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <vector>

#include "platform/control/control_server.h"
#include "platform/keyboard.h"
#include "platform/process/host_turns.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"

namespace {

// The step of an idle wait under the virtual clock, and the longest a real
// one sleeps while some line cannot wake it (the scripted line has no
// descriptor). Otherwise a real wait lasts until something is due: a byte on
// a line, a key, the lone-ESC timer or a frame of the screen.
constexpr double kIdleWaitSeconds = 0.005;
// Descriptors a wait watches: the lines, the control socket and the keyboard.
constexpr std::size_t kMaxWaitFds = 8;

timespec to_timespec(double seconds) {
  seconds = std::max(seconds, 0.0);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  return ts;
}

}  // namespace

void delay(unsigned ms) {
  if (virtual_clock_enabled()) {
    virtual_clock_advance(ms * 1e-3);
    return;
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

long wallclock_seconds() {
  static const long epoch = static_cast<long>(time(nullptr));
  if (virtual_clock_enabled()) return epoch + static_cast<long>(std::floor(platform_now()));
  return static_cast<long>(time(nullptr));
}

namespace {
double host_wake_at = kNever;
}  // namespace

void platform_wake_at(double time) {
  host_wake_at = time;
}

void platform_wake_cancel() {
  host_wake_at = kNever;
}

void platform_idle_wait() {
  static std::vector<int> line_fds;
  line_fds.clear();
  double next_receive = kNever;
  bool unwatched = false;
  const bool arrived = port_map_service(line_fds, next_receive, unwatched);
  platform_count_host_turn();

  if (virtual_clock_enabled()) {
    if (!arrived) {
      double step = kIdleWaitSeconds;
      if (next_receive < kNever) step = std::min(step, next_receive - platform_now());
      virtual_clock_advance(step);
    }
    virtual_clock_run_idle_hook();
    return;
  }

  if (!arrived) {
    double wait = unwatched ? kIdleWaitSeconds : kNever;
    if (const int key_ms = keyboard_wait_ms(); key_ms >= 0) wait = std::min(wait, key_ms * 1e-3);
    if (next_receive < kNever) wait = std::min(wait, next_receive - platform_now());
    if (host_wake_at < kNever) wait = std::max(0.0, std::min(wait, host_wake_at - platform_now()));
    std::array<pollfd, kMaxWaitFds> fds{};
    nfds_t count = 0;
    for (const int fd : line_fds)
      if (count < fds.size() - 2) fds[count++] = {fd, POLLIN, 0};
    if (const int control_fd = control_server_fd(); control_fd >= 0)
      fds[count++] = {control_fd, POLLIN, 0};
    if (const int key_fd = keyboard_fd(); key_fd >= 0) fds[count++] = {key_fd, POLLIN, 0};
    const timespec timeout = to_timespec(wait);
    ppoll(fds.data(), count, wait < kNever ? &timeout : nullptr, nullptr);
  }
  // Whoever waited looks at the keyboard next (the main loop's kbhit, getch),
  // and draws the screen there, after the byte that ended the wait has been
  // taken: one frame then shows both.
}
