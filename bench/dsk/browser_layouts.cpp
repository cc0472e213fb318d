// The signal browser against the main receiver on random band layouts: N
// stations between 300 and 2700 Hz, at least 50 Hz apart, Eb/N0 6-20 dB
// each, each keyed once at a random time with a call at the start of its
// over; a third of them 1-3 Hz off the frequency they are listed on. The
// main receiver is the terminal's own path (as `tolaven-modem decode
// --freq`) started on each station's listed frequency on the whole
// recording; the browser hears the same recording once. Prints per layout:
// stations found and how near their carriers while they send, the weaker of
// close pairs among them; overs read complete from their first character by
// each; both character error rates on the same stations; the frequency a
// stopped station keeps; ghosts (lines within 35 Hz of a station that are
// not it) and lines far from any station; ghosts beside strong hard-keyed
// stations; and false lines an hour on noise.
//
//   bench_browser_layouts [--stations N] [--noise HOURS] [--show]
//                                            prints the figures (N: only
//                                            layouts of N stations; --show:
//                                            the overs not read complete or
//                                            read worse by the browser)
//   bench_browser_layouts --hour OUT.wav [FROM SECONDS]
//                                            writes an hour of 40 stations,
//                                            each keyed again and again (or
//                                            SECONDS of it from FROM on)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/dsk/bench_link.h"
#include "dsk/audio/wav.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/signal_browser.h"

