// The Hamlib rig, owned by its worker. The terminal's thread and signal
// handlers only store the wanted PTT state in an atomic and write a byte to
// the worker's wake pipe; the worker writes a byte to the done pipe each
// time the rig has taken a state, which is what a release waits for.
//
// The worker's state lives apart from the output, shared with the worker:
// a rig that stops answering can hold the worker inside a Hamlib call for
// longer than anyone may wait at exit, and the worker is then left to end on
// its own, with what it uses still there.
//
// A link that fails (a PTT command refused, or the dial not read while
// keyed) is a lost device: the worker says so at once, tries to release PTT
// through new connections for a few seconds, then stops; the output's health
// tells the terminal, which ends the program with the outcome.
#include "platform/station/ptt_cat.h"

#include <fcntl.h>
#include <hamlib/rig.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/station/hamlib_loader.h"
#include "platform/station/line_guard.h"

namespace {

constexpr int kPollMs = 1000;           // dial frequency read this often
constexpr int kReleaseWaitMs = 3000;    // how long a release waits for the rig
constexpr int kReconnectMs = 4000;      // a failed link's release is tried this long
constexpr int kReconnectPauseMs = 250;  // between two tries
// A rigctld answers within milliseconds; one that has not in this long is gone.
constexpr int kNetworkTimeoutMs = 800;

std::string rig_text(const hamlib_api& hl, int code) {
  return hl.rigerror2(code);
}

// Milliseconds on the monotonic clock. Async-signal-safe.
long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool set_conf(const hamlib_api& hl, RIG* rig, const char* name, const std::string& value) {
  const token_t token = hl.rig_token_lookup(rig, name);
  return token != RIG_CONF_END && hl.rig_set_conf(rig, token, value.c_str()) == RIG_OK;
}

// A rig set up as `config` asks, not yet open; null when Hamlib knows no
// such model or takes no such setting (*error says which).
RIG* new_rig(const hamlib_api& hl, const ptt_cat_config& config, const std::string& where,
             std::string* error) {
  RIG* rig = hl.rig_init(static_cast<rig_model_t>(config.model));
  if (!rig) {
    *error = "RIG=" + std::to_string(config.model) +
             ": Hamlib knows no such rig model (rigctl -l lists them)";
    return nullptr;
  }
  // Over the network an answer comes at once or not at all: without a short
  // time-out and no retries a silent rigctld would hold every command (and
  // the release at exit) for many seconds. A rig on a serial line keeps its
  // model's own timing.
  const bool network = config.model == RIG_MODEL_NETRIGCTL;
  if ((!config.device.empty() && !set_conf(hl, rig, "rig_pathname", config.device)) ||
      (config.speed > 0 && !set_conf(hl, rig, "serial_speed", std::to_string(config.speed))) ||
      (network && (!set_conf(hl, rig, "timeout", std::to_string(kNetworkTimeoutMs)) ||
                   !set_conf(hl, rig, "retry", "0")))) {
    *error = "Can't set up the " + where;
    hl.rig_cleanup(rig);
    return nullptr;
  }
  return rig;
}

// What the worker and whoever releases share.
struct cat_link {
  cat_link(const hamlib_api& a, RIG* r, ptt_cat_config c, std::string w, const int wake[2],
           const int done[2])
      : hl(a),
        rig(r),
        config(std::move(c)),
        where(std::move(w)),
        wake_read(wake[0]),
        wake_write(wake[1]),
        done_read(done[0]),
        done_write(done[1]),
        unconfirmed_text("tolaven: PTT via CAT: the " + where +
                         " never confirmed the release: the radio may still be transmitting\r\n") {}
  ~cat_link() {
    if (rig != nullptr) {
      hl.rig_close(rig);
      hl.rig_cleanup(rig);
    }
    for (int fd : {wake_read, wake_write, done_read, done_write}) ::close(fd);
  }
  cat_link(const cat_link&) = delete;
  cat_link& operator=(const cat_link&) = delete;

  void wake() const {
    const char b = 1;
    (void)!::write(wake_write, &b, 1);
  }
  void note_done() const {
    const char b = 1;
    (void)!::write(done_write, &b, 1);
  }

  const hamlib_api& hl;  // loaded for the life of the process
  RIG* rig;              // the worker's alone once it runs; null after a failed reconnection
  const ptt_cat_config config;
  const std::string where;  // "rigctld at host:port", "rig model n on path"
  const int wake_read, wake_write, done_read, done_write;
  const std::string unconfirmed_text;  // built here: a signal handler writes it

