// The carrier phase tracker behind the equaliser, on synthetic signals: a
// reset tracker is a new one.
#include "dsk/dsp/phase_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsk/dsp/equalizer.h"
#include "tests/dsk/dsp/baseband.h"

namespace {

using dsk::kSamplesPerSymbol;

// The equaliser on the true centres of `b`, as the receiver feeds the
// tracker, from `before` centres before the first symbol's.
std::vector<dsk::dsp_phase_tracker::input> equalised(const dsp_test::baseband& b,
                                                     std::size_t symbols, std::size_t before = 8) {
  dsk::dsp_equalizer eq;
  std::vector<dsk::dsp_phase_tracker::input> out;
  const std::size_t first = b.centre(0) - before * kSamplesPerSymbol;
  for (std::size_t i = 0; i < symbols; ++i) {
    const std::size_t at = first + i * kSamplesPerSymbol;
    const std::complex<float> partial = eq.execute(b.filtered[at]);
    out.push_back({.symbol = eq.full(),
                   .fallback = partial,
                   .centre = eq.centre(0),
                   .turn = eq.turn(),
                   .signal = eq.weight()});
  }
  return out;
}

struct run {
  std::vector<std::complex<float>> given;
  std::vector<float> lock;
};
run track(dsk::dsp_phase_tracker& t, const std::vector<dsk::dsp_phase_tracker::input>& in) {
  run r;
  for (const auto& x : in) {
    r.given.push_back(t.execute(x));
    r.lock.push_back(t.lock());
  }
  return r;
}

TEST(DspPhaseTracker, ResetTrackerBehavesAsANewOne) {
  // One tracker locked on a signal and reset, one new: the same inputs
  // after that give the same outputs, bit for bit.
  const auto first = dsp_test::transmit(1002.0, 1000.0, 32, 400, 20 * kSamplesPerSymbol, 9.0, 1);
  const auto second = dsp_test::transmit(998.5, 1000.0, 32, 400, 20 * kSamplesPerSymbol, 7.0, 2);
  dsk::dsp_phase_tracker used;
  ASSERT_GT(track(used, equalised(first, 300)).lock.back(), 0.99f);
  used.reset();
  dsk::dsp_phase_tracker fresh;
  const auto in = equalised(second, 400);
  const run a = track(used, in);
  const run b = track(fresh, in);
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(a.given[i], b.given[i]);
    ASSERT_EQ(a.lock[i], b.lock[i]);
  }
}

}  // namespace
