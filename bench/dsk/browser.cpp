// The signal browser's figures: stations found and how near their carriers,
// on the simulated band with 8 stations and on 40 signals 60 Hz apart; its
// character error rate against the main receiver's at Eb/N0 8 dB; how soon
// a new signal appears at Eb/N0 10 dB; false signals from noise alone; its
// speed with 40 signals.
//
//   bench_browser                      prints the figures
//   bench_browser --forty OUT.wav S    writes S seconds of the 40 signals
//   bench_browser --band OUT.wav S     writes S seconds of the simulated band
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "band_view/band_view_snap.h"
#include "bench/dsk/bench_link.h"
#include "dsk/audio/wav.h"
#include "dsk/band/simulator.h"
#include "dsk/band/varicode.h"
#include "dsk/band_view/band_view_tap.h"
#include "dsk/dsp/signal_browser.h"

namespace {

using dsk::kSamplesPerSymbol;
constexpr double kPeriodSeconds = static_cast<double>(kSamplesPerSymbol) / dsk::kSampleRate;

const dsk::dsp_varicode_decoder::table& alphabet() {
  static const auto t = dsk::dsp_varicode_decoder::make_table(dsk::band_varicode_word);
  return t;
}

// All the text each signal sent, gathered as it comes (the browser keeps
// only the end of it).
class text_gatherer {
 public:
  void look(const dsk::dsp_signal_browser& b) {
    for (const auto& s : b.signals()) {
      heard& h = all_[s.id];
      h.hz = s.hz;
      const long fresh =
          std::min<long>(s.characters - h.characters, static_cast<long>(s.text.size()));
      if (fresh > 0) h.text += s.text.substr(s.text.size() - static_cast<std::size_t>(fresh));
      h.characters = s.characters;
    }
  }
  // The text of the signal nearest `hz`.
  std::string text_near(double hz) const {
    const heard* best = nullptr;
    for (const auto& [id, h] : all_) {
      if (best == nullptr || std::abs(h.hz - hz) < std::abs(best->hz - hz)) best = &h;
    }
    return best != nullptr ? best->text : std::string();
  }

