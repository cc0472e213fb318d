// The virtual line between the terminal and the software DSK in the same
// process: two queues of timed bytes and the line state under one lock.
#include "platform/uart/line_virtual.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "platform/process/host_turns.h"
#include "platform/process/virtual_clock.h"
#include "platform/process/wait_time.h"
#include "platform/uart/line_failure.h"

namespace {

// A timer descriptor on the monotonic clock, owned: readable from the moment
// it was armed for until it is read. It remembers that moment, so that a
// wait reads it only when it may have fired and not on every turn (each
// system call counts at 31.25 bytes a second).
class timer_fd {
 public:
  timer_fd() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
  ~timer_fd() {
    if (fd_ >= 0) close(fd_);
  }
  timer_fd(const timer_fd&) = delete;
  timer_fd& operator=(const timer_fd&) = delete;

  int fd() const { return fd_; }
  // Arms it for `at`, seconds on the platform's real clock (a time already
  // past makes it readable at once). Any earlier expiry not yet read is
  // dropped with it.
  void arm(double at) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double from_now = std::max(at - platform_real_now(), 0.0);
    const auto ns = static_cast<long long>(from_now * 1e9) + now.tv_nsec + 1;
    itimerspec due{};
    due.it_value.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1000000000LL);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &due, nullptr);
    armed_for_ = at;
  }
  // Reads it if it is due by `now`: afterwards it is not readable until
  // armed again. One that fired a hair before its time is read by the next
  // look, which the readable descriptor brings at once.
  void clear_if_due(double now) {
    if (armed_for_ > now) return;
    std::uint64_t count = 0;
    if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
      armed_for_ = kNever;
  }

 private:
  int fd_;
  double armed_for_ = kNever;  // kNever: not armed, or read since it fired
};

// Sums of seconds on the line's clock are exact to well within this.
constexpr double kSumRounding = 1e-9;

// What both ends share. Times are seconds on the line's clock: the real
// monotonic clock while the DSK has a thread of its own, the platform clock
// (virtual in tests) while it runs inline on the terminal's thread.
struct line_core {
  std::mutex mutex;
  std::deque<line_byte> to_dsk;
  std::deque<line_byte> to_terminal;
  double to_dsk_free_at = 0.0;
  double to_terminal_free_at = 0.0;
  bool dtr = false;
  bool rts = false;
  double bits_per_second = 9600.0;
  int stop_bits = 1;
  bool line_changed = false;
  double line_changed_at = 0.0;  // the first change not yet seen
  std::string lost;              // why the DSK has stopped for good; empty while it runs
  // Armed for the moment the oldest byte to the terminal has crossed the line,
  // so that the terminal wakes once a byte, when it can take it.
  timer_fd terminal_wakeup;
  // Until when the DSK sleeps in read_byte; -infinity while it is awake (it
  // looks at the line before it sleeps again). Something for it that cannot
  // wait that long arms its timer; nothing else wakes it.
  double dsk_asleep_until = -kNever;
  timer_fd dsk_wakeup;
  // The DSK inline: the terminal runs `step` when `step_due` has come, and
  // its idle wait sleeps no later than `step_latest`. Set once, on the
  // terminal's thread, before the DSK does anything else.
  bool dsk_inline = false;
  virtual_line_peer::inline_step step;
  double step_due = kNever;
  double step_latest = kNever;
  bool stepping = false;
  // A step run late sends bytes whose time has come already. The UART model
  // holds one byte, so the terminal takes them one a turn of the host's: the
  // last `late_bytes` of to_terminal are such bytes, and once one has been
  // taken in a turn, the next one and the next step wait for the host's
  // next turn.
  std::size_t late_bytes = 0;
  bool took_late = false;
  unsigned long took_late_turn = 0;

  double now() const { return dsk_inline ? platform_now() : platform_real_now(); }
  double char_seconds() const { return line_char_seconds(bits_per_second, stop_bits); }
  // Lets the DSK see something by `at`: an inline one is due then, and no
  // longer lets its step come late; one on its own thread is woken.
  void dsk_due_by(double at) {
    if (dsk_inline) {
      step_due = std::min(step_due, at);
      step_latest = step_due;
    } else {
      wake_dsk_by(at);
    }
  }
  bool late_taken_this_turn() const { return took_late && took_late_turn == platform_host_turns(); }
  bool late_at_front() const { return late_bytes > 0 && to_terminal.size() <= late_bytes; }
  // When the step or a late byte next needs a look: never within the turn a
  // late byte was taken in (the host's next turn needs no wake), when the
  // next late byte has crossed while they wait, else `step_time`.
  double inline_time(double step_time) const {
    if (!dsk_inline || late_taken_this_turn()) return kNever;
    if (late_bytes > 0) return to_terminal.front().arrival;
    return step_time;
  }
  // The step may be run late, as of its due time: quiet, and not yet later
  // than the leave by a further symbol (past that the terminal's thread has
  // stalled, and the step runs as of now as it always did).
  bool late_allowed(double now) const {
    return step_latest > step_due && now < step_latest + (step_latest - step_due);
  }
  // Wakes the DSK by `at` if it sleeps past it.
  void wake_dsk_by(double at) {
    if (at >= dsk_asleep_until) return;
    dsk_wakeup.arm(at);
    dsk_asleep_until = at;
  }
};

