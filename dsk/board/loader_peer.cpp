// The load protocol's byte-by-byte state machine.
#include "dsk/board/loader_peer.h"

#include <algorithm>

namespace dsk {

// Answers the load protocol one byte at a time, storing words into two zeroed memory spaces. After
// the handshake, the command state branches into a block (header, then data) or a run command
// (entry, then final_byte), and both return to command. The reply tells the caller what to send
// and when to start; word and entry then give it what was loaded.
loader_peer::loader_peer() {
  for (auto& space : memory_) space.assign(kSpaceWords, 0);
}

void loader_peer::reset() {
  for (auto& space : memory_) std::fill(space.begin(), space.end(), 0);
  state_ = state::handshake;
  entry_ = 0;
}

void loader_peer::abandon() {
  // Going back to command, not handshake, lets the host send its next block without a new
  // handshake.
  if (mid_exchange()) state_ = state::command;
}

std::uint16_t loader_peer::word(int space, std::uint16_t address) const {
  // A 16-bit address cannot pass the end of a 64K space, so just the space needs checking.
  if (space != 2 && space != 3) return 0;
  return memory_[space - 2][address];
}

loader_peer::reply loader_peer::receive(std::uint8_t byte) {
  switch (state_) {
    case state::handshake:
      if (byte != kHandshake) return {};
      state_ = state::command;
      return {kHandshakeAnswer, false};

    case state::command:
      // A handshake answer that came too late for the host is followed by
      // its next try: answer that too.
      if (byte == kHandshake) return {kHandshakeAnswer, false};
      if (byte == 2 || byte == 3) {
        space_ = byte;
        header_bytes_ = 0;
        address_ = 0;
        last_ = 0;
        state_ = state::header;
        return {byte, false};
      }
      if (byte == kRunCommand) {
        entry_bytes_ = 0;
        entry_ = 0;
        state_ = state::entry;
        return {byte, false};
      }
      return {};

    case state::header:
      // The first two bytes are the address, the next two the count minus one, high byte first.
      if (header_bytes_ < 2) {
        address_ = static_cast<std::uint16_t>(address_ << 8 | byte);
      } else {
        last_ = static_cast<std::uint16_t>(last_ << 8 | byte);
      }
      if (++header_bytes_ == 4) {
        // words_left_ is an int because a count field of 0xFFFF means 65536 words; a field of 0
        // means one.
        words_left_ = last_ + 1;
        high_byte_ = true;
        state_ = state::data;
      }
      return {byte, false};

    case state::data:
      if (high_byte_) {
        high_ = byte;
        high_byte_ = false;
        return {byte, false};
      }
      memory_[space_ - 2][address_] = static_cast<std::uint16_t>(high_ << 8 | byte);
      // After 0xFFFF the address wraps to 0, which keeps the next store inside the space.
      ++address_;
      high_byte_ = true;
      if (--words_left_ == 0) state_ = state::command;
      return {byte, false};

    case state::entry:
      entry_ = static_cast<std::uint16_t>(entry_ << 8 | byte);
      if (++entry_bytes_ == 2) state_ = state::final_byte;
      return {byte, false};

    case state::final_byte:
      state_ = state::command;
      // The value of this byte is ignored and it gets no echo; its arrival alone starts the
      // program.
      return {-1, true};
  }
  return {};
}

}  // namespace dsk
