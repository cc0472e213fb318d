// The magnitude of a complex value in single precision for blocks that ask
// it several times a symbol.
#pragma once

#include <cmath>
#include <complex>

namespace dsk {

// std::abs of `z` without the library call: the squares summed and the root
// taken in double precision, which is how the C library's hypotf forms it
// (the same value bit for bit; its squares are exact in double precision),
// and the library's own answer where that is not finite.
inline float dsp_abs(std::complex<float> z) {
  const double re = z.real();
  const double im = z.imag();
  const auto size = static_cast<float>(std::sqrt(re * re + im * im));
  return std::isfinite(size) ? size : std::abs(z);
}

}  // namespace dsk