class terminal_end : public line_backend {
 public:
  explicit terminal_end(std::shared_ptr<line_core> core) : core_(std::move(core)) {}

  void set_format(double bits_per_second, int stop_bits) override {
    std::lock_guard lock(core_->mutex);
    if (bits_per_second == core_->bits_per_second && stop_bits == core_->stop_bits) return;
    core_->bits_per_second = bits_per_second;
    core_->stop_bits = stop_bits;
    mark_changed();
  }

  void set_modem_control(bool dtr, bool rts) override {
    std::lock_guard lock(core_->mutex);
    if (dtr == core_->dtr && rts == core_->rts) return;
    core_->dtr = dtr;
    core_->rts = rts;
    mark_changed();
  }

  void send(std::uint8_t byte, double /*now*/) override {
    std::lock_guard lock(core_->mutex);
    const double arrival = std::max(core_->now(), core_->to_dsk_free_at) + core_->char_seconds();
    core_->to_dsk_free_at = arrival;
    core_->to_dsk.push_back({byte, arrival});
    core_->dsk_due_by(arrival);
  }

  // An inline DSK runs first, so that what it sends by `now` is seen now.
  std::optional<line_byte> peek_receive(double now) override {
    run_due(now);
    std::string lost;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->lost.empty()) {
        if (core_->to_terminal.empty()) return std::nullopt;
        if (core_->late_at_front() && core_->late_taken_this_turn()) return std::nullopt;
        return core_->to_terminal.front();
      }
      lost = core_->lost;
    }
    line_fail(lost);
  }

  // The timer of the byte taken has fired already; it is read before the
  // next wait (clear_wakeup), not disarmed here.
  void pop_receive() override {
    std::lock_guard lock(core_->mutex);
    if (core_->to_terminal.empty()) return;
    if (core_->late_at_front()) {
      --core_->late_bytes;
      core_->took_late = true;
      core_->took_late_turn = platform_host_turns();
    }
    core_->to_terminal.pop_front();
    if (!core_->dsk_inline && !core_->to_terminal.empty())
      core_->terminal_wakeup.arm(core_->to_terminal.front().arrival);
  }

  int wakeup_fd() const override { return core_->terminal_wakeup.fd(); }
  // An inline DSK never arms the terminal's timer: its bytes are queued by
  // the steps the terminal runs, each at a due time the waits know.
  bool known_ahead() const override {
    std::lock_guard lock(core_->mutex);
    return core_->dsk_inline;
  }
  void clear_wakeup() override {
    std::lock_guard lock(core_->mutex);
    core_->terminal_wakeup.clear_if_due(platform_real_now());
  }

  double due_time() const override {
    std::lock_guard lock(core_->mutex);
    return core_->inline_time(core_->step_due);
  }
  double wake_time() const override {
    std::lock_guard lock(core_->mutex);
    return core_->inline_time(core_->step_latest);
  }

  // The step runs without the lock (it reads and writes through the DSK's
  // end); a step that reaches the line again does not run itself twice.
  // Run late while quiet, it runs as of its due time, which gives what it
  // would have given then, and its bytes are taken one a turn; what it has
  // due after that runs as of its own due time once they have been.
  void run_due(double now) override {
    double as_of = now;
    std::size_t queued = 0;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->dsk_inline || core_->stepping || now < core_->step_due || core_->late_bytes > 0 ||
          core_->late_taken_this_turn())
        return;
      if (core_->late_allowed(now)) as_of = core_->step_due;
      queued = core_->to_terminal.size();
      core_->stepping = true;
    }
    const virtual_line_peer::inline_due next = core_->step(as_of);
    std::lock_guard lock(core_->mutex);
    core_->stepping = false;
    if (as_of < now)
      core_->late_bytes += core_->to_terminal.size() - std::min(queued, core_->to_terminal.size());
    core_->step_due = next.at;
    core_->step_latest = std::max(next.at, next.latest);
    if (!core_->to_dsk.empty()) core_->dsk_due_by(core_->to_dsk.front().arrival);
    if (core_->line_changed) core_->dsk_due_by(now);
  }

 private:
  void mark_changed() {
    if (!core_->line_changed) core_->line_changed_at = core_->now();
    core_->line_changed = true;
    core_->dsk_due_by(core_->now());
  }

  std::shared_ptr<line_core> core_;
};

