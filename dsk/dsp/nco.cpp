// The oscillator's cosine table, computed by the compiler so that no static
// initialisation order can find it empty.
#include "dsk/dsp/nco.h"

#include <array>
#include <cmath>
#include <numbers>

#include "dsk/dsp/signal_format.h"

namespace dsk {

namespace {

// cos(x) for |x| <= pi by its series; 30 terms are exact in double precision.
constexpr double series_cos(double x) {
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term *= -x * x / static_cast<double>((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

// One entry more than a cycle, so interpolation never wraps the index.
constexpr std::array<float, 1025> make_table() {
  std::array<float, 1025> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    double x = 2.0 * std::numbers::pi * static_cast<double>(i) / 1024.0;
    if (x > std::numbers::pi) x -= 2.0 * std::numbers::pi;
    t[i] = static_cast<float>(series_cos(x));
  }
  return t;
}

constexpr std::array<float, 1025> kCosineTable = make_table();

}  // namespace

const float* const dsp_nco::table_ = kCosineTable.data();

dsp_nco::dsp_nco() = default;

void dsp_nco::set_frequency_hz(double hz) {
  const double cycles = hz / kSampleRate;
  const double wrapped = cycles - std::floor(cycles);
  increment_ = static_cast<std::uint32_t>(std::llround(wrapped * 4294967296.0) & 0xFFFFFFFFll);
}

}  // namespace dsk
