// The product of two complex values for inner loops.
#pragma once

#include <complex>

namespace dsk {

// As the compiler's own product but without its check for infinities on
// every call, which in a block's inner loop costs more than the product.
// For values that stay finite (a state gone bad is reset where it is kept).
template <typename T>
std::complex<T> dsp_times(std::complex<T> a, std::complex<T> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace dsk