  std::atomic<bool> wanted{false};
  std::atomic<int> applied{0};  // released at the open
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};  // the worker has left its loop
  std::atomic<double> dial_hz{0.0};
  // Once a release has waited its time in vain, later ones do not wait.
  std::atomic<bool> given_up{false};
  std::atomic<long long> release_deadline{0};  // ms, set by the first release
  std::atomic<long long> lost_at{0};           // ms, 0 while the link holds
  std::atomic<bool> lost_done{false};          // the tries after the loss are over

  std::mutex text_lock;
  std::string lost_text;  // what failed, then what came of the release
};

static_assert(std::atomic<long long>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);

// Async-signal-safe: atomics, write, poll, read and clock_gettime. Releases
// that run at the same time (the exit's, a signal handler's, the close's)
// share one wait of kReleaseWaitMs; one the rig has taken ends it.
void release_link(void* context) {
  auto* l = static_cast<cat_link*>(context);
  l->wanted.store(false);
  l->wake();
  if (l->given_up.load()) return;
  long long deadline = l->release_deadline.load();
  if (deadline == 0) {
    long long none = 0;
    const long long mine = now_ms() + kReleaseWaitMs;
    deadline = l->release_deadline.compare_exchange_strong(none, mine) ? mine : none;
  }
  while (l->applied.load() != 0) {
    const long long left = deadline - now_ms();
    if (left <= 0) {
      if (!l->given_up.exchange(true))
        (void)!::write(STDERR_FILENO, l->unconfirmed_text.data(), l->unconfirmed_text.size());
      return;
    }
    pollfd d{l->done_read, POLLIN, 0};
    if (::poll(&d, 1, static_cast<int>(left < 100 ? left : 100)) > 0) {
      char buf[64];
      (void)!::read(l->done_read, buf, sizeof buf);
    }
  }
  l->release_deadline.store(0);  // taken: a later release waits afresh
}

// After a failure: new connections, each asked to release, until one does
// or the time is up.
void release_through_new_link(cat_link& l, const std::string& what) {
  const long long until = now_ms() + kReconnectMs;
  bool released = false;
  // A closing output stops it: the process is leaving, and its own release
  // has had its time.
  while (!released && now_ms() < until && !l.stop.load()) {
    // A new rig each time, set up as at the start: nothing of the failed
    // connection carries over.
    if (l.rig != nullptr) {
      l.hl.rig_close(l.rig);
      l.hl.rig_cleanup(l.rig);
    }
    std::string ignored;
    l.rig = new_rig(l.hl, l.config, l.where, &ignored);
    if (l.rig != nullptr && l.hl.rig_open(l.rig) == RIG_OK) {
      if (l.hl.rig_set_ptt(l.rig, RIG_VFO_CURR, RIG_PTT_OFF) == RIG_OK) {
        released = true;
        break;
      }
    } else if (l.rig != nullptr) {
      l.hl.rig_cleanup(l.rig);  // not open: nothing to close
      l.rig = nullptr;
    }
    pollfd w{l.wake_read, POLLIN, 0};
    if (::poll(&w, 1, kReconnectPauseMs) > 0) {
      char buf[64];
      (void)!::read(l.wake_read, buf, sizeof buf);
    }
  }
  {
    const std::lock_guard<std::mutex> hold(l.text_lock);
    l.lost_text = what + (released ? "; PTT was released through a new connection"
                                   : "; no new connection could release PTT: the radio may "
                                     "still be transmitting");
  }
  if (released) {
    l.applied.store(0);
    l.note_done();
  } else {
    l.given_up.store(true);  // nothing more will come: no release waits for it
  }
  l.lost_done.store(true);
}

void run_link(const std::shared_ptr<cat_link>& link) {
  cat_link& l = *link;
  int wait_ms = 0;
  while (!l.stop.load() || l.applied.load() != 0) {
    pollfd w{l.wake_read, POLLIN, 0};
    if (::poll(&w, 1, wait_ms) > 0) {
      char buf[64];
      (void)!::read(l.wake_read, buf, sizeof buf);
    }
    const int want = l.wanted.load() ? 1 : 0;
    wait_ms = kPollMs;
    std::string failed;
    if (want != l.applied.load()) {
      const int rc = l.hl.rig_set_ptt(l.rig, RIG_VFO_CURR, want ? RIG_PTT_ON : RIG_PTT_OFF);
      if (rc == RIG_OK) {
        l.applied.store(want);
        l.note_done();
        continue;
      }
      failed = std::string("refused ") + (want ? "keying" : "release") + ": " + rig_text(l.hl, rc);
    } else {
      if (l.stop.load()) break;
      freq_t f = 0;
      const int rc = l.hl.rig_get_freq(l.rig, RIG_VFO_CURR, &f);
      if (rc == RIG_OK) {
        l.dial_hz.store(static_cast<double>(f));
        continue;
      }
      // Unkeyed, a missed reading costs only the dial; keyed, it is a radio
      // that may not hear the release.
      if (l.applied.load() == 0 && !l.wanted.load()) continue;
      failed = "stopped answering while keyed: " + rig_text(l.hl, rc);
    }
    const std::string what = "PTT via CAT: the " + l.where + " " + failed;
    {
      const std::lock_guard<std::mutex> hold(l.text_lock);
      l.lost_text = what;
    }
    l.lost_at.store(now_ms());
    release_through_new_link(l, what);
    break;
  }
  l.finished.store(true);
  l.note_done();
}

