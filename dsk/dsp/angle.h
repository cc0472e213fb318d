// Angles for blocks that follow phases symbol by symbol: one brought back
// into one turn, and the angle of a complex value without the library call.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace dsk {

// `a` radians as the same angle within -pi .. pi.
inline float dsp_wrap(float a) {
  constexpr auto kPi = std::numbers::pi_v<float>;
  return a - 2.0f * kPi * std::round(a / (2.0f * kPi));
}

// atan2(y, x) within 1e-9 radians, for finite values not both zero: the
// ratio of the smaller part to the larger brought within tan(pi/8) of 0
// (about the eighth of a turn where it lies beyond that), and the series of
// the arc tangent there, whose terms beyond the 19th power come to less.
inline double dsp_angle(double y, double x) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kTanEighth = 0.41421356237309503;  // tan(pi/8)
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  const double lo = std::min(ax, ay);
  const double hi = std::max(ax, ay);
  double t = 0.0;
  double base = 0.0;
  if (lo > kTanEighth * hi) {
    t = (lo - hi) / (lo + hi);
    base = kPi / 4.0;
  } else {
    t = lo / hi;
  }
  const double t2 = t * t;
  double series = -1.0 / 19.0;
  for (const double c : {1.0 / 17.0, -1.0 / 15.0, 1.0 / 13.0, -1.0 / 11.0, 1.0 / 9.0, -1.0 / 7.0,
                         1.0 / 5.0, -1.0 / 3.0, 1.0})
    series = series * t2 + c;
  double a = base + t * series;
  if (ay > ax) a = kPi / 2.0 - a;
  if (x < 0.0) a = kPi - a;
  return std::signbit(y) ? -a : a;
}

// The angle of `z`, as std::arg gives it within a unit of its last place
// (the library's own at the origin and for values not finite), at a
// fraction of its cost: blocks take several a symbol.
inline float dsp_arg(std::complex<float> z) {
  const float re = z.real();
  const float im = z.imag();
  if ((re == 0.0f && im == 0.0f) || !std::isfinite(re) || !std::isfinite(im)) return std::arg(z);
  return static_cast<float>(dsp_angle(im, re));
}

}  // namespace dsk
