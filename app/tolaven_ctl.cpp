// tolaven-ctl: drives a running terminal through its control socket, so
// that canned texts, tuning and logging can be bound to keys (tmux) or
// called from scripts. One command, one reply; `watch` prints the events.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "operating/unique_fd.h"
#include "platform/control/control_path.h"

namespace {

using json = nlohmann::json;

// Limits each wait for bytes, not the whole exchange: every poll gets it anew, so events that
// arrive ahead of the reply start the five seconds again.
constexpr int kReplyTimeoutMs = 5000;

constexpr char kUsage[] =
    "Usage: tolaven-ctl [-s SOCKET] COMMAND\n"
    "  send TEXT...       send text as typed (a transmission must be on)\n"
    "  macro NAME         send the canned text NAME of TOLAVEN.MAC\n"
    "  tune HZ            tune the receiver to HZ\n"
    "  tx on|off          start or end a transmission\n"
    "  log                log the contact\n"
    "  set FIELD VALUE    set a field of the contact (CALL NAME QTH LOC SENT RCVD NOTE)\n"
    "  clear [FIELD]      clear a field, or the whole contact\n"
    "  contact            print the contact's fields\n"
    "  watch [signals]    print the terminal's events, one JSON object a line\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Puts one blank between words, whatever stood between them in the shell: {"set", "NAME", "Jo",
// "Ann"} from 2 gives "Jo Ann".
std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

// The command's object, or null for a command line that is not one.
json command_for(const std::vector<std::string>& a) {
  if (a.empty()) return nullptr;
  const std::string& c = a[0];
  if (c == "send" && a.size() >= 2) return {{"cmd", "send"}, {"text", joined(a, 1)}};
  if (c == "macro" && a.size() == 2) return {{"cmd", "macro"}, {"name", a[1]}};
  if (c == "tune" && a.size() == 2) {
    char* end = nullptr;
    const double hz = std::strtod(a[1].c_str(), &end);
    // strtod leaves `end` at the start when it finds no number, otherwise at the first character
    // it could not use, so "7010x" is refused instead of being tuned as 7010.
    if (end == a[1].c_str() || *end != '\0') return nullptr;
    return {{"cmd", "tune"}, {"hz", hz}};
  }
  if (c == "tx" && a.size() == 2 && (a[1] == "on" || a[1] == "off"))
    return {{"cmd", "tx"}, {"on", a[1] == "on"}};
  if (c == "log" && a.size() == 1) return {{"cmd", "log"}};
  if (c == "set" && a.size() >= 3)
    return {{"cmd", "set"}, {"field", a[1]}, {"value", joined(a, 2)}};
  if (c == "clear" && a.size() == 1) return {{"cmd", "clear"}};
  if (c == "clear" && a.size() == 2) return {{"cmd", "clear"}, {"field", a[1]}};
  if (c == "contact" && a.size() == 1) return {{"cmd", "contact"}};
  if (c == "watch" && a.size() == 1) return {{"cmd", "watch"}};
  if (c == "watch" && a.size() == 2 && a[1] == "signals")
    return {{"cmd", "watch"}, {"signals", true}};
  return nullptr;
}

// Repeats until the socket has taken all the bytes, since send may accept only part of them.
// MSG_NOSIGNAL turns a connection closed at the other end into a failed send with errno set, which
// main prints, instead of a SIGPIPE that would end the program.
bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one line; false at the end, on an error or after `timeout_ms` (-1
// waits for ever).
bool read_line(int fd, std::string& buffer, std::string* line, int timeout_ms) {
  for (;;) {
    // Looks in the buffer before polling: one recv may bring several lines, and waiting first
    // would hold back a line that is already complete. What follows the newline stays in `buffer`,
    // so the caller must pass the same one each time.
    if (const std::size_t nl = buffer.find('\n'); nl != std::string::npos) {
      *line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char bytes[4096];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(bytes, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string path;
  if (const char* env = std::getenv("TOLAVEN_CONTROL"); env != nullptr && env[0] != '\0')
    path = env;
  // Recognised only as the first argument; it overrides the environment. Removing both words makes
  // args[0] the command again, which command_for and the test for watch rely on.
  if (args.size() >= 2 && args[0] == "-s") {
    path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (path.empty()) path = control_default_path();
  json cmd = command_for(args);
  if (cmd.is_null()) return usage();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit as well: with the 108 bytes Linux gives sun_path, 107 characters
  // are the longest path accepted.
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "tolaven-ctl: %s: too long for a socket's path\n", path.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(
        stderr, "tolaven-ctl: %s: %s (is tolaven running? -s or TOLAVEN_CONTROL name its socket)\n",
        path.c_str(), std::strerror(errno));
    return 1;
  }
  cmd["id"] = 1;
  // dump() writes a newline inside a text as an escape, so the one added here is the only raw
  // newline and marks the command's end.
  if (!write_all(fd.get(), cmd.dump() + "\n")) {
    std::fprintf(stderr, "tolaven-ctl: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  const bool watching = args[0] == "watch";
  std::string buffer, line;
  while (read_line(fd.get(), buffer, &line, watching ? -1 : kReplyTimeoutMs)) {
    // With exceptions off, a line that is not JSON gives a discarded value that holds no key, and
    // both branches below pass over it.
    json got = json::parse(line, nullptr, false);
    if (watching) {
      if (got.contains("event")) {
        std::printf("%s\n", line.c_str());
        // Into a pipe stdout is fully buffered; without the flush a script would get the events
        // late and in lumps.
        std::fflush(stdout);
      }
      continue;
    }
    if (!got.is_object() || !got.contains("ok")) continue;  // an event
    if (!got.value("ok", false)) {
      std::fprintf(stderr, "tolaven-ctl: %s\n", got.value("error", std::string("failed")).c_str());
      return 1;
    }
    if (got.contains("contact")) std::printf("%s\n", got["contact"].dump().c_str());
    return 0;
  }
  // A watch waits without a time limit, so its loop ends only when the connection closes or fails,
  // and that counts as a normal end.
  if (watching) return 0;
  std::fprintf(stderr, "tolaven-ctl: %s: no reply\n", path.c_str());
  return 1;
}
