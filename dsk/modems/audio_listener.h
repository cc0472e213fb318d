// Something that hears what the audio modem's receiver hears, a symbol period
// at a time, with the receive and transmit frequency words the modem runs on
// (the band view's tap). Called on the DSK's thread.
#pragma once

#include <cstdint>

namespace dsk {

class audio_listener {
 public:
  virtual ~audio_listener() = default;
  virtual void hear(const float* period, std::uint16_t rx_word, std::uint16_t tx_word) = 0;
};

}  // namespace dsk
