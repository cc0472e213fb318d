// The Hamlib rig, owned by its worker. The terminal's thread and signal
// handlers only store the wanted PTT state in an atomic and write a byte to
// the worker's wake pipe; the worker writes a byte to the done pipe each
// time the rig has taken a state, which is what a release waits for.
#include "platform/station/ptt_cat.h"

#include <fcntl.h>
#include <hamlib/rig.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/station/line_guard.h"

namespace {

constexpr int kPollMs = 1000;         // dial frequency read this often
constexpr int kRetryMs = 200;         // a refused PTT command is tried again this soon
constexpr int kReleaseWaitMs = 3000;  // how long a release waits for the rig

std::string rig_text(int code) {
  return rigerror2(code);
}

class ptt_cat final : public ptt_output {
 public:
  ptt_cat(RIG* rig, const int wake[2], const int done[2]) : rig_(rig) {
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    done_read_ = done[0];
    done_write_ = done[1];
    // The worker takes no signal, so a handler never waits for itself.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    worker_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    slot_ = line_guard_add(line_guard_phase::release_ptt, &release, this);
  }

  ~ptt_cat() override {
    line_guard_remove(slot_);
    release(this);
    stop_.store(true);
    wake(this);
    if (worker_.joinable()) worker_.join();
    rig_close(rig_);
    rig_cleanup(rig_);
    for (int fd : {wake_read_, wake_write_, done_read_, done_write_}) ::close(fd);
  }
  ptt_cat(const ptt_cat&) = delete;
  ptt_cat& operator=(const ptt_cat&) = delete;

  bool set(bool keyed) override {
    {
      const std::lock_guard<std::mutex> hold(fault_lock_);
      if (!worker_fault_.empty()) {
        fault_ = worker_fault_;
        return false;
      }
    }
    wanted_.store(keyed);
    wake(this);
    return true;
  }
  const std::string& fault() const override { return fault_; }
  double dial_hz() const override { return dial_hz_.load(); }

 private:
  static void wake(void* self) {
    const char b = 1;
    (void)!::write(static_cast<ptt_cat*>(self)->wake_write_, &b, 1);
  }

  // Async-signal-safe: an atomic store, write, poll and read.
  static void release(void* self) {
    auto* p = static_cast<ptt_cat*>(self);
    p->wanted_.store(false);
    wake(p);
    int left = kReleaseWaitMs;
    while (p->applied_.load() != 0 && left > 0) {
      pollfd d{p->done_read_, POLLIN, 0};
      const int step = left < 100 ? left : 100;
      if (::poll(&d, 1, step) > 0) {
        char buf[64];
        (void)!::read(p->done_read_, buf, sizeof buf);
      }
      left -= step;
    }
  }

  void run() {
    int wait_ms = 0;
    while (!stop_.load() || applied_.load() != 0) {
      pollfd w{wake_read_, POLLIN, 0};
      if (::poll(&w, 1, wait_ms) > 0) {
        char buf[64];
        (void)!::read(wake_read_, buf, sizeof buf);
      }
      const int want = wanted_.load() ? 1 : 0;
      wait_ms = kPollMs;
      if (want != applied_.load()) {
        const int rc = rig_set_ptt(rig_, RIG_VFO_CURR, want ? RIG_PTT_ON : RIG_PTT_OFF);
        if (rc == RIG_OK) {
          applied_.store(want);
          const char b = 1;
          (void)!::write(done_write_, &b, 1);
        } else {
          note_fault("PTT via CAT: the rig refused " + std::string(want ? "keying" : "release") +
                     ": " + rig_text(rc));
          wait_ms = kRetryMs;
          if (stop_.load()) break;  // closing: the release was tried
        }
        continue;
      }
      if (stop_.load()) break;
      freq_t f = 0;
      if (rig_get_freq(rig_, RIG_VFO_CURR, &f) == RIG_OK) dial_hz_.store(static_cast<double>(f));
    }
  }

  void note_fault(const std::string& what) {
    const std::lock_guard<std::mutex> hold(fault_lock_);
    if (worker_fault_.empty()) worker_fault_ = what;
  }

  RIG* rig_;
  int wake_read_ = -1, wake_write_ = -1, done_read_ = -1, done_write_ = -1;
  std::thread worker_;
  std::atomic<bool> wanted_{false};
  std::atomic<int> applied_{0};  // released at the open
  std::atomic<bool> stop_{false};
  std::atomic<double> dial_hz_{0.0};
  std::mutex fault_lock_;
  std::string worker_fault_;
  std::string fault_;
  int slot_ = -1;
};

bool set_conf(RIG* rig, const char* name, const std::string& value) {
  const token_t token = rig_token_lookup(rig, name);
  return token != RIG_CONF_END && rig_set_conf(rig, token, value.c_str()) == RIG_OK;
}

}  // namespace

int ptt_cat_network_model() {
  return RIG_MODEL_NETRIGCTL;
}

std::unique_ptr<ptt_output> ptt_cat_open(const ptt_cat_config& config, std::string* error) {
  rig_set_debug(RIG_DEBUG_NONE);
  // A rigctld that goes away must not end the process unreleased.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    std::signal(SIGPIPE, SIG_IGN);

  const std::string where = config.model == RIG_MODEL_NETRIGCTL
                                ? "rigctld at " + config.device
                                : "rig model " + std::to_string(config.model) +
                                      (config.device.empty() ? "" : " on " + config.device);
  RIG* rig = rig_init(static_cast<rig_model_t>(config.model));
  if (!rig) {
    *error = "RIG=" + std::to_string(config.model) +
             ": Hamlib knows no such rig model (rigctl -l lists them)";
    return nullptr;
  }
  if ((!config.device.empty() && !set_conf(rig, "rig_pathname", config.device)) ||
      (config.speed > 0 && !set_conf(rig, "serial_speed", std::to_string(config.speed)))) {
    *error = "Can't set up the " + where;
    rig_cleanup(rig);
    return nullptr;
  }
  int rc = rig_open(rig);
  if (rc != RIG_OK) {
    *error = "Can't reach the " + where + " for PTT via CAT: " + rig_text(rc);
    rig_cleanup(rig);
    return nullptr;
  }
  rc = rig_set_ptt(rig, RIG_VFO_CURR, RIG_PTT_OFF);
  if (rc != RIG_OK) {
    *error = "The " + where + " refused the PTT release: " + rig_text(rc);
    rig_close(rig);
    rig_cleanup(rig);
    return nullptr;
  }
  int wake[2], done[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "PTT via CAT: no pipe";
    rig_close(rig);
    rig_cleanup(rig);
    return nullptr;
  }
  if (::pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(wake[0]);
    ::close(wake[1]);
    *error = "PTT via CAT: no pipe";
    rig_close(rig);
    rig_cleanup(rig);
    return nullptr;
  }
  return std::make_unique<ptt_cat>(rig, wake, done);
}
