// Where a phase-reversal keyed signal's carrier stands, from the line its
// squared baseband shows. Squaring removes the data (a reversal turns the
// baseband by half a cycle, its square by a whole one), so the square holds a
// line at twice the carrier's offset whatever was sent. The doubled phase
// change from symbol to symbol, which a receiver measures once a symbol,
// cannot tell an offset from one half the symbol rate beside it; the square,
// taken four times a symbol, has no such twin within the reach searched.
//
// A preamble's lines give lines of their own in the square, half the symbol
// rate either side of the carrier's and a quarter of its power: a search
// started on one of them, its carrier beyond the reach, finds that line. So
// the square is also measured half the symbol rate either side of the
// reach, and where the line found has a stronger twin there, the twin is
// the carrier.
//
// The reach is searched in windows kWindowSpacingHz apart, each a low-pass
// filter about its own frequency that measures the line within half a
// spacing of it. It is flat over a preamble's two lines (half the symbol
// rate either side of the carrier), so that their product at the carrier
// stands above the square of either line heard from beside it; and some 50
// dB down from twice that on, since the square of a neighbour 50 Hz away,
// data and all, spreads over tens of hertz about twice its offset and would
// outweigh a weaker signal's line by the fourth power of their amplitudes.
// The line's power is summed without regard to phase over blocks of
// kBlockSymbols, short enough that a carrier between two points of the
// search still adds up within one.
#pragma once

#include <array>
#include <complex>

#include "dsk/dsp/signal_format.h"

namespace dsk {

class dsp_squared_carrier {
 public:
  // Searched in steps of kStepHz, the windows' centres at most kReachHz
  // either side of where it was started, and the twins kTwinHz beside it.
  static constexpr double kReachHz = 12.0;
  static constexpr double kTwinHz = kSampleRate / (2.0 * kSamplesPerSymbol);
  static constexpr double kWindowSpacingHz = 4.0;
  static constexpr double kStepHz = 0.5;
  static constexpr int kBlockSymbols = 16;
  // The line is taken as found where its power stands this many times over
  // the mean of the points of the reach: the highest of the points in noise
  // alone is seldom above three times their mean over a few blocks.
  static constexpr float kFoundRatio = 4.0f;

  // A search about `hz`.
  explicit dsp_squared_carrier(double hz);

  // Takes one symbol period of audio (kSamplesPerSymbol samples).
  void execute(const float* period);

  // Whether a line stands clearly within the reach (not at its edge).
  bool found() const;
  // The carrier its line puts the signal at, in Hz (where it was started if
  // nothing was found).
  double carrier_hz() const;
  // The line's power over the mean of the points of the reach.
  float ratio() const;

 private:
  // The audio mixed down about where it was started, three running sums of
  // kDecimation samples (the aliases' places, every multiple of the rate,
  // on their nulls, 37 dB down or more within 52 Hz of them) taken at kRate.
  static constexpr int kDecimation = 32;
  static constexpr int kRate = kSampleRate / kDecimation;
  static constexpr int kDecimatorLength = 3 * kDecimation - 2;
  static constexpr int kPerPeriod = kSamplesPerSymbol / kDecimation;
  // A window's filter at kRate: a windowed sinc (Hamming) of kCutoffHz at
  // half its height, flat to about 16 Hz and 50 dB down from about 32 Hz;
  // a square every kSquareStep of its samples.
  static constexpr int kWindowLength = 53;
  static constexpr double kCutoffHz = 24.0;
  static constexpr int kSquareStep = 2;
  static constexpr int kSquaresPerBlock = kBlockSymbols * kPerPeriod / kSquareStep;
  static constexpr int kPointsPerWindow = static_cast<int>(kWindowSpacingHz / kStepHz);
  // The reach's windows, and as many more either side as reach its twins.
  static constexpr int kReachWindows = 2 * static_cast<int>(kReachHz / kWindowSpacingHz) + 1;
  static constexpr int kTwinWindows = static_cast<int>(kTwinHz / kWindowSpacingHz + 0.5);
  static constexpr int kWindows = kReachWindows + 2 * kTwinWindows;
  static constexpr int kPoints = kWindows * kPointsPerWindow;
  static constexpr int kFirstReachPoint = kTwinWindows * kPointsPerWindow;
  static constexpr int kReachPoints = kReachWindows * kPointsPerWindow;

  struct window {
    std::complex<float> turn;  // per sample at kRate, to its centre
    std::complex<float> oscillator{1.0f, 0.0f};
    // The last kWindowLength samples, each twice: a ring whose window
    // is always a run.
    std::array<std::complex<float>, 2 * kWindowLength> held{};
    std::array<std::complex<float>, kPointsPerWindow> phasor{};
    std::array<std::complex<float>, kPointsPerWindow> block{};
  };

  void take_decimated(std::complex<float> x);
  // The power at each point, lowest frequency first, the block being
  // summed included.
  std::array<float, kPoints> power() const;
  double offset_of(int point) const;
  // The strongest point of the reach over the mean of its points.
  static float ratio_of(const std::array<float, kPoints>& p);
  // The strongest point of the reach; -1 where no line stands clearly.
  int line(const std::array<float, kPoints>& p) const;
  // The point of the carrier: the line's, or its stronger twin's.
  int carrier(const std::array<float, kPoints>& p, int line) const;

  double hz_;
  std::complex<double> oscillator_{1.0, 0.0};
  std::complex<double> turn_;  // of the oscillator, per sample
  std::array<std::complex<float>, kDecimatorLength - 1 + kSamplesPerSymbol> mixed_{};
  // The filters, and the turn of each point about its window's centre per
  // square: the same for every search, made once.
  struct tables {
    std::array<float, kDecimatorLength> decimator{};
    std::array<float, kWindowLength> shape{};
    std::array<std::complex<float>, kPointsPerWindow> rotation{};
  };
  static const tables& shared_tables();
  const tables& tables_;
  std::array<window, kWindows> windows_{};
  std::array<float, kPoints> power_{};
  long periods_ = 0;
  long decimated_ = 0;
  int squares_in_block_ = 0;
};

}  // namespace dsk
