// One symbol of the Varicode shift register.
#include "dsk/dsp/varicode_decoder.h"

namespace dsk {

int dsp_varicode_decoder::execute(bool reversal) {
  // A symbol without reversal is a 1 bit.
  register_ = static_cast<std::uint16_t>(register_ >> 1);
  // A 1 bit that entered 12 symbols ago without the character ending.
  if (register_ & 0x0008) error_ = true;
  if (!reversal) register_ = static_cast<std::uint16_t>(register_ | 0x8000);
  if ((register_ & 0xC000) != 0 || register_ == 0) return -1;
  // Two 0 bits ended the character: drop the zeros before it and its first bit.
  while (!(register_ & 1)) register_ = static_cast<std::uint16_t>(register_ >> 1);
  register_ = static_cast<std::uint16_t>(register_ >> 1);
  const int c = error_ ? kBadCharacter : (*table_)[register_ & 0x1FF];
  error_ = false;
  register_ = 0;
  return c;
}

}  // namespace dsk
