// The board's reading of the run-time command protocol: each command is its
// byte plus a fixed number of argument bytes, high byte first ("B" 1, "D" 2,
// "E" 1, "F" 2, "N" 0). A byte outside the table, where a command byte is
// expected, is handed on as an unknown command of no arguments.
#pragma once

#include <cstdint>
#include <optional>

namespace dsk {

class command_peer {
 public:
  static constexpr std::uint8_t kBufferNotify = 0x42;  // "B"
  static constexpr std::uint8_t kData = 0x44;          // "D"
  static constexpr std::uint8_t kEcho = 0x45;          // "E"
  static constexpr std::uint8_t kRxFrequency = 0x46;   // "F"
  static constexpr std::uint8_t kTxFrequency = 0x4E;   // "N"

  struct command {
    std::uint8_t code;
    std::uint16_t argument;  // the argument bytes, the first one highest
    bool known;
  };

  // The number of argument bytes of a command byte, or -1 for an unknown one.
  static constexpr int argument_bytes(std::uint8_t code) {
    switch (code) {
      case kBufferNotify:
      case kEcho:
        return 1;
      case kData:
      case kRxFrequency:
        return 2;
      case kTxFrequency:
        return 0;
      default:
        return -1;
    }
  }

  // Takes one byte; returns the command that this byte completes.
  std::optional<command> receive(std::uint8_t byte);
  // True while argument bytes are still awaited.
  bool mid_command() const { return needed_ > 0; }
  // Drops a command whose argument bytes stopped coming.
  void abandon() { needed_ = 0; }

 private:
  std::uint8_t code_ = 0;
  std::uint16_t argument_ = 0;
  int needed_ = 0;
};

}  // namespace dsk
