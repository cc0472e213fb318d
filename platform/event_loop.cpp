// The event pump: the service after every wake, the poll set and the due
// times of the idle wait, and the terminal that follows the console's mode.
#include "platform/event_loop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/console/access.h"
#include "platform/console/renderer.h"
#include "platform/console/state.h"
#include "platform/control/control_server.h"
#include "platform/keyboard.h"
#include "platform/notice_display.h"
#include "platform/process/host_turns.h"
#include "platform/process/terminal_guard.h"
#include "platform/process/virtual_clock.h"
#include "platform/process/wait_time.h"
#include "platform/uart/port_map.h"

namespace {

// The step of an idle wait under the virtual clock, and the longest a real
// one sleeps while some line cannot wake it (the scripted line has no
// descriptor).
constexpr double kIdleWaitSeconds = 0.005;
// Descriptors a wait watches: the lines, the control socket and the keyboard.
constexpr std::size_t kMaxWaitFds = 8;

double host_wake_at = kNever;
// When the last wait's poll found the keyboard and the control socket with
// nothing to read, on the real clock; -infinity when it did not. For a
// moment after it the services that follow do not ask them again: at 31.25
// phase bytes a second those looks were a third of the terminal's system
// calls. A key that comes meanwhile ends the next wait at once, and a pass
// that runs on without waiting looks again after kQuietTrustSeconds.
double quiet_polled_at = -kNever;
constexpr double kQuietTrustSeconds = 0.001;
// Whether the last frame due while a line's far end was due at once as well
// was held for what that brings. Every other such frame is drawn instead, so
// that with two phase bytes a wake the frames do not always show the same
// byte of a pair: on a run of phase reversals the tuning indicator would
// stand still.
bool held_frame = false;
// Whether the terminal is ours: the renderer up, or at least key mode when
// there is no screen to draw on (stdout redirected).
bool terminal_owned = false;

// The console only models the screen; a text mode selected there takes the
// terminal over here, and the plain mode gives it back.
void follow_console_mode() {
  const bool wanted = console_in_text_mode() && console_uses_terminal();
  if (wanted == terminal_owned) return;
  terminal_owned = wanted;
  if (wanted) {
    if (!renderer_start()) terminal_key_mode_enter();
  } else {
    renderer_stop();
    terminal_key_mode_leave();
  }
}

double seconds_of_ms(long ms) {
  return ms >= 0 ? static_cast<double>(ms) * 1e-3 : kNever;
}

// Seconds until the pump's own next due time: the lone-ESC timer or a
// screen frame. A frame not yet due has no wake of its own when the
// waiter's next one comes within a frame interval of it: the host's pass
// after that wake draws it, with what the wake brought.
double seconds_until_pump_due(double waiter_wait) {
  const double frame = seconds_of_ms(renderer_wait_ms(platform_real_ms()));
  const bool frame_rides = frame > 0 && waiter_wait <= frame + seconds_of_ms(kRendererFrameMs);
  return std::min(seconds_of_ms(keyboard_wait_ms()), frame_rides ? kNever : frame);
}

// Seconds until the waiter's next due time: a byte on its way, the host's
// wake-up, or the next look at a line that cannot wake the wait.
double seconds_until_waiter_due(double next_receive, bool unwatched) {
  double wait = unwatched ? kIdleWaitSeconds : kNever;
  const double now = platform_now();
  if (next_receive < kNever) wait = std::min(wait, next_receive - now);
  if (host_wake_at < kNever) wait = std::min(wait, host_wake_at - now);
  return std::max(wait, 0.0);
}

}  // namespace

void event_loop_service() {
  const long now_ms = platform_real_ms();
  const bool quiet = platform_real_now() - quiet_polled_at < kQuietTrustSeconds;
  keyboard_read(now_ms, quiet);
  control_server_service(quiet);
  notice_display_service();
  follow_console_mode();
  // A line's far end due at once (an inline DSK with a late symbol or byte
  // still to hand over) brings it in the host's next pass: one frame then
  // shows both, every other time.
  if (port_map_due_time() <= platform_now() && renderer_wait_ms(now_ms) == 0) {
    held_frame = !held_frame;
    if (held_frame) return;
  }
  renderer_update(now_ms);
}

