// Reading from the virtual line.
#include "dsk/lines/port_virtual.h"

namespace dsk {

int port_virtual::read_byte(int timeout_ms) {
  const int got = peer_->read_byte(timeout_ms);
  if (got == virtual_line_peer::kLineChanged) return kLineChanged;
  if (got < 0) return kTimeout;
  return got & 0xFF;
}

}  // namespace dsk
