// The transmit buffer: a ring of data words and the bit shifter behind it.
#include "dsk/board/tx_buffer.h"

#include <algorithm>

namespace dsk {

void tx_buffer::create(int capacity, int full_words) {
  capacity_ = std::clamp(capacity, 1, kMaxWords);
  full_words_ = std::clamp(full_words, 1, capacity_);
  reset();
}

void tx_buffer::reset() {
  head_ = 0;
  waiting_ = 0;
  bits_ = 0;
  next_bit_ = 0;
  carrier_ = false;
}

bool tx_buffer::push(std::uint16_t word) {
  if (waiting_ >= capacity_) return false;
  words_[(head_ + waiting_) % kMaxWords] = word;
  ++waiting_;
  return true;
}

tx_buffer::period tx_buffer::execute() {
  bool ran_empty = false;
  // A word without bits takes no period; the next one is taken at once.
  while (next_bit_ == bits_ && waiting_ > 0) {
    const std::uint16_t word = words_[head_];
    head_ = (head_ + 1) % kMaxWords;
    --waiting_;
    bits_ = word_symbols(word, shift_.data());
    next_bit_ = 0;
    if (bits_ > 0) carrier_ = word_keys_carrier(word);
    ran_empty = waiting_ == 0;
  }
  if (next_bit_ < bits_) return {shift_[next_bit_++], ran_empty};
  return {carrier_ ? tx_symbol::reversal : tx_symbol::key_up, ran_empty};
}

}  // namespace dsk
