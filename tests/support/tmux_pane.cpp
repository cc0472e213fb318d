// The terminal in a tmux pane.
#include "tests/support/tmux_pane.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tolaven_test {

// Drives a program in a detached tmux session through shell commands, each built on the prefix
// from tmux() so that it reaches this pane's own server. Input goes in as key names or raw bytes;
// the waits capture the pane's text again and again until a condition holds or time runs out. The
// destructor kills the server.
std::string run_command(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Blank rows are kept as empty strings, and a final newline adds no extra line: "a\n\nb\n" gives
  // three.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each pane its own server: a server just killed may still hold its
// socket, and a new session there would meet it dying.
static std::atomic<int> next_pane{0};

bool have_tmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

tmux_pane::tmux_pane(const std::string& dir, const std::string& program, const std::string& name,
                     int cols, int rows)
    : socket_("tolaven-" + name + "-" + std::to_string(::getpid()) + "-" +
              std::to_string(next_pane++)) {
  // The single quotes mean that dir and program must not contain one themselves. The sleep keeps
  // the pane open after the program ends, so that its EXIT line can still be read.
  run_command(tmux() + " new-session -d -x " + std::to_string(cols) + " -y " +
              std::to_string(rows) + " 'cd " + dir + " && " + program +
              "; echo EXIT=$?; sleep 30'");
}

tmux_pane::~tmux_pane() {
  run_command(tmux() + " kill-server 2>/dev/null");
}

// The shell parses k, so text with spaces needs its own quotes inside the string.
void tmux_pane::keys(const std::string& k) const {
  run_command(tmux() + " send-keys " + k);
}

void tmux_pane::bytes(const std::string& b) const {
  std::string hex;
  char two[4];
  // Unsigned, since a negative char would widen to ffffff.. under %02x. ESC followed by [ becomes
  // "1b 5b ".
  for (const unsigned char c : b) {
    std::snprintf(two, sizeof two, "%02x ", c);
    hex += two;
  }
  run_command(tmux() + " send-keys -H " + hex);
}

void tmux_pane::resize(int cols, int rows) const {
  run_command(tmux() + " resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

std::string tmux_pane::screen(bool attributes) const {
  return run_command(tmux() + " capture-pane -p" + (attributes ? " -e" : ""));
}

bool tmux_pane::wait_for(const std::string& text, double seconds, bool present) const {
  return wait_until(seconds, [&] { return (screen().find(text) != std::string::npos) == present; });
}

bool tmux_pane::wait_for_in_rows(const std::string& text, int first, int last,
                                 double seconds) const {
  return wait_until(seconds, [&] {
    const std::vector<std::string> lines = lines_of(screen());
    // Rows count from 1, hence the row - 1 below; a last beyond the captured text is cut to its
    // size.
    for (int row = first; row <= last && row <= static_cast<int>(lines.size()); ++row)
      if (lines[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos) return true;
    return false;
  });
}

// Checks about every 100 ms, plus the time shown() takes; with zero seconds it returns false
// without checking.
bool tmux_pane::wait_until(double seconds, const std::function<bool()>& shown) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (shown()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Its own server, no user configuration, and UTF-8 for the box drawing,
// also when the tests themselves run inside tmux.
std::string tmux_pane::tmux() const {
  return "env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -L " + socket_;
}

}  // namespace tolaven_test
