// The virtual line between the terminal and the software DSK in the same
// process: two queues of timed bytes and the line state under one lock.
#include "platform/uart/line_virtual.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/process/virtual_clock.h"
#include "platform/uart/line_failure.h"

namespace {

// A timer descriptor on the monotonic clock, owned: readable from the moment
// it was armed for until it is read.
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
  // past makes it readable at once).
  void arm(double at) const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double from_now = std::max(at - platform_real_now(), 0.0);
    const auto ns = static_cast<long long>(from_now * 1e9) + now.tv_nsec + 1;
    itimerspec due{};
    due.it_value.tv_sec = now.tv_sec + static_cast<time_t>(ns / 1000000000LL);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &due, nullptr);
  }
  void disarm() const {
    const itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
  }
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

// What both ends share. Times are real monotonic seconds.
struct line_core {
  std::mutex mutex;
  std::condition_variable changed_or_sent;
  std::deque<line_byte> to_dsk;
  std::deque<line_byte> to_terminal;
  double to_dsk_free_at = 0.0;
  double to_terminal_free_at = 0.0;
  bool dtr = false;
  bool rts = false;
  double bits_per_second = 9600.0;
  int stop_bits = 1;
  bool line_changed = false;
  std::string lost;  // why the DSK has stopped for good; empty while it runs
  // Armed for the moment the oldest byte to the terminal has crossed the line,
  // so that the terminal wakes once a byte, when it can take it.
  timer_fd wakeup;

  double char_seconds() const { return line_char_seconds(bits_per_second, stop_bits); }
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
    const double arrival =
        std::max(platform_real_now(), core_->to_dsk_free_at) + core_->char_seconds();
    core_->to_dsk_free_at = arrival;
    core_->to_dsk.push_back({byte, arrival});
    core_->changed_or_sent.notify_all();
  }

  std::optional<line_byte> peek_receive(double /*now*/) override {
    std::string lost;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->lost.empty()) {
        if (core_->to_terminal.empty()) return std::nullopt;
        return core_->to_terminal.front();
      }
      lost = core_->lost;
    }
    line_fail(lost);
  }

  void pop_receive() override {
    std::lock_guard lock(core_->mutex);
    if (core_->to_terminal.empty()) return;
    core_->to_terminal.pop_front();
    if (core_->to_terminal.empty()) {
      core_->wakeup.disarm();
    } else {
      core_->wakeup.arm(core_->to_terminal.front().arrival);
    }
  }

  int wakeup_fd() const override { return core_->wakeup.fd(); }
  void clear_wakeup() override { core_->wakeup.clear(); }

 private:
  void mark_changed() {
    core_->line_changed = true;
    core_->changed_or_sent.notify_all();
  }

  std::shared_ptr<line_core> core_;
};

class dsk_end : public virtual_line_peer {
 public:
  explicit dsk_end(std::shared_ptr<line_core> core) : core_(std::move(core)) {}

  int read_byte(int timeout_ms) override {
    std::unique_lock lock(core_->mutex);
    const double deadline = platform_real_now() + std::max(timeout_ms, 0) * 1e-3;
    for (;;) {
      if (core_->line_changed) {
        core_->line_changed = false;
        return kLineChanged;
      }
      const double now = platform_real_now();
      if (!core_->to_dsk.empty() && core_->to_dsk.front().arrival <= now) {
        const std::uint8_t byte = core_->to_dsk.front().value;
        core_->to_dsk.pop_front();
        return byte;
      }
      if (now >= deadline) return kTimeout;
      double wake = deadline;
      if (!core_->to_dsk.empty()) wake = std::min(wake, core_->to_dsk.front().arrival);
      core_->changed_or_sent.wait_for(lock, std::chrono::duration<double>(wake - now));
    }
  }

  void write_byte(std::uint8_t byte) override {
    std::lock_guard lock(core_->mutex);
    const double arrival =
        std::max(platform_real_now(), core_->to_terminal_free_at) + core_->char_seconds();
    core_->to_terminal_free_at = arrival;
    core_->to_terminal.push_back({byte, arrival});
    if (core_->to_terminal.size() == 1) core_->wakeup.arm(arrival);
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
    core_->wakeup.arm(platform_real_now());
  }

 private:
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
