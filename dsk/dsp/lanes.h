// Values side by side in one SSE register (the compiler's vector types, so
// that no instruction beyond the target's baseline is named). Each lane's
// arithmetic is the scalar arithmetic, bit for bit: a loop written on them
// gives the same results as one written on single values, at a fraction of
// the instructions.
#pragma once

#include <bit>
#include <complex>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsk::lanes {

using f64x2 = double __attribute__((vector_size(16)));
using f32x4 = float __attribute__((vector_size(16)));

// Loads and stores that need no alignment.
template <typename V, typename T>
V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V, typename T>
void store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Two floats at `p` as doubles: one load and one conversion where the
// compiler, left to itself, converts them one at a time.
inline f64x2 widen(const float* p) {
#if defined(__SSE2__)
  return reinterpret_cast<f64x2>(
      _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
#else
  return f64x2{p[0], p[1]};
#endif
}

// The low and the high two of four floats as doubles.
inline f64x2 widen_low(f32x4 v) {
#if defined(__SSE2__)
  return reinterpret_cast<f64x2>(_mm_cvtps_pd(reinterpret_cast<__m128>(v)));
#else
  return f64x2{v[0], v[1]};
#endif
}
inline f64x2 widen_high(f32x4 v) {
#if defined(__SSE2__)
  const __m128 m = reinterpret_cast<__m128>(v);
  return reinterpret_cast<f64x2>(_mm_cvtps_pd(_mm_movehl_ps(m, m)));
#else
  return f64x2{v[2], v[3]};
#endif
}

// A complex value in single precision in the low half of a register, and
// back: one load, move or store, not a part at a time.
inline f32x4 load_complex(const std::complex<float>* p) {
#if defined(__SSE2__)
  double bits;
  std::memcpy(&bits, p, sizeof bits);
  return reinterpret_cast<f32x4>(_mm_castpd_ps(_mm_set_sd(bits)));
#else
  return f32x4{p->real(), p->imag(), 0.0f, 0.0f};
#endif
}
inline std::complex<float> low_complex(f32x4 v) {
  std::complex<float> z;
  std::memcpy(static_cast<void*>(&z), &v, sizeof z);
  return z;
}

// Whether both parts of `z` lie within +-limit (false for a part that is not
// a number).
inline bool within(std::complex<float> z, float limit) {
#if defined(__SSE2__)
  const __m128 v = reinterpret_cast<__m128>(load_complex(&z));
  const __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
  return (_mm_movemask_ps(_mm_cmple_ps(size, _mm_set1_ps(limit))) & 3) == 3;
#else
  return std::abs(z.real()) <= limit && std::abs(z.imag()) <= limit;
#endif
}

// Two doubles as a complex value in single precision, each rounded as
// static_cast<float> rounds it, in one conversion that stays in the
// register: two single stores read back as one value, as the compiler
// otherwise builds it, stall the load until the stores have gone.
inline std::complex<float> narrow(f64x2 v) {
#if defined(__SSE2__)
  return low_complex(reinterpret_cast<f32x4>(_mm_cvtpd_ps(reinterpret_cast<__m128d>(v))));
#else
  return {static_cast<float>(v[0]), static_cast<float>(v[1])};
#endif
}

}  // namespace dsk::lanes
