// One thread, one poll set: the listener, and each client with its own
// connection to rigctld. At most a few connections, all on loopback.
#include "tests/support/rig_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tolaven_test {

namespace {

// A client beyond this number is accepted and closed at once, so it does not stay in the listen
// queue and wake poll again and again.
constexpr std::size_t kMaxConnections = 16;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

struct connection {
  int client;
  int rig;  // -1 when silent or answering garbage
};

void close_connection(const connection& c) {
  ::close(c.client);
  if (c.rig >= 0) ::close(c.rig);
}

}  // namespace

// Port 0 lets the kernel choose a free port, and getsockname reads back which one. If any step
// fails, listener_ stays or becomes -1 and no thread starts, which is what ok() and the destructor
// go by.
rig_proxy::rig_proxy(int port) : target_(port) {
  if (::pipe(stop_pipe_) != 0) return;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  // The thread starts last, so listener_, port_ and the pipe are set before run() reads them, and
  // only mode_ changes while it runs.
  thread_ = std::thread([this] { run(); });
}

rig_proxy::~rig_proxy() {
  // The byte in the pipe wakes poll, and the join comes before the closes so that run() never
  // polls a descriptor that is already closed.
  if (thread_.joinable()) {
    (void)!::write(stop_pipe_[1], "x", 1);
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

std::string rig_proxy::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void rig_proxy::run() {
  std::vector<connection> conns;
  mode seen = mode::forward;
  for (;;) {
    std::vector<pollfd> fds = {{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& c : conns) {
      fds.push_back({c.client, POLLIN, 0});
      fds.push_back({c.rig, POLLIN, 0});  // a negative fd is left out by poll
    }
    // The 50 ms limit lets a change of mode take effect even when no traffic arrives.
    if (::poll(fds.data(), fds.size(), 50) < 0) return;
    if (fds[0].revents != 0) break;
    // The mode as it is now, not as it was when the wait began: a byte that
    // came after the change must see the new mode.
    const mode now = mode_.load();
    // Closing happens only on the change into drop, which seen remembers. While the mode stays at
    // drop, new connections are kept and forwarded.
    if (now != seen && now == mode::drop) {
      for (const auto& c : conns) close_connection(c);
      conns.clear();
      seen = now;
      continue;
    }
    seen = now;
    if ((fds[1].revents & POLLIN) != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && conns.size() < kMaxConnections) {
        int rig = -1;
        // In silent and garbage mode the connection gets no rigctld side, and it never gets one
        // later: after a return to forward such a client must connect again to be answered.
        if (now == mode::forward || now == mode::drop) {
          rig = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const sockaddr_in a = loopback(target_);
          if (::connect(rig, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(rig);
            rig = -1;
          }
        }
        conns.push_back({client, rig});
      } else if (client >= 0) {
        ::close(client);
      }
      continue;  // the poll set changed
    }
    std::vector<connection> kept;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      connection c = conns[i];
      // The first two entries are the pipe and the listener, so connection 0 has entries 2 and 3,
      // connection 1 has 4 and 5.
      const pollfd& from_client = fds[2 + 2 * i];
      const pollfd& from_rig = fds[3 + 2 * i];
      bool open = true;
      char buf[4096];
      if (from_client.revents != 0) {
        const ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
        } else if (now == mode::garbage) {
          static constexpr char kGarbage[] = "\x01\xfe?? RPRT x\x7f\n\xff\xff\n";
          (void)!::send(c.client, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL);
        } else if (now != mode::silent && c.rig >= 0) {
          (void)!::send(c.rig, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
      }
      // In silent and garbage mode an answer from rigctld is still read but thrown away, so it
      // cannot reach the client late, after the mode returns to forward.
      if (open && c.rig >= 0 && from_rig.revents != 0) {
        const ssize_t n = ::recv(c.rig, buf, sizeof buf, 0);
        if (n <= 0)
          open = false;
        else if (now == mode::forward || now == mode::drop)
          (void)!::send(c.client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (open)
        kept.push_back(c);
      else
        close_connection(c);
    }
    conns = kept;
  }
  for (const auto& c : conns) close_connection(c);
}

}  // namespace tolaven_test
