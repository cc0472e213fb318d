// The ring of filter outputs and its Catmull-Rom interpolation.
#include "dsk/dsp/look_back.h"

#include <cmath>

namespace dsk {

// The points are cleared too because, early on, holds() accepts times just before sample 0, where
// at() reads slots not yet taken.
void dsp_look_back::reset() {
  points_.fill({});
  newest_ = -1;
}

// at() reads points i-1 to i+2, and all four must still be in the ring: with newest_ at 100, t
// must lie below 1584.
bool dsp_look_back::holds(double t) const {
  const double i = std::floor(t / kSpacing);
  return i - 1.0 > static_cast<double>(newest_ - kPoints) &&
         i + 2.0 <= static_cast<double>(newest_);
}

std::complex<float> dsp_look_back::at(double t) const {
  const double whole = std::floor(t / kSpacing);
  const auto i = static_cast<std::int64_t>(whole);
  const auto f = static_cast<float>(t / kSpacing - whole);
  const std::complex<float> p0 = point(i - 1);
  const std::complex<float> p1 = point(i);
  const std::complex<float> p2 = point(i + 1);
  const std::complex<float> p3 = point(i + 2);
  const float f2 = f * f;
  const float f3 = f2 * f;
  // At t = 40, i is 2 and f is 0.5, so points 1 to 4 weigh -1/16, 9/16, 9/16 and -1/16.
  return 0.5f * (2.0f * p1 + (p2 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * f2 +
                 (3.0f * p1 - p0 - 3.0f * p2 + p3) * f3);
}

}  // namespace dsk