class ptt_cat final : public ptt_output {
 public:
  explicit ptt_cat(std::shared_ptr<cat_link> link) : link_(std::move(link)) {
    // The worker takes no signal, so a handler never waits for itself.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    worker_ = std::thread([l = link_] { run_link(l); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    slot_ = line_guard_add(line_guard_phase::release_ptt, &release_link, link_.get());
  }

  ~ptt_cat() override {
    const long long start = now_ms();
    line_guard_remove(slot_);
    release_link(link_.get());
    link_->stop.store(true);
    link_->wake();
    // The worker ends at once unless the rig holds it in a call; it is then
    // waited for only as long as the release may take in all.
    const long long deadline = link_->given_up.load() ? start : start + kReleaseWaitMs;
    while (!link_->finished.load() && now_ms() < deadline) {
      pollfd d{link_->done_read, POLLIN, 0};
      if (::poll(&d, 1, 50) > 0) {
        char buf[64];
        (void)!::read(link_->done_read, buf, sizeof buf);
      }
    }
    if (link_->finished.load())
      worker_.join();
    else
      worker_.detach();  // it holds the link and closes it when it returns
  }
  ptt_cat(const ptt_cat&) = delete;
  ptt_cat& operator=(const ptt_cat&) = delete;

  bool set(bool keyed) override {
    if (link_->lost_at.load() != 0) {
      fault_ = lost_text();
      return false;
    }
    link_->wanted.store(keyed);
    link_->wake();
    return true;
  }
  const std::string& fault() const override { return fault_; }
  double dial_hz() const override { return link_->dial_hz.load(); }

  ptt_health health() override {
    const long long lost = link_->lost_at.load();
    if (lost == 0) return ptt_health::ok;
    fault_ = lost_text();
    if (link_->lost_done.load()) return ptt_health::failed;
    // A try that hangs in a call is not waited for without end.
    if (now_ms() - lost > kReconnectMs + 2 * kNetworkTimeoutMs) {
      link_->given_up.store(true);
      fault_ += "; no new connection could release PTT: the radio may still be transmitting";
      return ptt_health::failed;
    }
    return ptt_health::failing;
  }

 private:
  std::string lost_text() const {
    const std::lock_guard<std::mutex> hold(link_->text_lock);
    return link_->lost_text;
  }

  std::shared_ptr<cat_link> link_;
  std::thread worker_;
  std::string fault_;
  int slot_ = -1;
};

}  // namespace

int ptt_cat_network_model() {
  return RIG_MODEL_NETRIGCTL;
}

std::unique_ptr<ptt_output> ptt_cat_open(const ptt_cat_config& config, std::string* error) {
  const hamlib_api* hl = hamlib_load(config.library, error);
  if (!hl) return nullptr;
  hl->rig_set_debug(RIG_DEBUG_NONE);
  // A rigctld that goes away must not end the process unreleased.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    std::signal(SIGPIPE, SIG_IGN);

  const std::string where = config.model == RIG_MODEL_NETRIGCTL
                                ? "rigctld at " + config.device
                                : "rig model " + std::to_string(config.model) +
                                      (config.device.empty() ? "" : " on " + config.device);
  RIG* rig = new_rig(*hl, config, where, error);
  if (!rig) return nullptr;
  int rc = hl->rig_open(rig);
  if (rc != RIG_OK) {
    *error = "Can't reach the " + where + " for PTT via CAT: " + rig_text(*hl, rc);
    hl->rig_cleanup(rig);
    return nullptr;
  }
  rc = hl->rig_set_ptt(rig, RIG_VFO_CURR, RIG_PTT_OFF);
  if (rc != RIG_OK) {
    *error = "The " + where + " refused the PTT release: " + rig_text(*hl, rc);
    hl->rig_close(rig);
    hl->rig_cleanup(rig);
    return nullptr;
  }
  int wake[2], done[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "PTT via CAT: no pipe";
    hl->rig_close(rig);
    hl->rig_cleanup(rig);
    return nullptr;
  }
  if (::pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(wake[0]);
    ::close(wake[1]);
    *error = "PTT via CAT: no pipe";
    hl->rig_close(rig);
    hl->rig_cleanup(rig);
    return nullptr;
  }
  return std::make_unique<ptt_cat>(std::make_shared<cat_link>(*hl, rig, config, where, wake, done));
}
