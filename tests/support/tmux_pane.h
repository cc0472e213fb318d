// The real terminal program in a pane of a private tmux server, driven by
// keys and read back from the pane, and running a shell command for its
// output.
#pragma once

#include <string>

namespace tolaven_test {

// Runs `command` in the shell and gives back what it printed on standard
// output.
std::string run_command(const std::string& command);

bool have_tmux();

// A private tmux server with one 80x25 pane running `program` in `dir`; the
// pane prints EXIT=<code> when the program ends. `name` keeps the servers of
// tests that run at the same time apart.
class tmux_pane {
 public:
  tmux_pane(const std::string& dir, const std::string& program, const std::string& name = "e2e");
  ~tmux_pane();
  tmux_pane(const tmux_pane&) = delete;
  tmux_pane& operator=(const tmux_pane&) = delete;

  // Keys as tmux send-keys takes them ("F2", "Escape", "'some text'").
  void keys(const std::string& k) const;
  std::string screen() const;
  // Waits until the screen shows `text` (or does not, with `present` false).
  bool wait_for(const std::string& text, double seconds, bool present = true) const;

 private:
  std::string tmux() const;
  std::string socket_;
};

}  // namespace tolaven_test
