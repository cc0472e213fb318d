// The control socket served in this process: two clients at once, lines
// that are not commands (malformed, a megabyte long) answered with an error
// and nothing else, a client that never reads dropped while the others go
// on, another user refused, and a path that another terminal holds.
#include "platform/control/control_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "operating/contact.h"
#include "operating/operating.h"
#include "operating/unique_fd.h"
#include "platform/control/control_listener.h"
#include "tests/support/temp_dir.h"

namespace {

using json = nlohmann::json;

unique_fd connect_to(const std::string& path) {
  unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // The server reads as it is served: serve while the socket is full.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 0) {
      control_server_service();
      continue;
    }
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) continue;
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// A client's reading end: lines as the server is served.
class reader {
 public:
  explicit reader(int fd) : fd_(fd) {}
  // The next line, serving the server meanwhile; empty after 3 s.
  std::string line() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      control_server_service();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) == 1) {
        char bytes[65536];
        const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
        if (n <= 0) return {};
        buffer_.append(bytes, static_cast<std::size_t>(n));
      }
    }
    return {};
  }
  json object() { return json::parse(line()); }
  // Serves a while and says whether any line came.
  bool quiet() {
    for (int i = 0; i < 20; ++i) {
      control_server_service();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) == 1) return false;
    }
    return buffer_.empty();
  }

 private:
  int fd_;
  std::string buffer_;
};

std::size_t steps_waiting_and_clear() {
  const std::size_t n = operating_steps_waiting();
  operating_step s;
  while (operating_take_step(&s)) {
  }
  return n;
}

struct server_fixture : ::testing::Test {
  void SetUp() override {
    path = dir.file("tolaven.sock");
    ASSERT_EQ(control_server_start_at(path), "");
    contact_clear_all();
    steps_waiting_and_clear();
  }
  void TearDown() override {
    control_server_stop();
    contact_clear_all();
    steps_waiting_and_clear();
  }
  tolaven_test::temp_workdir dir;
  std::string path;
};

TEST_F(server_fixture, TheOwnersAloneTwoClientsEachTheirReplies) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const unique_fd watcher = connect_to(path);
  const unique_fd other = connect_to(path);
  reader w(watcher.get());
  reader o(other.get());
  send_all(watcher.get(), R"({"cmd":"watch","id":"w"})"
                          "\n");
  EXPECT_EQ(w.object(), json::parse(R"({"ok":true,"id":"w"})"));
  EXPECT_EQ(w.object()["event"], "freq");
  EXPECT_EQ(w.object()["event"], "ptt");
  EXPECT_EQ(w.object()["event"], "contact");

  send_all(other.get(), R"({"cmd":"set","field":"call","value":"qx7tol","id":7})"
                        "\n"
                        R"({"cmd":"send","text":"hi\nyo"})"
                        "\n");
  EXPECT_EQ(o.object(), json::parse(R"({"ok":true,"id":7})"));
  EXPECT_EQ(o.object(), json::parse(R"({"ok":true})"));
  EXPECT_EQ(contact_now().get(contact_field::call), "QX7TOL");
  EXPECT_EQ(steps_waiting_and_clear(), 5u) << "h i CR y o";
  const json event = w.object();
  EXPECT_EQ(event["event"], "contact");
  EXPECT_EQ(event["fields"]["CALL"], "QX7TOL");
  EXPECT_TRUE(o.quiet()) << "events go to watchers only";

  // Received text, with the carrier detector's state, and sent text.
  operating_note_char('C', true, true);
  operating_note_char('Q', true, true);
  operating_note_char('\x84', true, false);  // code page 437 for "ä"
  operating_note_char('k', false, true);
  EXPECT_EQ(w.object(), json::parse(R"({"event":"rx","text":"CQ","dcd":true})"));
  EXPECT_EQ(w.object(), json::parse(R"({"event":"rx","text":"ä","dcd":false})"));
  EXPECT_EQ(w.object(), json::parse(R"({"event":"tx","text":"k","dcd":true})"));
  EXPECT_EQ(control_server_clients(), 2);
}

