// The symbol timing on a synthetic preamble: from any start within a symbol
// it places the centres within 1/32 of a symbol after a few reversals, and
// holds them near there through random data.
#include "dsk/dsp/symbol_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/dsk/dsp/baseband.h"

namespace {

using dsk::kSamplesPerSymbol;

struct placement {
  int settled_from = -1;  // the symbol from which every centre lies within the tolerance
  double rms = 0.0;       // samples off from symbol `rms_from` on
};

placement place(const dsp_test::baseband& b, double start, double tolerance, int rms_from) {
  dsk::dsp_symbol_timing timing;
  timing.reset(start);
  const double first = static_cast<double>(b.centre(0));
  const double last = static_cast<double>(b.centre(b.symbols.size() - 1));
  placement p;
  double square = 0.0;
  int counted = 0;
  for (const std::complex<float> y : b.filtered) {
    if (!timing.wants()) {
      timing.skip();
      continue;
    }
    if (!timing.execute(y)) continue;
    const double t = timing.centre_time();
    if (t > last + kSamplesPerSymbol / 2.0) break;
    const double off = std::remainder(t - first, kSamplesPerSymbol);
    const int index = static_cast<int>(std::lround((t - first) / kSamplesPerSymbol));
    if (std::abs(off) > tolerance)
      p.settled_from = -1;
    else if (p.settled_from < 0)
      p.settled_from = std::max(index, 0);
    if (index >= rms_from) {
      square += off * off;
      ++counted;
    }
  }
  p.rms = counted > 0 ? std::sqrt(square / counted) : 1e9;
  return p;
}

TEST(DspSymbolTiming, PlacesTheCentresWithinAFewReversalsFromAnyStart) {
  // Starts every 16 samples across a symbol from the true centre, on
  // frequency and 4 Hz off, 32 reversals then 200 random symbols. Clean,
  // every centre from the 16th on lies within 1/32 symbol of the truth; at
  // Eb/N0 10 dB, where the loop wanders with the noise, within 1/16 symbol
  // rms (measured: 2 to 12 samples).
  constexpr double kTolerance = kSamplesPerSymbol / 32.0;
  constexpr int kSymbols = 16;
  for (double offset : {0.0, 4.0}) {
    for (int start = 0; start < kSamplesPerSymbol; start += 16) {
      SCOPED_TRACE(testing::Message() << offset << " Hz, start " << start);
      const auto clean =
          dsp_test::transmit(1000.0 + offset, 1000.0, 32, 200, 10 * kSamplesPerSymbol,
                             std::numeric_limits<double>::infinity(), 1);
      const placement c = place(clean, start, kTolerance, kSymbols);
      EXPECT_GE(c.settled_from, 0);
      EXPECT_LE(c.settled_from, kSymbols);
      const auto noisy = dsp_test::transmit(1000.0 + offset, 1000.0, 32, 200,
                                            10 * kSamplesPerSymbol, 10.0, start + 1);
      const placement n = place(noisy, start, kTolerance, kSymbols);
      EXPECT_LT(n.rms, 2.0 * kTolerance);
    }
  }
}

}  // namespace
