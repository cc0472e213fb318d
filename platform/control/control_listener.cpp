// SO_PEERCRED says who connected; the file's mode keeps others out already,
// the check keeps them out where the mode was widened.
#include "platform/control/control_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/station/line_guard.h"

namespace {

// The path as the signal handler reads it: a fixed array, set before the
// entry is added.
char guarded_path[sizeof(sockaddr_un::sun_path)];

void remove_socket(void*) {
  if (guarded_path[0] != '\0') ::unlink(guarded_path);
}

bool fill_address(const std::string& path, sockaddr_un* a) {
  if (path.empty() || path.size() >= sizeof a->sun_path) return false;
  *a = sockaddr_un{};
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Someone answers on the path: another terminal of this user is running.
bool someone_listens(const sockaddr_un& a) {
  const unique_fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe.get() >= 0 &&
         ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

control_listener::control_listener(std::string path) : path_(std::move(path)) {
  sockaddr_un a{};
  if (!fill_address(path_, &a)) {
    error_ = path_ + ": too long for a socket's path";
    return;
  }
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error_ = path_ + ": exists and is not a socket; the control socket is off";
      return;
    }
    if (someone_listens(a)) {
      error_ = path_ + ": another terminal listens there; the control socket is off";
      return;
    }
    ::unlink(path_.c_str());  // left behind by a terminal that was killed
  }
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    error_ = path_ + ": " + std::strerror(errno);
    return;
  }
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    error_ = path_ + ": " + std::strerror(bind_errno);
    return;
  }
  std::memcpy(guarded_path, a.sun_path, sizeof guarded_path);
  guard_slot_ = line_guard_add(line_guard_phase::restore_line, remove_socket, nullptr);
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0) {
    error_ = path_ + ": " + std::strerror(errno);
    line_guard_remove(guard_slot_);
    ::unlink(path_.c_str());
    return;
  }
  fd_ = std::move(fd);
}

control_listener::~control_listener() noexcept {
  if (fd_.get() < 0) return;
  line_guard_remove(guard_slot_);
  ::unlink(path_.c_str());
  guarded_path[0] = '\0';
}

int control_listener::accept_own() {
  while (fd_.get() >= 0) {
    unique_fd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0) return -1;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
        peer.uid == ::geteuid()) {
      return client.release();
    }
  }
  return -1;
}