namespace {

using dsk::kSamplesPerSymbol;
constexpr double kPeriodSeconds = static_cast<double>(kSamplesPerSymbol) / dsk::kSampleRate;
constexpr double kLowHz = 300.0;
constexpr double kHighHz = 2700.0;
constexpr double kLeastSpacingHz = 50.0;
// The noise of every layout; the strongest station (20 dB) is then about
// 0.05 in amplitude, so that 40 of them stay within full scale.
constexpr double kNoiseSigma = 0.0125;
// Looks at the browser every this many periods (one spectrum's length, as
// tolaven-modem browse takes its blocks).
constexpr int kBlockPeriods = dsk::dsp_spectrum::kSize / kSamplesPerSymbol;
// A station counts as found once it has sent this long; a line this close
// to a station is that station's.
constexpr double kFindSeconds = 4.0;
constexpr double kSameStationHz = 5.0;
constexpr double kGhostHz = 35.0;

// --show: each over that either receiver did not read complete, or that the
// browser read with more errors than the main receiver.
bool g_show = false;

const dsk::dsp_varicode_decoder::table& alphabet() {
  static const auto t = dsk::dsp_varicode_decoder::make_table(dsk::band_varicode_word);
  return t;
}

struct station {
  double listed_hz = 0.0;
  double hz = 0.0;  // on the air
  double ebn0_db = 0.0;
  double start_s = 0.0;
  double end_s = 0.0;
  std::string text;             // what it sent
  bool weaker_of_pair = false;  // a stronger station within 65 Hz
};

struct layout {
  std::vector<station> stations;
  std::vector<float> audio;
};

// The energy per symbol of a signal of amplitude 1, as add_signal counts it.
double unit_energy() {
  static const double e = [] {
    bench::signal s;
    s.symbols = bench::text_symbols("the quick brown fox");
    s.amplitude = 1.0f;
    std::vector<float> audio;
    return bench::add_signal(audio, s);
  }();
  return e;
}

std::string over_text(std::mt19937_64& random, int n, std::size_t chars) {
  const std::string call = "QX" + std::to_string(n) + "TOL";
  return "cq cq de " + call + " " + call + " pse k\r\n" + bench::random_text(random, chars);
}

// Uniform places in the band with the spacing kept: sorted uniform draws
// over the band less the spacings, each then moved up by the spacings below
// it (placing one by one at random jams well before 40).
std::vector<double> place(std::mt19937_64& random, int n) {
  const double slack = kHighHz - kLowHz - kLeastSpacingHz * (n - 1);
  std::uniform_real_distribution<double> where(0.0, slack);
  std::vector<double> hz(static_cast<std::size_t>(n));
  for (double& f : hz) f = where(random);
  std::sort(hz.begin(), hz.end());
  for (std::size_t i = 0; i < hz.size(); ++i)
    hz[i] += kLowHz + kLeastSpacingHz * static_cast<double>(i);
  std::shuffle(hz.begin(), hz.end(), random);
  return hz;
}

void add(layout& l, station s, std::mt19937_64& random) {
  std::uniform_real_distribution<double> timing(0.0, 1.0);
  bench::signal sig;
  sig.symbols = bench::text_symbols(s.text);
  sig.hz = s.hz;
  sig.start = s.start_s * dsk::kSampleRate + timing(random);
  const double eb = kNoiseSigma * kNoiseSigma * 2.0 * std::pow(10.0, s.ebn0_db / 10.0);
  sig.amplitude = static_cast<float>(std::sqrt(eb / unit_energy()));
  bench::add_signal(l.audio, sig);
  s.end_s = s.start_s + static_cast<double>(sig.symbols.size()) * kPeriodSeconds;
  l.stations.push_back(s);
}

void mark_pairs(layout& l) {
  for (station& s : l.stations) {
    s.weaker_of_pair = std::any_of(l.stations.begin(), l.stations.end(), [&](const station& o) {
      return &o != &s && std::abs(o.hz - s.hz) < 65.0 && o.ebn0_db > s.ebn0_db;
    });
  }
}

void add_noise(layout& l, std::mt19937_64& random) {
  std::normal_distribution<double> noise(0.0, kNoiseSigma);
  for (float& v : l.audio) v += static_cast<float>(noise(random));
}

// `n` stations over `seconds`, each keyed once.
layout make_layout(int n, double seconds, std::mt19937_64& random) {
  layout l;
  l.audio.assign(static_cast<std::size_t>(seconds * dsk::kSampleRate), 0.0f);
  std::uniform_real_distribution<double> level(6.0, 20.0);
  std::uniform_real_distribution<double> off(1.0, 3.0);
  std::uniform_int_distribution<std::size_t> length(60, 200);
  std::bernoulli_distribution third(1.0 / 3.0), sign(0.5);
  const std::vector<double> hz = place(random, n);
  for (int i = 0; i < n; ++i) {
    station s;
    s.listed_hz = hz[static_cast<std::size_t>(i)];
    s.hz = s.listed_hz;
    if (third(random)) s.hz += sign(random) ? off(random) : -off(random);
    s.ebn0_db = level(random);
    s.text = over_text(random, i, length(random));
    const double on_air = static_cast<double>(bench::text_symbols(s.text).size()) * kPeriodSeconds;
    std::uniform_real_distribution<double> when(1.0, seconds - on_air - 8.0);
    s.start_s = when(random);
    add(l, s, random);
  }
  l.audio.resize(static_cast<std::size_t>(seconds * dsk::kSampleRate));
  mark_pairs(l);
  add_noise(l, random);
  return l;
}

std::string plain(std::string t) {
  std::erase(t, '\r');
  std::replace(t.begin(), t.end(), '\n', ' ');
  return t;
}

// What the browser showed over the recording: each line's text gathered as
// it came, its carrier while on the air and at the end.
struct line {
  double hz = 0.0;
  double first_s = -1.0;
  long characters = 0;
  std::vector<std::pair<double, std::string>> text;  // when each piece came
};

// A station's text is what came while it sent and shortly after (the
// receivers' delay); what a receiver reads from noise or a neighbour at
// other times is not counted against either.
constexpr double kAfterSeconds = 4.0;

std::string while_sending(const station& s, const std::vector<std::pair<double, std::string>>& t) {
  std::string out;
  for (const auto& [when, piece] : t)
    if (when >= s.start_s && when <= s.end_s + kAfterSeconds) out += piece;
  return out;
}

struct tally {
  int stations = 0;
  int found = 0;  // some look while it sent had a line within 0.3 Hz on the air
  int pairs = 0;
  int pairs_found = 0;
  long looks = 0;
  long looks_within = 0;  // on the air within 0.3 Hz
  double worst_hz = 0.0;  // farthest nearest line at a look, capped at 50 Hz
  int stopped = 0;
  int stopped_within = 0;  // line kept within 0.3 Hz after the station stopped
  int main_complete = 0;
  int browser_complete = 0;
  int early = 0, early_complete = 0, late = 0, late_complete = 0;  // browser, by start time
  bench::error_count main_cer, browser_cer;
  int lines = 0;
  int ghosts = 0;
  int far_lines = 0;
  double cpu_s = 0.0;
  double seconds = 0.0;
};

void add_errors(bench::error_count& to, const bench::error_count& e) {
  to.bits += e.bits;
  to.errors += e.errors;
}

double cpu_seconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

tally run_layout(const layout& l, double seconds, std::mt19937_64& random) {
  tally t;
  t.seconds = seconds;
  t.stations = static_cast<int>(l.stations.size());
  dsk::dsp_signal_browser browser(alphabet());
  std::map<int, line> lines;
  std::vector<bool> found(l.stations.size(), false);
  double cpu_browser = 0.0;
  const std::size_t block = static_cast<std::size_t>(kBlockPeriods) * kSamplesPerSymbol;
  for (std::size_t i = 0; i + block <= l.audio.size(); i += block) {
    const double before = cpu_seconds();
    browser.execute_block(&l.audio[i], kBlockPeriods);
    cpu_browser += cpu_seconds() - before;
    const double now = browser.seconds();
    const auto signals = browser.signals();
    for (const auto& s : signals) {
      line& h = lines[s.id];
      h.hz = s.hz;
      if (h.first_s < 0.0) h.first_s = now;
      const long fresh =
          std::min<long>(s.characters - h.characters, static_cast<long>(s.text.size()));
      if (fresh > 0)
        h.text.emplace_back(now, s.text.substr(s.text.size() - static_cast<std::size_t>(fresh)));
      h.characters = s.characters;
    }
    for (std::size_t k = 0; k < l.stations.size(); ++k) {
      const station& st = l.stations[k];
      if (now < st.start_s + kFindSeconds || now > st.end_s) continue;
      double best = 50.0;
      for (const auto& s : signals)
        if (s.on_air) best = std::min(best, std::abs(s.hz - st.hz));
      ++t.looks;
      if (best <= 0.3) {
        ++t.looks_within;
        found[k] = true;
      }
      t.worst_hz = std::max(t.worst_hz, best);
    }
  }
  t.cpu_s = cpu_browser;
  // Each line to its nearest station.
  std::vector<std::vector<const line*>> of(l.stations.size());
  for (const auto& [id, h] : lines) {
    ++t.lines;
    std::size_t nearest = 0;
    double d = 1e9;
    for (std::size_t k = 0; k < l.stations.size(); ++k) {
      if (std::abs(l.stations[k].hz - h.hz) < d) {
        d = std::abs(l.stations[k].hz - h.hz);
        nearest = k;
      }
    }
    if (d <= kSameStationHz) {
      of[nearest].push_back(&h);
    } else if (d <= kGhostHz) {
      ++t.ghosts;
    } else {
      ++t.far_lines;
    }
  }
  for (std::size_t k = 0; k < l.stations.size(); ++k) {
    const station& st = l.stations[k];
    t.found += found[k];
    if (st.weaker_of_pair) {
      ++t.pairs;
      t.pairs_found += found[k];
    }
    std::string browser_text;
    bool kept = false;
    for (const line* h : of[k]) {
      browser_text += while_sending(st, h->text);
      kept = kept || std::abs(h->hz - st.hz) <= 0.3;
    }
    ++t.stopped;
    t.stopped_within += kept;
    const std::string sent = plain(st.text);
    std::uniform_real_distribution<double> timing(0.0, kSamplesPerSymbol);
    const bench::reception r = bench::receive(l.audio, st.listed_hz, timing(random));
    std::vector<std::pair<double, std::string>> main_pieces;
    for (std::size_t c = 0; c < r.text.size(); ++c)
      main_pieces.emplace_back(r.text_seconds[c], std::string(1, r.text[c]));
    const std::string main_text = plain(while_sending(st, main_pieces));
    browser_text = plain(browser_text);
    const bool main_ok = main_text.find(sent) != std::string::npos;
    const bool browser_ok = browser_text.find(sent) != std::string::npos;
    t.main_complete += main_ok;
    t.browser_complete += browser_ok;
    if (st.start_s < 20.0) {
      ++t.early;
      t.early_complete += browser_ok;
    } else {
      ++t.late;
      t.late_complete += browser_ok;
    }
    const bench::error_count main_errors = bench::char_errors(sent, main_text, 0);
    const bench::error_count browser_errors = bench::char_errors(sent, browser_text, 0);
    if (g_show && (!browser_ok || !main_ok || browser_errors.errors > main_errors.errors))
      std::printf(
          "%.1f Hz %.1f dB %.0f-%.0f s, character errors: browser %ld, decode %ld\n  sent    "
          "%s\n  browser %s\n  decode  %s\n",
          st.hz, st.ebn0_db, st.start_s, st.end_s, browser_errors.errors, main_errors.errors,
          sent.c_str(), browser_text.c_str(), main_text.c_str());
    add_errors(t.main_cer, main_errors);
    add_errors(t.browser_cer, browser_errors);
  }
  return t;
}

void add_tally(tally& to, const tally& t) {
  to.stations += t.stations;
  to.found += t.found;
  to.pairs += t.pairs;
  to.pairs_found += t.pairs_found;
  to.looks += t.looks;
  to.looks_within += t.looks_within;
  to.worst_hz = std::max(to.worst_hz, t.worst_hz);
  to.stopped += t.stopped;
  to.stopped_within += t.stopped_within;
  to.main_complete += t.main_complete;
  to.browser_complete += t.browser_complete;
  to.early += t.early;
  to.early_complete += t.early_complete;
  to.late += t.late;
  to.late_complete += t.late_complete;
  add_errors(to.main_cer, t.main_cer);
  add_errors(to.browser_cer, t.browser_cer);
  to.lines += t.lines;
  to.ghosts += t.ghosts;
  to.far_lines += t.far_lines;
  to.cpu_s += t.cpu_s;
  to.seconds += t.seconds;
}

void print(const char* what, const tally& t) {
  std::printf("%s:\n", what);
  std::printf("  found while sending: %d of %d stations (weaker of a pair: %d of %d)\n", t.found,
              t.stations, t.pairs_found, t.pairs);
  std::printf(
      "  carrier within 0.3 Hz at %.1f%% of looks while sending (%ld of %ld); farthest %.2f Hz\n",
      100.0 * static_cast<double>(t.looks_within) / static_cast<double>(std::max(t.looks, 1L)),
      t.looks_within, t.looks, t.worst_hz);
  std::printf("  stopped stations kept within 0.3 Hz: %d of %d\n", t.stopped_within, t.stopped);
  std::printf(
      "  overs complete from the first character: browser %d, decode --freq %d, of %d "
      "(browser: %d of %d keyed in the first 20 s, %d of %d later)\n",
      t.browser_complete, t.main_complete, t.stations, t.early_complete, t.early, t.late_complete,
      t.late);
  const double ratio =
      bench::rate(t.main_cer) > 0.0 ? bench::rate(t.browser_cer) / bench::rate(t.main_cer) : 0.0;
  std::printf("  CER: browser %.2e (%ld of %ld), decode --freq %.2e (%ld of %ld), ratio %.2f\n",
              bench::rate(t.browser_cer), t.browser_cer.errors, t.browser_cer.bits,
              bench::rate(t.main_cer), t.main_cer.errors, t.main_cer.bits, ratio);
  std::printf("  lines %d: ghosts within %.0f Hz of a station %d, lines far from any %d\n", t.lines,
              kGhostHz, t.ghosts, t.far_lines);
  std::printf("  browser CPU %.2f s for %.0f s of audio (%.2f s an hour)\n", t.cpu_s, t.seconds,
              t.cpu_s * 3600.0 / t.seconds);
  std::fflush(stdout);
}

void noise_alone(double hours, std::mt19937_64& random) {
  std::normal_distribution<float> noise(0.0f, static_cast<float>(kNoiseSigma));
  dsk::dsp_signal_browser browser(alphabet());
  std::vector<int> ids;
  std::vector<float> block(static_cast<std::size_t>(kBlockPeriods) * kSamplesPerSymbol);
  const auto blocks = static_cast<long>(hours * 3600.0 / kPeriodSeconds / kBlockPeriods);
  for (long b = 0; b < blocks; ++b) {
    for (float& v : block) v = noise(random);
    browser.execute_block(block.data(), kBlockPeriods);
    for (const auto& sig : browser.signals()) {
      if (std::find(ids.begin(), ids.end(), sig.id) == ids.end()) ids.push_back(sig.id);
    }
  }
  std::printf("noise alone, %.0f hours: %zu false lines (%.2f an hour); %ld receivers tried\n",
              hours, ids.size(), static_cast<double>(ids.size()) / hours,
              browser.receivers_started());
}

// A hard-keyed transmitter: full carrier from its first sample and to its
// last (key clicks either side), steady for a second before the over.
void add_hard_keyed(std::vector<float>& audio, double hz, double start_s, float amplitude,
                    const std::string& text) {
  std::vector<dsk::tx_symbol> symbols(32, dsk::tx_symbol::steady);
  const auto over = bench::text_symbols(text);
  symbols.insert(symbols.end(), over.begin(), over.end());
  dsk::dsp_modulator envelope(1.0f);
  envelope.set_frequency_hz(0.0);
  const auto offset = static_cast<std::size_t>(start_s * dsk::kSampleRate);
  float period[kSamplesPerSymbol];
  double cycles = 0.0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    envelope.execute(symbols[i], period);
    if (i == 0) std::fill(period, period + kSamplesPerSymbol, 1.0f);
    for (int k = 0; k < kSamplesPerSymbol; ++k) {
      const std::size_t n = offset + i * kSamplesPerSymbol + static_cast<std::size_t>(k);
      if (n >= audio.size()) return;
      audio[n] +=
          static_cast<float>(amplitude * period[k] * std::cos(2.0 * std::numbers::pi * cycles));
      cycles += hz / dsk::kSampleRate;
      cycles -= std::floor(cycles);
    }
  }
}