 private:
  struct heard {
    double hz = 0.0;
    long characters = 0;
    std::string text;
  };
  std::map<int, heard> all_;
};

// Forty signals 60 Hz apart from 230 Hz, each within 2 Hz of its place, with
// random text and timing, at Eb/N0 `ebn0_db` each.
struct forty_band {
  std::vector<double> hz;
  std::vector<float> audio;
};

forty_band make_forty(double seconds, double ebn0_db, std::mt19937_64& random) {
  forty_band f;
  std::uniform_real_distribution<double> offset(-2.0, 2.0);
  std::uniform_real_distribution<double> timing(0.0, kSamplesPerSymbol);
  const auto symbols_needed = static_cast<std::size_t>(seconds / kPeriodSeconds);
  double eb = 0.0;
  for (int i = 0; i < 40; ++i) {
    bench::signal s;
    std::string text;
    while (bench::text_symbols(text).size() < symbols_needed)
      text += bench::random_text(random, 200);
    s.symbols = bench::text_symbols(text);
    s.symbols.resize(symbols_needed);
    s.hz = 230.0 + 60.0 * i + offset(random);
    s.start = timing(random);
    s.amplitude = 0.05f;
    eb = bench::add_signal(f.audio, s);
    f.hz.push_back(s.hz);
  }
  f.audio.resize(symbols_needed * kSamplesPerSymbol);
  bench::add_noise(f.audio, eb, ebn0_db, random);
  return f;
}

// How many of `truth` have a signal on the air within 0.3 Hz, and the
// largest distance of any to its nearest signal.
struct match {
  int found = 0;
  double worst_hz = 0.0;
};

match compare(const std::vector<double>& truth, const dsk::dsp_signal_browser& b) {
  match m;
  const auto signals = b.signals();
  for (double hz : truth) {
    double best = 1e9;
    for (const auto& s : signals) best = std::min(best, std::abs(s.hz - hz));
    if (best <= 0.3) ++m.found;
    m.worst_hz = std::max(m.worst_hz, best);
  }
  return m;
}

double cpu_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Each station on the air for 4 s or more is looked for every 2 s: a signal
// within 0.3 Hz of its carrier then.
void simulated_band(double snr_db) {
  dsk::band_simulator::config c;
  c.stations = 8;
  c.seed = 11;
  c.snr_db = snr_db;
  dsk::band_simulator band(c);
  dsk::dsp_signal_browser browser(alphabet());
  float period[kSamplesPerSymbol];
  const auto stations = static_cast<std::size_t>(band.station_count());
  std::vector<long> on_air(stations, 0), looks(stations, 0), found(stations, 0);
  std::vector<double> worst(stations, 0.0);
  const long periods = static_cast<long>(600.0 / kPeriodSeconds);
  for (long p = 0; p < periods; ++p) {
    band.read(period, kSamplesPerSymbol);
    browser.execute(period);
    for (std::size_t i = 0; i < stations; ++i)
      on_air[i] = band.station(static_cast<int>(i)).sending() ? on_air[i] + 1 : 0;
    if (p % 62 != 0) continue;
    for (std::size_t i = 0; i < stations; ++i) {
      if (static_cast<double>(on_air[i]) * kPeriodSeconds < 4.0) continue;
      const match m = compare({band.station(static_cast<int>(i)).frequency_hz()}, browser);
      ++looks[i];
      found[i] += m.found;
      worst[i] = std::max(worst[i], m.worst_hz);
    }
  }
  long all_looks = 0, all_found = 0;
  for (std::size_t i = 0; i < stations; ++i) {
    const auto& st = band.station(static_cast<int>(i)).config();
    // Eb/N0 = (a^2 / 2) T / (sigma^2 / (fs / 2)) with T = 256 / fs.
    const double ebn0 =
        10.0 * std::log10(static_cast<double>(st.amplitude) * st.amplitude * 64.0 /
                          (dsk::band_simulator::kNoiseRms * dsk::band_simulator::kNoiseRms));
    std::printf("  %-7s %7.1f Hz  Eb/N0 %5.1f dB  found in %3ld of %3ld looks, farthest %.2f Hz\n",
                st.call.c_str(), st.frequency_hz, ebn0, found[i], looks[i], worst[i]);
    all_looks += looks[i];
    all_found += found[i];
  }
  std::printf(
      "simulated band, 8 stations, BAND_SNR %.0f dB, 600 s: %ld of %ld looks found within "
      "0.3 Hz\n",
      snr_db, all_found, all_looks);
}

void forty_signals(std::mt19937_64& random) {
  const double seconds = 120.0;
  const forty_band f = make_forty(seconds, 12.0, random);
  dsk::dsp_signal_browser browser(alphabet());
  const double start = cpu_seconds();
  for (std::size_t i = 0; i + kSamplesPerSymbol <= f.audio.size(); i += kSamplesPerSymbol)
    browser.execute(&f.audio[i]);
  const double cpu = cpu_seconds() - start;
  const match m = compare(f.hz, browser);
  std::printf(
      "40 signals 60 Hz apart, Eb/N0 12 dB, %.0f s: %d of 40 found within 0.3 Hz; "
      "farthest %.2f Hz\n",
      seconds, m.found, m.worst_hz);
  std::printf(
      "speed with 40 signals: %.2f s of CPU per hour of audio (%.1f%% of one core in "
      "real time, %.0f times real time)\n",
      cpu * 3600.0 / seconds, 100.0 * cpu / seconds, seconds / cpu);
}

// Character errors of the browser and of the main receiver on the same
// transmissions.
void error_rates(std::mt19937_64& random) {
  struct tally {
    bench::error_count browser, main;
  };
  std::map<double, tally> at;
  std::uniform_real_distribution<double> offset(-2.0, 2.0);
  std::uniform_real_distribution<double> timing(0.0, kSamplesPerSymbol);
  for (double ebn0 : {7.5, 8.0}) {
    tally& t = at[ebn0];
    for (int trial = 0; trial < 8; ++trial) {
      const std::string settle = bench::random_text(random, 200);
      const std::string text = settle + bench::random_text(random, 600);
      bench::signal s;
      s.symbols = bench::text_symbols(text);
      s.hz = 1000.0 + offset(random);
      s.start = 4 * kSamplesPerSymbol + timing(random);
      std::vector<float> audio;
      const double eb = bench::add_signal(audio, s);
      audio.resize(audio.size() + 16 * kSamplesPerSymbol, 0.0f);
      bench::add_noise(audio, eb, ebn0, random);
      // The main receiver as the error-rate figures run it: on 1000 Hz, its
      // correction pulling in during the settling text.
      dsk::dsp_signal_browser browser(alphabet());
      text_gatherer texts;
      for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol) {
        browser.execute(&audio[i]);
        if ((i / kSamplesPerSymbol) % 16 == 0) texts.look(browser);
      }
      texts.look(browser);
      const auto b = bench::char_errors(text, texts.text_near(s.hz), settle.size());
      const auto r = bench::receive(audio, 1000.0, timing(random));
      const auto m = bench::char_errors(text, r.text, settle.size());
      t.browser.bits += b.bits;
      t.browser.errors += b.errors;
      t.main.bits += m.bits;
      t.main.errors += m.errors;
    }
  }
  for (const auto& [ebn0, t] : at) {
    std::printf(
        "CER at Eb/N0 %.1f dB: browser %.3e (%ld of %ld), main receiver %.3e (%ld of %ld)\n", ebn0,
        bench::rate(t.browser), t.browser.errors, t.browser.bits, bench::rate(t.main),
        t.main.errors, t.main.bits);
  }
  std::printf("the browser at 8.0 dB against the main receiver at 7.5 dB: %s\n",
              bench::rate(at[8.0].browser) <= bench::rate(at[7.5].main)
                  ? "no worse (within 0.5 dB)"
                  : "worse (more than 0.5 dB from it)");
}

