// A look-back over the matched filter's output: the output at every 16th
// sample for the last 32 symbols, and the output between those points by
// cubic interpolation. The filter's pulse is two symbols long and smooth, so
// 16 points a symbol hold its output to a fraction of a percent. The
// receiver keeps it so that, once a preamble has shown where the symbol
// centres lie, it can measure the symbols it has already passed again at
// the right centres.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "dsk/dsp/signal_format.h"

namespace dsk {

class dsp_look_back {
 public:
  // Samples between two points kept, and symbols kept.
  static constexpr int kSpacing = 16;
  static constexpr int kSymbols = 32;

  void reset();
  // Takes the output at sample `index` (a multiple of kSpacing, each one
  // after the one before).
  void take(std::int64_t index, std::complex<float> y) {
    newest_ = index / kSpacing;
    points_[static_cast<std::size_t>(newest_) & (kPoints - 1)] = y;
  }
  // Whether the output at time `t` (samples) can be interpolated.
  bool holds(double t) const;
  // The output at time `t`, for a time that holds() accepts.
  std::complex<float> at(double t) const;

 private:
  static constexpr int kPoints = kSymbols * kSamplesPerSymbol / kSpacing;
  static_assert((kPoints & (kPoints - 1)) == 0);

  std::complex<float> point(std::int64_t i) const {
    return points_[static_cast<std::size_t>(i) & (kPoints - 1)];
  }

  std::array<std::complex<float>, kPoints> points_{};
  std::int64_t newest_ = -1;  // index of the newest point, in points
};

}  // namespace dsk
