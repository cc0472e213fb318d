// Splitting the host's byte stream into run-time commands.
#include "dsk/board/command_peer.h"

namespace dsk {

// Assembles commands across calls: a command byte sets needed_, and while that is above zero each
// byte is taken as argument data, even if it equals a command code.
std::optional<command_peer::command> command_peer::receive(std::uint8_t byte) {
  if (needed_ > 0) {
    argument_ = static_cast<std::uint16_t>(argument_ << 8 | byte);
    if (--needed_ > 0) return std::nullopt;
    return command{code_, argument_, true};
  }
  const int arguments = argument_bytes(byte);
  if (arguments < 0) return command{byte, 0, false};
  if (arguments == 0) return command{byte, 0, true};
  code_ = byte;
  argument_ = 0;
  needed_ = arguments;
  return std::nullopt;
}

}  // namespace dsk