void time_to_appear(std::mt19937_64& random) {
  std::uniform_real_distribution<double> where(300.0, 2700.0);
  std::vector<double> delays;
  int missed = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const double lead = 6.0;
    bench::signal s;
    s.symbols = bench::text_symbols(bench::random_text(random, 80));
    s.hz = where(random);
    s.start = lead * dsk::kSampleRate;
    std::vector<float> audio;
    const double eb = bench::add_signal(audio, s);
    bench::add_noise(audio, eb, 10.0, random);
    dsk::dsp_signal_browser browser(alphabet());
    double seen = -1.0;
    for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size() && seen < 0.0;
         i += kSamplesPerSymbol) {
      browser.execute(&audio[i]);
      if (band_view_carrier_near(dsk::band_view_carriers(browser), s.hz))
        seen = browser.seconds() - lead;
    }
    if (seen < 0.0) {
      ++missed;
    } else {
      delays.push_back(seen);
    }
  }
  std::sort(delays.begin(), delays.end());
  double mean = 0.0;
  for (double d : delays) mean += d;
  mean /= static_cast<double>(std::max<std::size_t>(delays.size(), 1));
  const auto within =
      std::count_if(delays.begin(), delays.end(), [](double d) { return d <= 3.0; });
  std::printf(
      "a new signal at Eb/N0 10 dB appears %.2f s after its first reversals on average, "
      "%.2f s at most; %ld of %zu within 3 s (%d never)\n",
      mean, delays.empty() ? 0.0 : delays.back(), static_cast<long>(within),
      delays.size() + static_cast<std::size_t>(missed), missed);
}

void noise_alone(std::mt19937_64& random) {
  // The noise of a signal of amplitude 0.05 at Eb/N0 10 dB, as above.
  const double hours = 40.0;
  bench::signal s;
  s.symbols = bench::text_symbols("e");
  std::vector<float> probe;
  const double eb = bench::add_signal(probe, s);
  const double sigma = std::sqrt(eb / std::pow(10.0, 1.0) / 2.0);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(sigma));
  dsk::dsp_signal_browser browser(alphabet());
  std::vector<int> ids;
  float period[kSamplesPerSymbol];
  const auto periods = static_cast<long>(hours * 3600.0 / kPeriodSeconds);
  for (long p = 0; p < periods; ++p) {
    for (float& v : period) v = noise(random);
    browser.execute(period);
    if (p % 16 != 0) continue;
    for (const auto& sig : browser.signals()) {
      if (std::find(ids.begin(), ids.end(), sig.id) == ids.end()) ids.push_back(sig.id);
    }
  }
  std::printf("noise alone, %.0f hours: %zu false signals (%.2f an hour); %ld receivers tried\n",
              hours, ids.size(), static_cast<double>(ids.size()) / hours,
              browser.receivers_started());
}

// A recording of the simulated band with its 8 stations, for a picture.
int write_band(const char* path, double seconds) {
  dsk::band_simulator::config c;
  c.stations = 8;
  c.seed = 11;
  dsk::band_simulator band(c);
  dsk::wav_sink out(path);
  float period[kSamplesPerSymbol];
  for (long p = 0; p < static_cast<long>(seconds / kPeriodSeconds); ++p) {
    band.read(period, kSamplesPerSymbol);
    if (out.write(period, kSamplesPerSymbol) != dsk::audio_status::ok) {
      std::fprintf(stderr, "%s\n", out.fault().c_str());
      return 1;
    }
  }
  return 0;
}

int write_forty(const char* path, double seconds) {
  std::mt19937_64 random(40);
  const forty_band f = make_forty(seconds, 12.0, random);
  dsk::wav_sink out(path);
  if (out.write(f.audio.data(), static_cast<int>(f.audio.size())) != dsk::audio_status::ok) {
    std::fprintf(stderr, "%s\n", out.fault().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--band") return write_band(argv[2], std::atof(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--forty")
    return write_forty(argv[2], std::atof(argv[3]));
  std::mt19937_64 random(7);
  std::printf("# The signal browser\n");
  forty_signals(random);
  simulated_band(-6.0);
  simulated_band(0.0);
  time_to_appear(random);
  error_rates(random);
  noise_alone(random);
  return 0;
}