// Strong hard-keyed stations (Eb/N0 30-40 dB) 200 Hz apart or more, each
// keyed three times in 5 minutes: lines within 35 Hz of one that are not it.
void ghosts(std::mt19937_64& random) {
  const double seconds = 300.0;
  std::vector<float> audio(static_cast<std::size_t>(seconds * dsk::kSampleRate), 0.0f);
  std::uniform_real_distribution<double> level(30.0, 40.0), jitter(-40.0, 40.0);
  std::vector<double> hz;
  for (int i = 0; i < 8; ++i) {
    hz.push_back(500.0 + 280.0 * i + jitter(random));
    const double eb = kNoiseSigma * kNoiseSigma * 2.0 * std::pow(10.0, level(random) / 10.0);
    const auto amplitude = static_cast<float>(std::sqrt(eb / unit_energy()));
    for (int over = 0; over < 3; ++over)
      add_hard_keyed(audio, hz.back(), 5.0 + 95.0 * over + 7.0 * i, amplitude,
                     over_text(random, i, 100));
  }
  layout l;
  l.audio = std::move(audio);
  add_noise(l, random);
  dsk::dsp_signal_browser browser(alphabet());
  std::map<int, double> lines;
  for (std::size_t i = 0; i + kSamplesPerSymbol <= l.audio.size(); i += kSamplesPerSymbol) {
    browser.execute(&l.audio[i]);
    for (const auto& s : browser.signals()) lines[s.id] = s.hz;
  }
  int ghost = 0, far = 0;
  for (const auto& [id, f] : lines) {
    double d = 1e9;
    for (double h : hz) d = std::min(d, std::abs(h - f));
    if (d > kSameStationHz && d <= kGhostHz) ++ghost;
    if (d > kGhostHz) ++far;
  }
  std::printf(
      "8 strong hard-keyed stations (Eb/N0 30-40 dB), 24 overs in 300 s: %zu lines, %d ghosts "
      "within %.0f Hz of a station, %d far from any\n",
      lines.size(), ghost, kGhostHz, far);
}

