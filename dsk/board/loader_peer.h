// The board's side of the load protocol, spoken at the load speed after a
// reset: the 0x80 handshake answered with 0x1B, load blocks (memory space
// code 2 or 3, load address, word count minus one, the words) stored into two
// memory spaces of 64K words, and the run command (0x05, entry address, one
// unechoed byte). Every byte of a block and of the run command is echoed.
#pragma once

#include <cstdint>
#include <vector>

namespace dsk {

class loader_peer {
 public:
  static constexpr std::uint8_t kHandshake = 0x80;
  static constexpr std::uint8_t kHandshakeAnswer = 0x1B;
  static constexpr std::uint8_t kRunCommand = 0x05;
  static constexpr int kSpaceWords = 0x10000;

  // What one byte from the host asks of the board.
  struct reply {
    int answer = -1;     // the byte to send back, or -1 for none
    bool start = false;  // the run command is complete: run the program
  };

  loader_peer();

  // Back to the state after power-up: memory cleared, waiting for the
  // handshake.
  void reset();
  // Takes one byte from the host.
  reply receive(std::uint8_t byte);
  // True in the middle of a block or a run command.
  bool mid_exchange() const { return state_ != state::handshake && state_ != state::command; }
  // Drops a block or run command whose bytes stopped coming; what was stored
  // stays stored.
  void abandon();

  // A word of memory space 2 or 3.
  std::uint16_t word(int space, std::uint16_t address) const;
  // The entry address of the last run command.
  std::uint16_t entry() const { return entry_; }

 private:
  enum class state { handshake, command, header, data, entry, final_byte };

  std::vector<std::uint16_t> memory_[2];
  state state_ = state::handshake;
  int space_ = 2;
  int header_bytes_ = 0;  // header bytes after the space code received so far
  std::uint16_t address_ = 0;
  std::uint16_t last_ = 0;  // word count minus one
  int words_left_ = 0;      // data words still to come
  bool high_byte_ = true;   // the next data byte is a high byte
  std::uint8_t high_ = 0;
  int entry_bytes_ = 0;
  std::uint16_t entry_ = 0;
};

}  // namespace dsk