void event_loop_wait() {
  static std::vector<int> line_fds;
  line_fds.clear();
  double next_receive = kNever;
  bool unwatched = false;
  // The wait is the host's turn: a late byte a line held for it comes now.
  platform_count_host_turn();
  const bool arrived = port_map_service(line_fds, next_receive, unwatched);

  if (virtual_clock_enabled()) {
    // A wait costs nothing here: it steps to each due time, never later.
    if (!arrived) {
      double step = kIdleWaitSeconds;
      for (const double next : {next_receive, port_map_due_time()})
        if (next < kNever) step = std::min(step, next - platform_now());
      virtual_clock_advance(step);
    }
    virtual_clock_run_idle_hook();
    event_loop_service();
    return;
  }
  // What came for the waiter (a byte on a line, the host's wake-up) is the
  // waiter's to take first: the main loop's next pass reads the byte, then
  // services keys and screen in its kbhit, so one frame shows both. A key or
  // a due time of the pump's own is serviced here.
  if (arrived) return;
  const double waiter_wait = seconds_until_waiter_due(next_receive, unwatched);
  const double pump_wait = seconds_until_pump_due(waiter_wait);
  const double wait = std::min(pump_wait, waiter_wait);
  std::array<pollfd, kMaxWaitFds> fds{};
  nfds_t count = 0;
  for (const int fd : line_fds)
    if (count < fds.size() - 2) fds[count++] = {fd, POLLIN, 0};
  const nfds_t control_slot = count;
  if (const int control_fd = control_server_fd(); control_fd >= 0)
    fds[count++] = {control_fd, POLLIN, 0};
  const nfds_t key_slot = count;
  if (const int key_fd = keyboard_fd(); key_fd >= 0) fds[count++] = {key_fd, POLLIN, 0};
  const timespec timeout = wait_timespec(wait);
  const int ready = ppoll(fds.data(), count, wait < kNever ? &timeout : nullptr, nullptr);
  const bool key = count > key_slot && fds[key_slot].revents != 0;
  // A command or a connection on the control socket is the pump's own too.
  const bool control = key_slot > control_slot && fds[control_slot].revents != 0;
  // In the terminal's line mode a poll of it does not see the keys typed on
  // a line not yet ended, which a look in key mode reads.
  const bool keys_seen = count == key_slot || terminal_in_key_mode();
  quiet_polled_at = ready >= 0 && !key && !control && keys_seen ? platform_real_now() : -kNever;
  const bool pump_due = ready == 0 && pump_wait <= wait;
  if (key || control || pump_due || ready < 0) event_loop_service();
}

// The host's own sleep: nothing of the pump's is serviced, but a line's far
// end on this thread (the DSK inline) runs at each of its due times, as it
// would on a thread of its own, so that its bytes keep their instants.
void event_loop_sleep(unsigned ms) {
  if (virtual_clock_enabled()) {
    const double end = platform_now() + ms * 1e-3;
    for (double due; (due = port_map_due_time()) < end;) {
      virtual_clock_advance_to(due);
      port_map_run_due(platform_now());
      if (port_map_due_time() <= due) break;  // not due again later: nothing to step to
    }
    virtual_clock_advance_to(end);
    return;
  }
  const double end = platform_real_now() + ms * 1e-3;
  for (;;) {
    const double now = platform_real_now();
    if (port_map_due_time() <= now) port_map_run_due(now);
    if (now >= end) return;
    double wake = std::min(end, port_map_due_time());
    if (wake <= now) wake = end;
    const timespec left = wait_timespec(wake - now);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &left, nullptr);
  }
}

void event_loop_wake_at(double time) {
  host_wake_at = time;
}

void event_loop_wake_cancel() {
  host_wake_at = kNever;
}
