// The board's port on a serial device or a pseudo-terminal, for a terminal
// at the other end of a cable or on the slave side of the pty. The line runs
// raw, without flow control. On a serial device behind a null-modem cable
// the host's DTR arrives as our DSR (or CD) and its RTS as our CTS; a pty
// has no modem-control lines, and neither has a device opened with them
// switched off (a cable without handshake wires). A device is locked as
// serial_device locks it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dsk/board/port.h"
#include "platform/station/serial_device.h"

namespace dsk {

// An open file descriptor, closed on destruction.
class fd_handle {
 public:
  fd_handle() = default;
  explicit fd_handle(int fd) : fd_(fd) {}
  fd_handle(fd_handle&& other) noexcept : fd_(other.release()) {}
  fd_handle& operator=(fd_handle&& other) noexcept;
  fd_handle(const fd_handle&) = delete;
  fd_handle& operator=(const fd_handle&) = delete;
  ~fd_handle();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class port_fd : public board_port {
 public:
  // Opens a serial device. With `use_modem_lines` false the host's DTR and
  // RTS are not read and a 0x80 resets the board. Throws std::runtime_error
  // with a message naming the device.
  static port_fd open_device(const std::string& path, bool use_modem_lines = true);
  // Opens a pseudo-terminal pair and serves its master side; the terminal
  // opens slave_path(). The slave stays open here too, so the line stays up
  // while no terminal is connected.
  static port_fd open_pty();

  port_fd(port_fd&&) noexcept;
  port_fd& operator=(port_fd&&) noexcept;
  ~port_fd() override;

  // The path the terminal opens: the device, or the pty's slave.
  const std::string& path() const { return path_; }

  int read_byte(int timeout_ms) override;
  void write_byte(std::uint8_t byte) override;
  bool has_modem_lines() const override { return modem_lines_; }
  bool host_dtr() const override { return dtr_; }
  bool host_rts() const override { return rts_; }
  void set_speed(double bits_per_second, int stop_bits) override;

 private:
  struct saved_modes;

  port_fd() = default;
  // Reads DSR/CD and CTS; true when they differ from what was last reported.
  bool sample_lines();

  fd_handle fd_;
  fd_handle slave_;  // the pty's slave, held open
  std::string path_;
  std::unique_ptr<saved_modes> saved_;  // the device's modes before we set them
  std::optional<serial_device> lock_;   // a device's lock file, flock and TIOCEXCL
  bool modem_lines_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool sampled_dtr_ = false;
  bool sampled_rts_ = false;
  std::uint8_t in_[256]{};
  int in_next_ = 0;
  int in_end_ = 0;
};

}  // namespace dsk
