// Hamlib's dummy rig behind a rigctld on 127.0.0.1, started and stopped by a
// test: its PTT state (the "t" command) tells what the terminal keyed.
#pragma once

#include <string>

namespace tolaven_test {

class rigctld_dummy {
 public:
  // Starts `rigctld -m 1 -P RIG` on a free port and waits (bounded) until it
  // answers; ok() is false when rigctld is missing or does not come up.
  rigctld_dummy();
  ~rigctld_dummy();
  rigctld_dummy(const rigctld_dummy&) = delete;
  rigctld_dummy& operator=(const rigctld_dummy&) = delete;

  bool ok() const { return ok_; }
  // host:port, for RIGCTLD=.
  std::string address() const;
  // The answer to one command line ("t" for PTT), without its line end; ""
  // when rigctld does not answer within a second.
  std::string ask(const std::string& command) const;
  // Waits up to `seconds` until "t" answers `want`; returns the last answer.
  std::string wait_ptt(const std::string& want, double seconds) const;
  // The port rigctld listens on.
  int port() const { return port_; }
  // Kills rigctld at once (SIGKILL), as a crash would.
  void kill();

 private:
  // One start on a new port: true once it answers there.
  bool start();

  int pid_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace tolaven_test
