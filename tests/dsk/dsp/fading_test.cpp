// The receiver on a fading path, through the terminal's carrier detect.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "tests/dsk/dsp/faded.h"

namespace {

TEST(DspFading, KeepsTheCarrierDetectThroughDeepFades) {
  // Recordings on the CCIR good channel (0.5 ms, 0.1 Hz) in which a fade
  // of 10-18 dB below the mean, lasting seconds, once took the terminal's
  // carrier detect off for the rest of the text (9, 26 and 30 of 150
  // characters shown): the text must come through it.
  struct recording {
    double ebn0_db;
    std::uint64_t seed;
  };
  for (const recording r : {recording{15.0, 946}, recording{12.0, 702}, recording{12.0, 1111}}) {
    const dsp_test::faded_transmission t =
        dsp_test::make_faded(bench::kCcirGood, r.ebn0_db, 150, r.seed);
    const dsp_test::terminal_view v = dsp_test::receive_faded(t);
    EXPECT_EQ(v.dcd_losses, 0) << "seed " << r.seed;
    EXPECT_GE(v.shown.size(), 140u) << "seed " << r.seed << ": " << v.shown;
  }
}

TEST(DspFading, NoiseAfterTheCarrierTailLeansToSteadySymbols) {
  // The neighbours stay out through fades, but not into the noise after a
  // transmission's carrier tail: there, once the measure of a signal has
  // let go of the carrier (about a second), fewer than half the symbols
  // may look like reversals, as in noise alone, or the terminal's carrier
  // detect would come on again and show the noise as text.
  long reversals = 0;
  long symbols = 0;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const dsp_test::faded_transmission t = dsp_test::make_faded(
        bench::kSteady, 10.0, 20, seed, 110 + dsk::dsp_demodulator::kLookBackSymbols);
    const dsp_test::terminal_view v = dsp_test::receive_faded(t);
    ASSERT_GE(v.after_key_up.size(), 96u);
    reversals += std::accumulate(v.after_key_up.begin() + 32, v.after_key_up.begin() + 96, 0L);
    symbols += 64;
  }
  EXPECT_LT(static_cast<double>(reversals) / static_cast<double>(symbols), 0.48);
}

}  // namespace
