// The simulated band: a handful of invented stations on different audio
// frequencies (one near 1000 Hz, the terminal's default), holding contacts
// and calling CQ with pauses in between, in white noise. It is an audio
// source like the sound card, made on the DSK's thread a symbol period at a
// time; the DSK paces it in real time when it serves a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "dsk/band/roster.h"
#include "dsk/band/station.h"
#include "dsk/dsp/audio_stream.h"

namespace dsk {

class band_simulator final : public audio_source {
 public:
  // The noise, in full-scale units per sample.
  static constexpr float kNoiseRms = 0.05f;
  // The bandwidth in which signal-to-noise ratios are stated.
  static constexpr double kReferenceBandwidthHz = 2500.0;

  struct config {
    // Carrier power of the station near 1000 Hz against the noise in
    // kReferenceBandwidthHz; the others lie a few dB around it.
    double snr_db = -6.0;
    int stations = 5;  // 1 .. the roster's size
    std::uint64_t seed = 1;
  };

  explicit band_simulator(const config& c);

  audio_status read(float* out, int n) override;
  bool paced() const override { return false; }

  int station_count() const { return static_cast<int>(stations_.size()); }
  const band_station& station(int i) const { return stations_[i]; }

  // The carrier peak for a signal-to-noise ratio, as the band sets it.
  static float amplitude_for_snr(double snr_db);

 private:
  // Stations that share a frequency and take turns; a lone one calls CQ.
  struct channel {
    std::array<int, 2> members{};
    int member_count = 0;
    std::vector<std::vector<band_over>> scripts;
    std::size_t script = 0;
    std::size_t over = 0;
    int speaking = -1;  // station index on the air, -1 when none
    long wait = 0;      // symbol periods before the next over
  };

  void run_channel(channel& c);
  long seconds_to_periods(double lo, double hi);

  // Samples of white Gaussian noise made once: each symbol period takes its
  // run of them from a random place, where drawing every sample anew took
  // most of the band's time (a logarithm and a square root for every two).
  static constexpr int kNoiseTableSamples = 1 << 16;

  std::vector<band_station> stations_;
  std::vector<channel> channels_;
  std::mt19937_64 random_;  // the schedule
  std::mt19937_64 noise_random_;
  std::vector<float> noise_table_;
  std::array<float, kSamplesPerSymbol> period_{};
  int period_used_ = kSamplesPerSymbol;
};

}  // namespace dsk
