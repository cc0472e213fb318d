// tolaven-modem: the software DSK's modem offline. "encode" writes a text as
// the terminal would send it (preamble, characters, carrier tail) to a WAV
// file; "decode" prints the text the terminal would show and capture from a
// WAV recording, through the terminal's own receive processing, frequency
// correction and decoders; "browse" lists every signal of a recording as the
// band view's browser finds it; "waterfall" draws the recording as a PNG.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/waterfall_png.h"
#include "dsk/audio/wav.h"
#include "dsk/band/simulator.h"
#include "dsk/band/varicode.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/signal_browser.h"
#include "offline/host_link.h"
#include "platform/console/cp437.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Silence before and after a transmission in an encoded file.
constexpr double kLeadSeconds = 1.0;
// Symbol periods of silence fed after a recording, to bring out the last
// symbols from the receiver's delay.
constexpr int kFlushPeriods = 8;
// Symbol periods between two looks at the text received (about a second of
// audio): a look reads the capture pipe, mostly to find it empty.
constexpr int kTextPeriods = 32;

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: tolaven-modem encode [--freq HZ] [--code CODE] [--snr DB] IN.txt OUT.wav\n"
               "       tolaven-modem decode [--freq HZ] [--code CODE] IN.wav\n"
               "       tolaven-modem browse IN.wav\n"
               "       tolaven-modem waterfall IN.wav OUT.png\n"
               "\n"
               "encode     writes the text of IN.txt as the terminal sends a file (preamble,\n"
               "           characters, carrier tail) to OUT.wav: 8000 samples/s, mono, 16 bit.\n"
               "decode     prints the text the terminal would show and capture from IN.wav\n"
               "           (any sample rate; channels are mixed), with its frequency correction.\n"
               "browse     finds every signal in IN.wav between 200 and 2800 Hz and prints, one\n"
               "           line each by frequency: its measured carrier, its strength over the\n"
               "           noise, when it was first and last heard (minutes:seconds into the\n"
               "           recording) and the Varicode text it sent, as UTF-8 with the\n"
               "           terminal's own glyphs.\n"
               "waterfall  draws IN.wav as a waterfall to the PNG picture OUT.png: frequency\n"
               "           across, time down with a scale at the left, the signals found marked.\n"
               "\n"
               "  --freq HZ      encode, decode: audio frequency, 100 to 3900 (default 1000)\n"
               "  --code CODE    encode, decode: varicode or ascii (default varicode)\n"
               "  --snr DB       encode: add white noise, carrier to noise in 2500 Hz\n"
               "  --help         show this text\n"
               "\n"
               "Exit codes: 0 done, 1 a file could not be read or written, 2 bad usage.\n");
}

struct options {
  std::string command;
  double hz = 1000.0;
  bool varicode = true;
  bool noise = false;
  double snr_db = 0.0;
  bool tuned = false;  // --freq or --code given
  std::vector<std::string> files;
};

bool parse_number(const char* text, double lo, double hi, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && std::isfinite(out) && out >= lo && out <= hi;
}

// Fills `o` from the command line; returns an error text, empty when fine.
std::string parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--freq") {
      if (!has_value || !parse_number(argv[++i], 100.0, 3900.0, o.hz))
        return "--freq needs a frequency from 100 to 3900 Hz";
      o.tuned = true;
    } else if (arg == "--snr") {
      if (!has_value || !parse_number(argv[++i], -40.0, 80.0, o.snr_db))
        return "--snr needs a ratio in dB from -40 to 80";
      o.noise = true;
    } else if (arg == "--code") {
      const std::string code = has_value ? argv[++i] : "";
      if (code != "varicode" && code != "ascii") return "--code needs varicode or ascii";
      o.varicode = code == "varicode";
      o.tuned = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else if (o.command.empty()) {
      o.command = arg;
    } else {
      o.files.push_back(arg);
    }
  }
  if (o.command == "encode") {
    if (o.files.size() != 2) return "encode needs IN.txt and OUT.wav";
  } else if (o.command == "waterfall") {
    if (o.files.size() != 2) return "waterfall needs IN.wav and OUT.png";
    if (o.noise) return "--snr is for encode";
    if (o.tuned) return "waterfall takes no --freq or --code: it hears the whole band";
  } else if (o.command == "browse") {
    if (o.files.size() != 1) return "browse needs IN.wav";
    if (o.noise) return "--snr is for encode";
    if (o.tuned) return "browse takes no --freq or --code: it hears the whole band in Varicode";
  } else if (o.command == "decode") {
    if (o.files.size() != 1) return "decode needs IN.wav";
    if (o.noise) return "--snr is for encode";
  } else {
    return o.command.empty() ? "no command" : "unknown command " + o.command;
  }
  return {};
}

