// The board's port on the in-process virtual line: the DSK's end of the line
// that the terminal's UART model drives. The virtual line carries DTR and
// RTS, and it moves bytes at the terminal's rate, so the board's own speed
// setting changes nothing here.
#pragma once

#include <limits>
#include <memory>

#include "dsk/board/port.h"
#include "platform/uart/virtual_line.h"

namespace dsk {

class port_virtual : public board_port {
 public:
  explicit port_virtual(std::shared_ptr<virtual_line_peer> peer) : peer_(std::move(peer)) {}

  int read_byte(int timeout_ms) override;
  // To the instant: the board's symbol clock is kept to the nanosecond.
  int read_byte_until(std::chrono::steady_clock::time_point deadline) override;
  // What had come by `time` on the line's clock (virtual_line_peer::read_byte_by).
  int read_byte_by(double time);
  void write_byte(std::uint8_t byte) override {
    if (sent_at_ == kNow)
      peer_->write_byte(byte);
    else
      peer_->write_byte_sent_at(byte, sent_at_);
  }
  // From now on the bytes written count as sent at `sent`, a moment already
  // past on the line's clock, until send_now(): the DSK inline runs a symbol
  // period when its bytes arrive, rather than when they leave.
  void send_as_of(double sent) { sent_at_ = sent; }
  void send_now() { sent_at_ = kNow; }
  bool has_modem_lines() const override { return true; }
  bool host_dtr() const override { return peer_->dtr(); }
  bool host_rts() const override { return peer_->rts(); }
  void set_speed(double, int) override {}

 private:
  static constexpr double kNow = -std::numeric_limits<double>::infinity();

  std::shared_ptr<virtual_line_peer> peer_;
  double sent_at_ = kNow;
};

}  // namespace dsk
