// A private tmux server with one 80x25 pane running a program, for tests of
// the real terminal: keys in, the screen out.
#pragma once

#include <string>

namespace tolaven_test {

// The standard output of a shell command.
std::string run_command(const std::string& command);

bool have_tmux();

class tmux_pane {
 public:
  // Runs `program` in `dir`; the pane then shows EXIT=<status> and stays a
  // while, so that a test can read the exit status.
  tmux_pane(const std::string& dir, const std::string& program);
  ~tmux_pane();
  tmux_pane(const tmux_pane&) = delete;
  tmux_pane& operator=(const tmux_pane&) = delete;

  void keys(const std::string& k) const;
  std::string screen() const;
  // Waits until the screen shows `text` (or does not, with `present` false).
  bool wait_for(const std::string& text, double seconds, bool present = true) const;

 private:
  std::string tmux() const;
  std::string socket_;
};

}  // namespace tolaven_test
