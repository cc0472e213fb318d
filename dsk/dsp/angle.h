// An angle brought back into one turn, for blocks that follow phases
// symbol by symbol.
#pragma once

#include <cmath>
#include <numbers>

namespace dsk {

// `a` radians as the same angle within -pi .. pi.
inline float dsp_wrap(float a) {
  constexpr auto kPi = std::numbers::pi_v<float>;
  return a - 2.0f * kPi * std::round(a / (2.0f * kPi));
}

}  // namespace dsk
