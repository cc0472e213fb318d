// rigctld in a child process, spoken to over TCP with its plain protocol.
#include "tests/support/rigctld_dummy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace tolaven_test {

namespace {

// Binds port 0 so that the kernel picks a port, then releases it. The number is only likely to be
// free when rigctld binds it. Returns 0 on failure.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Returns a connected socket that the caller must close, or -1.
int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  ::close(s);
  return -1;
}

}  // namespace

// The port is found free and then handed to rigctld, so a test running
// beside this one can take it in between: its own rigctld then answers
// here, and ours cannot bind and exits at once. A start counts only once
// our child still runs after answering; else it is tried on a new port.
rigctld_dummy::rigctld_dummy() {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts && !ok_; ++attempt) {
    if (start()) {
      // The pause gives a child that could not bind the time to exit before waitpid looks at it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      int status = 0;
      // With WNOHANG, 0 means the child still runs. Any other result means it is gone, so pid_ is
      // cleared and never signalled later.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ok_ = true;
        return;
      }
      pid_ = -1;
    } else if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // The child ran but did not answer in time. It is reaped here, before the next start()
      // overwrites pid_.
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
}

bool rigctld_dummy::start() {
  port_ = free_port();
  if (port_ == 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string port = std::to_string(port_);
    ::execlp("rigctld", "rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", port.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // A child that ends early, for example with 127 because rigctld is missing, stops the wait at
    // once instead of after five seconds. It is already reaped, so pid_ is cleared for the
    // constructor.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (!ask("t").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

rigctld_dummy::~rigctld_dummy() {
  // The check matters because kill() with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void rigctld_dummy::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Tells the destructor that nothing is left to stop; ok() keeps its value.
  pid_ = -1;
}

std::string rigctld_dummy::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string rigctld_dummy::ask(const std::string& command) const {
  const int s = connect_to(port_);
  if (s < 0) return "";
  const std::string line = command + "\n";
  std::string answer;
  if (::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    pollfd p{s, POLLIN, 0};
    // An answer may come in pieces, so reading goes on until a line end, a closed connection or
    // one second without data.
    while (answer.find('\n') == std::string::npos && ::poll(&p, 1, 1000) > 0) {
      char buf[256];
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  // Without a line end find gives npos, and substr then returns all that came.
  return answer.substr(0, answer.find('\n'));
}

std::string rigctld_dummy::wait_ptt(const std::string& want, double seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Asks once before looking at the time, so even a wait of zero seconds returns a real answer.
  std::string got = ask("t");
  while (got != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = ask("t");
  }
  return got;
}

}  // namespace tolaven_test
