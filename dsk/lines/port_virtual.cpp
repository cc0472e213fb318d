// Reading from the virtual line.
#include "dsk/lines/port_virtual.h"

namespace dsk {

namespace {

// Waits for a byte by timeout, deadline or line time, and turns each result into the board port's
// codes; a line change is tested before the negatives, lest it pass for a timeout.
int from_peer(int got) {
  if (got == virtual_line_peer::kLineChanged) return board_port::kLineChanged;
  if (got < 0) return board_port::kTimeout;
  return got & 0xFF;
}

}  // namespace

int port_virtual::read_byte(int timeout_ms) {
  return from_peer(peer_->read_byte(timeout_ms));
}

int port_virtual::read_byte_until(std::chrono::steady_clock::time_point deadline) {
  // In seconds, negative once the deadline has passed.
  const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
  return from_peer(peer_->read_byte_within(left.count()));
}

int port_virtual::read_byte_by(double time) {
  return from_peer(peer_->read_byte_by(time));
}

}  // namespace dsk
