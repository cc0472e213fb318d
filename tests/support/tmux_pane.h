// The real terminal program in a pane of a private tmux server, driven by
// keys and read back from the pane, and running a shell command for its
// output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolaven_test {

// Runs `command` in the shell and gives back what it printed on standard
// output.
std::string run_command(const std::string& command);

bool have_tmux();

// The lines of a pane's text (or of a file read whole).
std::vector<std::string> lines_of(const std::string& text);

// A private tmux server with one pane (80x25 unless given) running `program`
// in `dir`; the pane prints EXIT=<code> when the program ends. `name` keeps
// the servers of tests that run at the same time apart.
class tmux_pane {
 public:
  tmux_pane(const std::string& dir, const std::string& program, const std::string& name = "e2e",
            int cols = 80, int rows = 25);
  ~tmux_pane();
  tmux_pane(const tmux_pane&) = delete;
  tmux_pane& operator=(const tmux_pane&) = delete;

  // Keys as tmux send-keys takes them ("F2", "Escape", "'some text'").
  void keys(const std::string& k) const;
  // Bytes as the terminal would send them (a mouse report, say).
  void bytes(const std::string& b) const;
  void resize(int cols, int rows) const;
  // The pane as text; with `attributes`, with the escape sequences of its
  // colours too.
  std::string screen(bool attributes = false) const;
  // Waits until the screen shows `text` (or does not, with `present` false).
  bool wait_for(const std::string& text, double seconds, bool present = true) const;
  // Waits until one of rows `first` to `last` (from 1) shows `text`.
  bool wait_for_in_rows(const std::string& text, int first, int last, double seconds) const;

 private:
  std::string tmux() const;
  bool wait_until(double seconds, const std::function<bool()>& shown) const;
  std::string socket_;
};

}  // namespace tolaven_test