TEST_F(server_fixture, LinesThatAreNoCommandGetAnErrorAndNothingElse) {
  const unique_fd c = connect_to(path);
  reader r(c.get());
  const char* bad[] = {
      "{not json",
      "[1,2]",
      R"({"text":"no cmd"})",
      R"({"cmd":"send"})",
      R"({"cmd":"send","text":5})",
      R"({"cmd":"tune","hz":"1000"})",
      R"({"cmd":"tune","hz":1e308})",
      R"({"cmd":"tx","on":"yes"})",
      R"({"cmd":"set","field":"FREQ","value":"1"})",
      R"({"cmd":"reboot"})",
      "\xff\xfe",
  };
  for (const char* line : bad) {
    send_all(c.get(), std::string(line) + "\n");
    const json reply = r.object();
    EXPECT_EQ(reply["ok"], false) << line;
    EXPECT_TRUE(reply["error"].is_string()) << line;
  }
  EXPECT_TRUE(r.quiet());
  EXPECT_EQ(operating_steps_waiting(), 0u);
  EXPECT_EQ(contact_now().get(contact_field::call), "");

  // A megabyte in one line: one error, and the next line is a command again.
  send_all(c.get(), R"({"cmd":"send","text":")" + std::string(1 << 20, 'a') + "\"}\n" +
                        R"({"cmd":"tune","hz":1500})"
                        "\n");
  EXPECT_EQ(r.object()["ok"], false);
  EXPECT_EQ(r.object(), json::parse(R"({"ok":true})"));
  EXPECT_TRUE(r.quiet());
  operating_step step;
  ASSERT_TRUE(operating_take_step(&step));
  EXPECT_EQ(step.what, operating_step::tune);
  EXPECT_EQ(step.hz, 1500.0);
  EXPECT_FALSE(operating_take_step(&step)) << "nothing of the long line was sent";
}

TEST_F(server_fixture, AClientThatNeverReadsIsDroppedTheOthersGoOn) {
  const unique_fd deaf = connect_to(path);
  const int small = 4096;
  setsockopt(deaf.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  send_all(deaf.get(), R"({"cmd":"watch"})"
                       "\n");
  const unique_fd listening = connect_to(path);
  reader l(listening.get());
  send_all(listening.get(), R"({"cmd":"watch"})"
                            "\n");
  EXPECT_EQ(l.object()["ok"], true);
  for (int i = 0; i < 3; ++i) l.line();  // where things stand

  // Text flows: more than the deaf client's socket and its queue hold.
  const std::string text(200, 'x');
  std::size_t heard = 0;
  std::size_t sent = 0;
  for (int burst = 0; burst < 8000 && control_server_clients() == 2; ++burst) {
    for (const char ch : text) operating_note_char(ch, true, true);
    sent += text.size();
    control_server_service();
    const json e = l.object();
    heard += e["text"].get<std::string>().size();
  }
  EXPECT_EQ(control_server_clients(), 1) << "the deaf client is dropped";
  operating_note_char('y', true, true);
  for (json e = l.object(); e["text"] != "y"; e = l.object()) {
    ASSERT_FALSE(e.is_null());
    heard += e["text"].get<std::string>().size();
  }
  EXPECT_EQ(heard, sent) << "the listener heard every character";
  // What the deaf client finds when it reads at last: the end of the stream.
  char bytes[65536];
  ssize_t n = 0;
  while ((n = recv(deaf.get(), bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_EQ(n, 0);
}

TEST_F(server_fixture, AnotherUsersConnectionIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // the mode no longer keeps them out
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(4);
    const char cmd[] = "{\"cmd\":\"set\",\"field\":\"CALL\",\"value\":\"QX7TOL\"}\n";
    (void)!write(fd, cmd, sizeof cmd - 1);
    pollfd p{fd, POLLIN, 0};
    char byte;
    // Closed without a word: the end of the stream, and no reply.
    _exit(poll(&p, 1, 5000) == 1 && recv(fd, &byte, 1, 0) <= 0 ? 0 : 5);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    control_server_service();
    usleep(2000);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contact_now().get(contact_field::call), "");
  EXPECT_EQ(control_server_clients(), 0);
}

TEST(ControlListener, APathAnotherTerminalHoldsOrOneLeftBehind) {
  tolaven_test::temp_workdir dir;
  const std::string path = dir.file("t.sock");
  {
    control_listener first(path);
    ASSERT_GE(first.fd(), 0) << first.error();
    control_listener second(path);
    EXPECT_LT(second.fd(), 0);
    EXPECT_NE(second.error().find("another terminal"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(path)) << "the first one's socket stays";
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed as it closes";

  // A socket left by a terminal that was killed is taken over.
  {
    const unique_fd stale(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  control_listener taken(path);
  EXPECT_GE(taken.fd(), 0) << taken.error();

  // A file that is no socket is never removed.
  dir.write("plain", "keep me");
  control_listener refused(dir.file("plain"));
  EXPECT_LT(refused.fd(), 0);
  EXPECT_EQ(dir.read("plain"), "keep me");
}

}  // namespace