// An hour of 40 stations, each keyed again and again with pauses between;
// of it, `length_s` from `from_s` on.
int write_hour(const char* path, double from_s, double length_s) {
  std::mt19937_64 random(4040);
  const double seconds = 3600.0;
  layout l;
  l.audio.assign(static_cast<std::size_t>(seconds * dsk::kSampleRate), 0.0f);
  std::uniform_real_distribution<double> level(6.0, 20.0);
  std::uniform_real_distribution<double> pause(5.0, 120.0);
  std::uniform_int_distribution<std::size_t> length(60, 200);
  const std::vector<double> hz = place(random, 40);
  for (int i = 0; i < 40; ++i) {
    station s;
    s.hz = s.listed_hz = hz[static_cast<std::size_t>(i)];
    s.ebn0_db = level(random);
    double at = pause(random);
    while (true) {
      s.text = over_text(random, i, length(random));
      s.start_s = at;
      const double on_air =
          static_cast<double>(bench::text_symbols(s.text).size()) * kPeriodSeconds;
      if (at + on_air > seconds - 2.0) break;
      add(l, s, random);
      at += on_air + pause(random);
    }
  }
  l.audio.resize(static_cast<std::size_t>(seconds * dsk::kSampleRate));
  add_noise(l, random);
  const auto from = std::min(static_cast<std::size_t>(from_s * dsk::kSampleRate), l.audio.size());
  const auto kept =
      std::min(static_cast<std::size_t>(length_s * dsk::kSampleRate), l.audio.size() - from);
  dsk::wav_sink out(path);
  if (out.write(l.audio.data() + from, static_cast<int>(kept)) != dsk::audio_status::ok) {
    std::fprintf(stderr, "%s\n", out.fault().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hour") return write_hour(argv[2], 0.0, 3600.0);
  if (argc == 5 && std::string(argv[1]) == "--hour")
    return write_hour(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  double hours = 10.0;
  std::vector<int> sizes = {5, 20, 40};
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--show") g_show = true;
    if (arg == "--noise" && a + 1 < argc) hours = std::atof(argv[++a]);
    if (arg == "--stations" && a + 1 < argc) sizes = {std::atoi(argv[++a])};
  }
  std::printf(
      "# The signal browser against decode --freq on random layouts (300-2700 Hz, 50 Hz apart\n"
      "# or more, Eb/N0 6-20 dB, each keyed once, a third 1-3 Hz off their listed frequency)\n");
  const double seconds = 300.0;
  tally all;
  for (int n : sizes) {
    tally sum;
    for (std::uint64_t seed : {1u, 2u}) {
      std::mt19937_64 random(1000 * static_cast<std::uint64_t>(n) + seed);
      const layout l = make_layout(n, seconds, random);
      add_tally(sum, run_layout(l, seconds, random));
    }
    add_tally(all, sum);
    const std::string what = std::to_string(n) + " stations, 2 layouts of 300 s";
    print(what.c_str(), sum);
  }
  print("all layouts", all);
  std::mt19937_64 random(99);
  ghosts(random);
  noise_alone(hours, random);
  return 0;
}
