// The board's side of the serial line to the terminal. The software DSK reads
// the terminal's bytes and its DTR and RTS levels through it and writes its
// own bytes to it. Implementations: the in-process virtual line
// (port_virtual.h) and a serial device or pseudo-terminal (port_fd.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace dsk {

class board_port {
 public:
  virtual ~board_port() = default;

  // Returned by read_byte when nothing arrived in time.
  static constexpr int kTimeout = -1;
  // Returned by read_byte when the terminal's DTR or RTS changed.
  static constexpr int kLineChanged = -2;

  // The next byte from the terminal, or kTimeout after `timeout_ms` (0: do not
  // wait), or kLineChanged.
  virtual int read_byte(int timeout_ms) = 0;
  // The same, waiting until `deadline` at most. A port that can wait to the
  // instant overrides it; this one waits whole milliseconds, rounded up.
  virtual int read_byte_until(std::chrono::steady_clock::time_point deadline) {
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return read_byte(static_cast<int>(std::clamp<long long>(ms.count(), 0, INT_MAX)));
  }
  // Sends one byte to the terminal.
  virtual void write_byte(std::uint8_t byte) = 0;

  // False on a line without modem-control lines (a pseudo-terminal, a cable
  // without handshake wires); then the host's DTR and RTS are unknown.
  virtual bool has_modem_lines() const = 0;
  // The terminal's DTR and RTS as line levels (true = asserted).
  virtual bool host_dtr() const = 0;
  virtual bool host_rts() const = 0;

  // Sets the board's own line format: the load speed with two stop bits, then
  // the run-time speed with one.
  virtual void set_speed(double bits_per_second, int stop_bits) = 0;
};

}  // namespace dsk
