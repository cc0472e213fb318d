// The band's schedule and its noise.
#include "dsk/band/simulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsk {

band_simulator::band_simulator(const config& c)
    : random_(c.seed),
      noise_random_(c.seed ^ 0x9E3779B97F4A7C15ULL),
      noise_table_(kNoiseTableSamples) {
  // The noise has a generator of its own, so the schedule drawn from the
  // other does not hang on it.
  std::normal_distribution<float> noise(0.0f, kNoiseRms);
  for (float& s : noise_table_) s = noise(noise_random_);
  const auto& roster = band_roster();
  const int count = std::clamp(c.stations, 1, static_cast<int>(roster.size()));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  stations_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const band_operator& op = roster[i];
    // The contact near 1000 Hz stays where a new user listens; the others
    // move about a little from one start to the next.
    const double shift = op.frequency_hz == 1000.0 ? 0.0 : 60.0 * (unit(random_) - 0.5);
    stations_.emplace_back(band_station::setup{
        op.call, op.frequency_hz + op.offset_hz + shift, 0.3 + 0.9 * unit(random_),
        120.0 + 480.0 * unit(random_), 2.0 * std::numbers::pi * unit(random_),
        amplitude_for_snr(c.snr_db + op.level_db)});
  }
  for (int i = 0; i < count; ++i) {
    channel ch;
    ch.members[0] = i;
    ch.member_count = 1;
    if (i + 1 < count && roster[i + 1].frequency_hz == roster[i].frequency_hz) {
      ch.members[1] = i + 1;
      ch.member_count = 2;
      // The two take turns at calling CQ.
      ch.scripts.push_back(band_contact_script(roster[i], roster[i + 1]));
      auto other = band_contact_script(roster[i + 1], roster[i]);
      for (band_over& o : other) o.speaker = 1 - o.speaker;
      ch.scripts.push_back(std::move(other));
      ++i;
    } else {
      ch.scripts.push_back(band_cq_script(roster[i]));
    }
    // The first channel comes on at once, so there is text within seconds.
    ch.wait = channels_.empty() ? seconds_to_periods(1.5, 2.5) : seconds_to_periods(3.0, 30.0);
    channels_.push_back(std::move(ch));
  }
}

float band_simulator::amplitude_for_snr(double snr_db) {
  // Carrier power a^2/2 against the noise power in the reference bandwidth.
  const double noise =
      static_cast<double>(kNoiseRms) * kNoiseRms * kReferenceBandwidthHz / (kSampleRate / 2.0);
  return static_cast<float>(std::sqrt(2.0 * noise * std::pow(10.0, snr_db / 10.0)));
}

long band_simulator::seconds_to_periods(double lo, double hi) {
  std::uniform_real_distribution<double> s(lo, hi);
  return std::lround(s(random_) * kSampleRate / kSamplesPerSymbol);
}

void band_simulator::run_channel(channel& c) {
  if (c.speaking >= 0) {
    if (stations_[c.speaking].sending()) return;
    c.speaking = -1;
    c.wait = seconds_to_periods(1.5, 4.0);
  }
  if (c.wait > 0) {
    --c.wait;
    return;
  }
  const std::vector<band_over>& script = c.scripts[c.script];
  if (c.over == script.size()) {
    // A contact done or a CQ unanswered: quiet for a while, then again.
    c.over = 0;
    c.script = (c.script + 1) % c.scripts.size();
    c.wait = seconds_to_periods(20.0, 60.0);
    return;
  }
  const band_over& o = script[c.over++];
  c.speaking = c.members[std::min(o.speaker, c.member_count - 1)];
  stations_[c.speaking].start_over(&o.text);
}

audio_status band_simulator::read(float* out, int n) {
  for (int i = 0; i < n;) {
    if (period_used_ == kSamplesPerSymbol) {
      for (channel& c : channels_) run_channel(c);
      std::uniform_int_distribution<int> start(0, kNoiseTableSamples - kSamplesPerSymbol);
      const float* noise = noise_table_.data() + start(noise_random_);
      std::copy(noise, noise + kSamplesPerSymbol, period_.begin());
      for (band_station& st : stations_) st.execute(period_.data());
      bound_audio(period_.data(), kSamplesPerSymbol);
      period_used_ = 0;
    }
    // A whole period at once where the reader asks for one, as the DSK does.
    const int run = std::min(n - i, kSamplesPerSymbol - period_used_);
    std::copy_n(period_.begin() + period_used_, run, out + i);
    period_used_ += run;
    i += run;
  }
  return audio_status::ok;
}

}  // namespace dsk