class dsk_end : public virtual_line_peer {
 public:
  explicit dsk_end(std::shared_ptr<line_core> core) : core_(std::move(core)) {}

  // Sleeps in ppoll on its own timer, which only the terminal arms, and
  // only for what comes before the end of the sleep: a sleep to the next
  // symbol is one system call, and a byte sent meanwhile wakes it when the
  // byte has crossed, not when it was sent.
  int read_byte(int timeout_ms) override { return read_byte_within(timeout_ms * 1e-3); }

  int read_byte_within(double seconds) override {
    std::unique_lock lock(core_->mutex);
    const double deadline = core_->now() + std::max(seconds, 0.0);
    for (;;) {
      const double now = core_->now();
      core_->dsk_asleep_until = -kNever;
      core_->dsk_wakeup.clear_if_due(now);
      if (core_->line_changed) {
        core_->line_changed = false;
        return kLineChanged;
      }
      if (const int byte = take_crossed_by(now); byte != kTimeout) return byte;
      // Inline, the DSK is stepped when something is due: it never waits.
      if (now >= deadline || core_->dsk_inline) return kTimeout;
      double wake = deadline;
      if (!core_->to_dsk.empty()) wake = std::min(wake, core_->to_dsk.front().arrival);
      core_->dsk_asleep_until = wake;
      pollfd p{core_->dsk_wakeup.fd(), POLLIN, 0};
      const timespec timeout = wait_timespec(wake - now);
      lock.unlock();
      ppoll(&p, 1, &timeout, nullptr);
      lock.lock();
    }
  }

  int read_byte_by(double time) override {
    std::lock_guard lock(core_->mutex);
    if (core_->line_changed && core_->line_changed_at <= time) {
      core_->line_changed = false;
      return kLineChanged;
    }
    return take_crossed_by(time);
  }

  void write_byte(std::uint8_t byte) override {
    std::lock_guard lock(core_->mutex);
    queue_to_terminal(byte, core_->now());
  }

  void write_byte_sent_at(std::uint8_t byte, double sent) override {
    std::lock_guard lock(core_->mutex);
    queue_to_terminal(byte, std::min(sent, core_->now()));
  }

  bool run_on_terminal_thread(inline_step step) override {
    std::lock_guard lock(core_->mutex);
    core_->dsk_inline = static_cast<bool>(step);
    core_->step = std::move(step);
    core_->step_due = -kNever;
    core_->step_latest = -kNever;
    core_->late_bytes = 0;
    core_->took_late = false;
    return true;
  }

  bool dtr() const override {
    std::lock_guard lock(core_->mutex);
    return core_->dtr;
  }
  bool rts() const override {
    std::lock_guard lock(core_->mutex);
    return core_->rts;
  }
  double bits_per_second() const override {
    std::lock_guard lock(core_->mutex);
    return core_->bits_per_second;
  }
  int stop_bits() const override {
    std::lock_guard lock(core_->mutex);
    return core_->stop_bits;
  }

  void lost(const std::string& why) override {
    std::lock_guard lock(core_->mutex);
    core_->lost = why.empty() ? std::string("the software DSK has stopped") : why;
    core_->terminal_wakeup.arm(platform_real_now());
  }

 private:
  // The terminal's next byte if it has crossed by `time`; the lock held.
  int take_crossed_by(double time) {
    if (core_->to_dsk.empty() || core_->to_dsk.front().arrival > time) return kTimeout;
    const std::uint8_t byte = core_->to_dsk.front().value;
    core_->to_dsk.pop_front();
    return byte;
  }

  // The terminal's own thread knows when an inline DSK's bytes arrive;
  // only one on another thread wakes it through the timer.
  void queue_to_terminal(std::uint8_t byte, double sent) {
    double arrival = std::max(sent, core_->to_terminal_free_at) + core_->char_seconds();
    // A byte sent a character time ago has crossed now, however the sum
    // rounds: taken a pass later, it would cost the terminal a turn.
    const double now = core_->now();
    if (arrival > now && arrival - now < kSumRounding) arrival = now;
    core_->to_terminal_free_at = arrival;
    core_->to_terminal.push_back({byte, arrival});
    if (!core_->dsk_inline && core_->to_terminal.size() == 1) core_->terminal_wakeup.arm(arrival);
  }

  std::shared_ptr<line_core> core_;
};

soft_dsk_starter g_starter = nullptr;

}  // namespace

virtual_line_ends virtual_line_create() {
  auto core = std::make_shared<line_core>();
  return {std::make_shared<terminal_end>(core), std::make_shared<dsk_end>(core)};
}

void platform_register_soft_dsk(soft_dsk_starter starter) {
  g_starter = starter;
}

soft_dsk_starter soft_dsk_registered_starter() {
  return g_starter;
}
