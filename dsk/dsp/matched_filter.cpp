// The running-sum form of the matched filter.
#include "dsk/dsp/matched_filter.h"

#include <cmath>
#include <numbers>

namespace dsk {

const dsp_matched_filter::turns& dsp_matched_filter::turn_table() {
  static const turns t = [] {
    turns made{};
    for (std::size_t i = 0; i < kLength; ++i) {
      const std::complex<double> v =
          std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / kLength);
      made.real[2 * i] = made.real[2 * i + 1] = v.real();
      made.imag[2 * i] = -v.imag();
      made.imag[2 * i + 1] = v.imag();
    }
    for (std::size_t i = 0; i < made.real.size(); ++i) {
      made.real_single[i] = static_cast<float>(made.real[i]);
      // i ^ 1 exchanges the two entries of each pair, so (-ti, ti) is stored as (ti, -ti), the
      // order take_run() multiplies by before it swaps back.
      made.imag_swapped[i] = static_cast<float>(made.imag[i ^ 1]);
    }
    return made;
  }();
  return t;
}

dsp_matched_filter::dsp_matched_filter() = default;

// Walks the ring by slot, not by age: a sample's turn depends only on its index modulo kLength, so
// index_ is neither needed nor changed. Replacing the sums also clears a NaN that stayed in them
// after its sample had left the window.
void dsp_matched_filter::resum() {
  sums s;
  for (int i = 0; i < kLength; ++i) {
    const lanes::f64x2 d = lanes::widen(&history_[2 * static_cast<std::size_t>(i)]);
    const lanes::f64x2 a =
        d * lanes::load<lanes::f64x2>(&turn_->real[2 * static_cast<std::size_t>(i)]);
    const lanes::f64x2 c = __builtin_shufflevector(d, d, 1, 0) *
                           lanes::load<lanes::f64x2>(&turn_->imag[2 * static_cast<std::size_t>(i)]);
    s.plain += d;
    s.down += a + c;
    s.up += a - c;
  }
  sums_ = s;
  since_resum_ = 0;
}

// History and sums must be zeroed together, since each new sample subtracts the one it replaces
// from the sums.
void dsp_matched_filter::reset() {
  history_.fill(0.0f);
  sums_ = {};
  since_resum_ = 0;
  index_ = 0;
}

bool dsp_matched_filter::finite() const {
  const sums& s = sums_;
  // One test covers six parts: a NaN or an infinity carries into the total, and opposite
  // infinities add to NaN.
  return std::isfinite(s.plain[0] + s.plain[1] + s.down[0] + s.down[1] + s.up[0] + s.up[1]);
}

}  // namespace dsk
