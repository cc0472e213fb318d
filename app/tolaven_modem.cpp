// tolaven-modem: the software DSK's modem offline. "encode" writes a text as
// the terminal would send it (preamble, characters, carrier tail) to a WAV
// file; "decode" prints the text the terminal would show and capture from a
// WAV recording, through the terminal's own receive processing, frequency
// correction and decoders.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tolaven_modem_host.h"
#include "dsk/audio/wav.h"
#include "dsk/band/simulator.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Silence before and after a transmission in an encoded file.
constexpr double kLeadSeconds = 1.0;
// Symbol periods of silence fed after a recording, to bring out the last
// symbols from the receiver's delay.
constexpr int kFlushPeriods = 8;

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: tolaven-modem encode [OPTIONS] IN.txt OUT.wav\n"
               "       tolaven-modem decode [OPTIONS] IN.wav\n"
               "\n"
               "encode  writes the text of IN.txt as the terminal sends a file (preamble,\n"
               "        characters, carrier tail) to OUT.wav: 8000 samples/s, mono, 16 bit.\n"
               "decode  prints the text the terminal would show and capture from IN.wav\n"
               "        (any sample rate; channels are mixed), with its frequency correction.\n"
               "\n"
               "  --freq HZ      audio frequency, 100 to 3900 (default 1000)\n"
               "  --code CODE    varicode or ascii (default varicode)\n"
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
    } else if (arg == "--snr") {
      if (!has_value || !parse_number(argv[++i], -40.0, 80.0, o.snr_db))
        return "--snr needs a ratio in dB from -40 to 80";
      o.noise = true;
    } else if (arg == "--code") {
      const std::string code = has_value ? argv[++i] : "";
      if (code != "varicode" && code != "ascii") return "--code needs varicode or ascii";
      o.varicode = code == "varicode";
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
    const std::string text = host.take_text();
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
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
    return o.command == "encode" ? encode(o) : decode(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolaven-modem: %s\n", e.what());
    return kExitError;
  }
}
