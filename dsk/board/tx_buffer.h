// The board's transmit buffer of data words and the transmitter that shifts
// their bits out, one bit per symbol period. When the buffer runs dry while
// the carrier is on the transmitter idles with phase reversals; after a
// key-up word it stays key up.
#pragma once

#include <array>
#include <cstdint>

#include "dsk/board/modem.h"
#include "dsk/board/tx_word.h"

namespace dsk {

class tx_buffer {
 public:
  // The most words a program may ask the buffer to hold.
  static constexpr int kMaxWords = 4096;

  // What the transmitter does in one symbol period.
  struct period {
    tx_symbol symbol;
    // This period took the last waiting word into the transmitter.
    bool ran_empty;
  };

  // Sizes the buffer: it holds at most `capacity` words and counts as full
  // from `full_words` waiting words on. Both are clamped to 1..kMaxWords.
  void create(int capacity, int full_words);
  // Empties the buffer and keys the transmitter up.
  void reset();

  // Appends a word; false when the buffer already holds `capacity` words,
  // and the word is lost.
  bool push(std::uint16_t word);
  int waiting() const { return waiting_; }
  bool full() const { return waiting_ >= full_words_; }
  // Nothing waiting, nothing left of a word, and the carrier off: every
  // period keys up until a word comes.
  bool at_rest() const { return waiting_ == 0 && next_bit_ == bits_ && !carrier_; }

  // Runs the transmitter for one symbol period.
  period execute();

 private:
  std::array<std::uint16_t, kMaxWords> words_{};
  int capacity_ = 32;
  int full_words_ = 32;
  int head_ = 0;  // index of the oldest waiting word
  int waiting_ = 0;
  std::array<tx_symbol, kMaxWordBits> shift_{};
  int bits_ = 0;      // bits of the word in the transmitter
  int next_bit_ = 0;  // the next of them to send
  bool carrier_ = false;
};

}  // namespace dsk
