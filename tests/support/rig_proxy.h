// A TCP proxy on 127.0.0.1 in front of a rigctld, which a test turns faulty
// while the terminal is connected through it: it forwards, drops every
// connection, goes silent, or answers everything with garbage.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tolaven_test {

class rig_proxy {
 public:
  enum class mode {
    forward,  // passes every byte both ways
    drop,     // closes the connections it has, then forwards new ones
    silent,   // takes every byte, never answers (new connections too)
    garbage,  // answers every command with bytes that are no answer
  };

  // Listens on a free port and forwards to 127.0.0.1:`port`.
  explicit rig_proxy(int port);
  ~rig_proxy();
  rig_proxy(const rig_proxy&) = delete;
  rig_proxy& operator=(const rig_proxy&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::string address() const;
  void set_mode(mode m) { mode_.store(m); }

 private:
  void run();

  int listener_ = -1;
  int port_ = 0;
  int target_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<mode> mode_{mode::forward};
  std::thread thread_;
};

}  // namespace tolaven_test
