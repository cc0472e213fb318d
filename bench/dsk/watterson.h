// The Watterson model of an HF path (the shape of ITU-R F.1487 and F.520):
// paths of equal mean power, each delayed by its own time and each a complex
// gain with a Gaussian Doppler spectrum, independent of the others. The
// CCIR channels are two paths: good 0.5 ms apart with 0.1 Hz spread,
// moderate 1 ms and 0.5 Hz, poor 2 ms and 1 Hz; flat Rayleigh fading is one
// path. The spread is twice the standard deviation of the Doppler power
// spectrum.
//
// A path's gain is complex white Gaussian noise at kGainRate through a
// Gaussian filter whose square is that spectrum, normalised to the path's
// share of unit mean power, and taken between its samples linearly.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace bench {

struct watterson_channel {
  const char* name;
  int paths = 2;
  double delay_ms = 0.0;   // of the second path
  double spread_hz = 0.0;  // Doppler spread, 2 sigma
};

inline const watterson_channel kSteady{"steady", 1, 0.0, 0.0};  // no fading at all
inline const watterson_channel kFlatRayleigh{"flat1Hz", 1, 0.0, 1.0};
inline const watterson_channel kCcirGood{"good", 2, 0.5, 0.1};
inline const watterson_channel kCcirModerate{"moderate", 2, 1.0, 0.5};
inline const watterson_channel kCcirPoor{"poor", 2, 2.0, 1.0};

// One path's complex gain over `seconds`, of mean power `power`.
class watterson_gain {
 public:
  static constexpr double kGainRate = 100.0;  // gain samples a second

  watterson_gain(double spread_hz, double seconds, double power, std::mt19937_64& random) {
    if (spread_hz <= 0.0) {
      gains_.assign(2, std::sqrt(power));
      return;
    }
    // Power spectrum exp(-f^2 / (2 s^2)), s = spread / 2: the filter's
    // response is its square root, exp(-f^2 / (4 s^2)), whose impulse
    // response is exp(-4 pi^2 s^2 t^2).
    const double s = spread_hz / 2.0;
    const double width = 1.0 / (2.0 * std::numbers::sqrt2 * std::numbers::pi * s);  // seconds
    const int half = static_cast<int>(std::ceil(4.0 * width * kGainRate));
    std::vector<double> taps;
    double energy = 0.0;
    for (int k = -half; k <= half; ++k) {
      const double t = k / kGainRate;
      taps.push_back(std::exp(-4.0 * std::numbers::pi * std::numbers::pi * s * s * t * t));
      energy += taps.back() * taps.back();
    }
    // Complex noise of unit power through taps of unit energy keeps unit
    // power.
    const double scale = std::sqrt(power / energy);
    for (double& t : taps) t *= scale;
    const auto count = static_cast<std::size_t>(std::ceil(seconds * kGainRate)) + 2;
    std::normal_distribution<double> noise(0.0, std::sqrt(0.5));
    std::vector<std::complex<double>> white(count + taps.size());
    for (auto& w : white) w = {noise(random), noise(random)};
    gains_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::complex<double> sum;
      for (std::size_t k = 0; k < taps.size(); ++k) sum += taps[k] * white[i + k];
      gains_[i] = sum;
    }
  }

  std::complex<double> at(double seconds) const {
    const double x = std::max(0.0, seconds * kGainRate);
    const auto i = std::min(static_cast<std::size_t>(x), gains_.size() - 2);
    const double f = std::min(1.0, x - static_cast<double>(i));
    return gains_[i] + f * (gains_[i + 1] - gains_[i]);
  }

 private:
  std::vector<std::complex<double>> gains_;
};

// A channel's paths over `seconds`: gains of unit mean power in all.
class watterson_fading {
 public:
  watterson_fading(const watterson_channel& c, double seconds, std::uint64_t seed)
      : delay_s_(c.delay_ms * 1e-3) {
    std::mt19937_64 random(seed);
    for (int p = 0; p < c.paths; ++p)
      paths_.emplace_back(c.spread_hz, seconds + 1.0, 1.0 / c.paths, random);
  }
  int paths() const { return static_cast<int>(paths_.size()); }
  // Path `p`'s delay, seconds, and its gain at `seconds`.
  double delay(int p) const { return p * delay_s_; }
  std::complex<double> gain(int p, double seconds) const {
    return paths_[static_cast<std::size_t>(p)].at(seconds);
  }
  // The whole channel's gain on a carrier of `hz` at `seconds`: each path
  // turned by its delay on the carrier.
  std::complex<double> carrier_gain(double hz, double seconds) const {
    std::complex<double> g;
    for (int p = 0; p < paths(); ++p)
      g += gain(p, seconds) * std::polar(1.0, -2.0 * std::numbers::pi * hz * delay(p));
    return g;
  }

 private:
  double delay_s_;
  std::vector<watterson_gain> paths_;
};

}  // namespace bench
