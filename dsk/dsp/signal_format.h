// The modem's signal format, shared by every block of the signal path and by
// the board that feeds it: the sample and symbol rates, the unit of the
// frequency word, and what the transmitter does in one symbol period.
#pragma once

#include <cstdint>

namespace dsk {

// 8000 samples a second, 31.25 symbols a second.
constexpr int kSampleRate = 8000;
constexpr int kSamplesPerSymbol = 256;
// One unit of the frequency word, in hertz.
constexpr double kHzPerFrequencyUnit = 12500.0 / 65536.0;

// What the transmitter does during one symbol period.
enum class tx_symbol : std::uint8_t {
  key_up,    // no carrier
  steady,    // carrier, same phase as the symbol before
  reversal,  // carrier, phase reversed against the symbol before
};

}  // namespace dsk
