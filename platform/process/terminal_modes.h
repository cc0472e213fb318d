// The termios modes of a terminal, saved and put back: a move-only owner
// whose destructor restores what it saved, and the key mode the keyboard
// reads in.
#pragma once

#include <termios.h>

#include <optional>

class terminal_modes {
 public:
  // Saves the modes of `fd`; empty when `fd` is not a terminal.
  static std::optional<terminal_modes> save(int fd);

  terminal_modes(terminal_modes&& other) noexcept;
  terminal_modes& operator=(terminal_modes&& other) noexcept;
  terminal_modes(const terminal_modes&) = delete;
  terminal_modes& operator=(const terminal_modes&) = delete;
  ~terminal_modes() noexcept;

  // Puts the saved modes back now (the destructor does it again, harmlessly).
  void restore() const noexcept;

  const termios& saved() const { return saved_; }

 private:
  terminal_modes(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

  int fd_ = -1;
  termios saved_{};
};

// `modes` changed for reading single keys: no echo, no line editing, no
// flow control and no suspend key, CR not turned into LF, one byte is
// enough for a read. Ctrl-C and Ctrl-\ still send their signals, whose
// handlers give the terminal back.
termios terminal_key_mode(const termios& modes);