int encode(const options& o) {
  std::ifstream in(o.files[0], std::ios::binary);
  if (!in) throw std::runtime_error(o.files[0] + ": cannot be read");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(o.files[0] + ": read error");

  modem_host::host_link host(o.varicode, o.hz);
  const std::vector<dsk::tx_symbol> symbols = host.transmit(text);
  dsk::dsp_modulator modulator;
  modulator.set_frequency_word(host.tx_word());

  dsk::wav_sink out(o.files[1]);
  const int lead = static_cast<int>(kLeadSeconds * dsk::kSampleRate / dsk::kSamplesPerSymbol);
  std::mt19937_64 random(1);
  // Carrier power a^2/2 against the noise in 2500 Hz of the 4000 Hz the file holds.
  const double a = dsk::dsp_modulator::kDefaultAmplitude;
  const double sigma =
      std::sqrt(a * a / 2.0 / std::pow(10.0, o.snr_db / 10.0) /
                (dsk::band_simulator::kReferenceBandwidthHz / (dsk::kSampleRate / 2.0)));
  std::normal_distribution<double> noise(0.0, sigma);
  float period[dsk::kSamplesPerSymbol];
  auto send = [&](dsk::tx_symbol s) {
    modulator.execute(s, period);
    if (o.noise)
      for (float& v : period) v += static_cast<float>(noise(random));
    if (out.write(period, dsk::kSamplesPerSymbol) != dsk::audio_status::ok)
      throw std::runtime_error(out.fault());
  };
  for (int i = 0; i < lead; ++i) send(dsk::tx_symbol::key_up);
  for (dsk::tx_symbol s : symbols) send(s);
  for (int i = 0; i < lead; ++i) send(dsk::tx_symbol::key_up);
  return 0;
}

int decode(const options& o) {
  dsk::wav_source in(o.files[0]);
  modem_host::host_link host(o.varicode, o.hz);
  dsk::dsp_demodulator receiver;
  receiver.set_look_back(true);
  receiver.set_frequency_word(host.rx_word());
  long tuned = host.rx_word_changes();
  float period[dsk::kSamplesPerSymbol];
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  long periods = 0;
  int flush = kFlushPeriods;
  while (flush > 0) {
    if (in.read(period, dsk::kSamplesPerSymbol) != dsk::audio_status::ok) --flush;
    const int n = receiver.execute_block(period, dsk::kSamplesPerSymbol, phases,
                                         dsk::modem::kMaxPhasesPerSymbol);
    ++periods;
    for (int i = 0; i < n; ++i) {
      host.receive(phases[i], static_cast<double>(periods) * modem_host::kSecondsPerSymbol);
      if (host.rx_word_changes() != tuned) {
        tuned = host.rx_word_changes();
        receiver.set_frequency_word(host.rx_word());
      }
    }
    if (periods % kTextPeriods != 0 && flush > 0) continue;
    const std::string text = host.take_text();
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

// A recording through the signal browser, kBlockPeriods at a time (one
// spectrum's length, so that the blocks' spectra tile the recording);
// `each` looks after every block. The browser keeps only the end of each
// signal's text, so what each sent is gathered here as it comes.
struct heard {
  double hz = 0.0;
  float strength_db = 0.0f;
  long characters = 0;
  std::string text;
  double first_s = -1.0;  // when it was first and last on the air, seconds in
  double last_s = 0.0;
};

constexpr int kBlockPeriods = dsk::dsp_spectrum::kSize / dsk::kSamplesPerSymbol;

template <typename Each>
std::vector<heard> listen(const std::string& path, Each each) {
  dsk::wav_source in(path);
  const auto table = dsk::dsp_varicode_decoder::make_table(dsk::band_varicode_word);
  dsk::dsp_signal_browser::config band;
  band.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  dsk::dsp_signal_browser browser(table, band);
  std::map<int, heard> all;
  std::vector<float> block(static_cast<std::size_t>(kBlockPeriods) * dsk::kSamplesPerSymbol);
  int flush = kFlushPeriods * 4;
  while (flush > 0) {
    for (int p = 0; p < kBlockPeriods; ++p) {
      float* period = &block[static_cast<std::size_t>(p) * dsk::kSamplesPerSymbol];
      if (in.read(period, dsk::kSamplesPerSymbol) != dsk::audio_status::ok) --flush;
    }
    browser.execute_block(block.data(), kBlockPeriods);
    for (const dsk::dsp_signal_browser::signal& s : browser.signals()) {
      heard& h = all[s.id];
      h.hz = s.hz;
      if (h.first_s < 0.0) h.first_s = s.heard_s;
      h.last_s = s.heard_s;
      if (s.on_air) h.strength_db = std::max(h.strength_db, s.strength_db);
      const long fresh =
          std::min<long>(s.characters - h.characters, static_cast<long>(s.text.size()));
      if (fresh > 0) h.text += s.text.substr(s.text.size() - static_cast<std::size_t>(fresh));
      h.characters = s.characters;
    }
    each(browser, in.length());
  }
  // The receivers' delay runs on into the silence fed after the end; what
  // is first heard there is no station of the recording but the step from
  // its noise to that silence.
  const double end_s = static_cast<double>(in.length()) / dsk::kSampleRate;
  std::vector<heard> sorted;
  for (auto& [id, h] : all) {
    if (h.first_s >= end_s) continue;
    h.last_s = std::min(h.last_s, end_s);
    sorted.push_back(h);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const heard& a, const heard& b) { return a.hz < b.hz; });
  return sorted;
}

// Seconds into the recording as minutes:seconds.tenths ("12:03.5").
std::string clock_text(double seconds) {
  const auto tenths = static_cast<long>(std::lround(std::max(seconds, 0.0) * 10.0));
  char out[32];
  std::snprintf(out, sizeof out, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return out;
}

// What a station sent as UTF-8 text for a line of its own: each byte as the
// terminal shows it (code page 437 glyphs), line ends and NUL as blanks.
std::string line_text(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\r' || byte == '\n' || byte == 0) {
      out += ' ';
      continue;
    }
    char utf8[4];
    out.append(utf8, console_utf8_encode(console_cp437_to_unicode(byte), utf8));
  }
  return out;
}

