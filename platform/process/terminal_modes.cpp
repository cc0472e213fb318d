// Saving, restoring and changing the termios modes of a terminal.
#include "platform/process/terminal_modes.h"

#include <unistd.h>

#include <utility>

std::optional<terminal_modes> terminal_modes::save(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return std::nullopt;
  return terminal_modes(fd, modes);
}

terminal_modes::terminal_modes(terminal_modes&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

terminal_modes& terminal_modes::operator=(terminal_modes&& other) noexcept {
  if (this != &other) {
    restore();
    fd_ = std::exchange(other.fd_, -1);
    saved_ = other.saved_;
  }
  return *this;
}

terminal_modes::~terminal_modes() noexcept {
  restore();
}

void terminal_modes::restore() const noexcept {
  if (fd_ >= 0) tcsetattr(fd_, TCSANOW, &saved_);
}

termios terminal_key_mode(const termios& modes) {
  termios key = modes;
  key.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  key.c_cc[VMIN] = 1;
  key.c_cc[VTIME] = 0;
  // A stopped program would leave the terminal in key mode under the shell.
  key.c_cc[VSUSP] = _POSIX_VDISABLE;
  return key;
}