int browse(const options& o) {
  const std::vector<heard> found =
      listen(o.files[0], [](const dsk::dsp_signal_browser&, std::int64_t) {});
  for (const heard& h : found) {
    std::printf("%7.1f Hz %3.0f dB %8s-%-8s %s\n", h.hz, static_cast<double>(h.strength_db),
                clock_text(h.first_s).c_str(), clock_text(h.last_s).c_str(),
                line_text(h.text).c_str());
  }
  std::fflush(stdout);
  return 0;
}

// Rows of a few blocks each, so that a long recording stays within
// kMostRows rows.
int waterfall(const options& o) {
  constexpr std::int64_t kMostRows = 1200;
  waterfall_picture picture;
  std::vector<double> sum;
  long blocks_per_row = 0;
  long summed = 0;
  const std::vector<heard> found =
      listen(o.files[0], [&](const dsk::dsp_signal_browser& b, std::int64_t length) {
        const std::vector<float>& power = b.spectrum().power();
        if (blocks_per_row == 0) {
          const std::int64_t blocks = length / (kBlockPeriods * dsk::kSamplesPerSymbol) + 1;
          blocks_per_row =
              static_cast<long>(std::max<std::int64_t>(1, (blocks + kMostRows - 1) / kMostRows));
          sum.assign(power.size(), 0.0);
        }
        for (std::size_t k = 0; k < power.size(); ++k) sum[k] += power[k];
        if (++summed < blocks_per_row) return;
        const double floor = b.noise_floor() * static_cast<double>(summed);
        std::vector<float> row(sum.size());
        for (std::size_t k = 0; k < sum.size(); ++k)
          row[k] = floor > 0.0
                       ? static_cast<float>(10.0 * std::log10(std::max(sum[k] / floor, 1e-3)))
                       : 0.0f;
        picture.rows.push_back(std::move(row));
        std::fill(sum.begin(), sum.end(), 0.0);
        summed = 0;
      });
  picture.first_hz = 0.0;
  picture.bin_hz = dsk::dsp_spectrum::kBinHz;
  picture.row_seconds = static_cast<double>(blocks_per_row) * kBlockPeriods *
                        dsk::kSamplesPerSymbol / dsk::kSampleRate;
  for (const heard& h : found) picture.signals_hz.push_back(h.hz);
  waterfall_png_write(o.files[1], picture);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      usage(stdout);
      return 0;
    }
  }
  options o;
  if (const std::string error = parse(argc, argv, o); !error.empty()) {
    std::fprintf(stderr, "tolaven-modem: %s\n", error.c_str());
    usage(stderr);
    return kExitUsage;
  }
  try {
    if (o.command == "browse") return browse(o);
    if (o.command == "waterfall") return waterfall(o);
    return o.command == "encode" ? encode(o) : decode(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolaven-modem: %s\n", e.what());
    return kExitError;
  }
}
