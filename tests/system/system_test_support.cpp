// Helpers for the terminal's own tests.
#include "system_test_support.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "dsk/audio/wav.h"
#include "dsk/dsp/modulator.h"
#include "platform/console/access.h"
#include "receive/receive.h"
#include "tests/support/modem_test_support.h"
#include "ui/capture.h"

namespace tolaven_test {

// Takes over the program's global capture state, so only one of these can be in use at a time.
// dispchar drops receive-window characters while dcd is 0 and hands the rest to capture_write only
// while capture is nonzero, so both are set here.
received_text::received_text() : file_(std::tmpfile()) {
  tolaven::dcd = -1;
  tolaven::capture = 1;
  tolaven::cap_fp = file_;
}

// The hook is switched off before the file closes, so no later character is written to a closed
// stream.
received_text::~received_text() {
  tolaven::capture = 0;
  tolaven::cap_fp = nullptr;
  std::fclose(file_);
}

std::string received_text::text() const {
  std::fflush(file_);
  std::rewind(file_);
  std::string s;
  for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
    s.push_back(static_cast<char>(c));
  // Reading moved the shared position; going back to the end lets later captures append, and C
  // requires a reposition between reading and writing one stream.
  std::fseek(file_, 0, SEEK_END);
  return s;
}

std::string screen_cells(int col, int row, int len) {
  // Column 65 with length 10 takes bytes 64 to 73; a column past the end of the row makes substr
  // throw.
  return console_row_bytes(row).substr(static_cast<std::size_t>(col - 1),
                                       static_cast<std::size_t>(len));
}

std::string shipped_code_table() {
  std::ifstream in(std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.COD", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_terminal_folder(const temp_dir& dir, const std::string& ini) {
  dir.write("TOLAVEN.INI", ini);
  dir.write("TOLAVEN.COD", shipped_code_table());
  std::ifstream dsk(std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.DSK", std::ios::binary);
  std::ostringstream out;
  out << dsk.rdbuf();
  dir.write("TOLAVEN.DSK", out.str());
}

bool write_overs_recording(const std::string& path, double seconds,
                           const std::vector<recorded_station>& stations, unsigned noise_seed) {
  constexpr int kKeyUpSymbols = 40;  // a little over a second
  const auto n = static_cast<std::size_t>(seconds * dsk::kSampleRate);
  std::vector<float> audio(n, 0.0f);
  for (const recorded_station& s : stations) {
    dsk::dsp_modulator m(0.15f);
    m.set_frequency_hz(s.hz);
    auto at = static_cast<std::size_t>(s.first_s * dsk::kSampleRate);
    const auto symbols = modem_test::varicode_symbols(s.text);
    float period[dsk::kSamplesPerSymbol];
    // An over starts only if it and its key-up fit whole, which keeps the unchecked at++ inside
    // audio; the remainder holds no signal from this station.
    while (at + (symbols.size() + kKeyUpSymbols) * dsk::kSamplesPerSymbol < n) {
      for (dsk::tx_symbol sym : symbols) {
        m.execute(sym, period);
        // Adding rather than assigning mixes stations whose overs overlap.
        for (float v : period) audio[at++] += v;
      }
      for (int i = 0; i < kKeyUpSymbols; ++i) {
        m.execute(dsk::tx_symbol::key_up, period);
        for (float v : period) audio[at++] += v;
      }
    }
  }
  // Noise goes on once, after the mixing, so its level doesn't grow with the number of stations.
  std::mt19937_64 random(noise_seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (float& v : audio) v += noise(random);
  dsk::wav_sink out(path);
  return out.write(audio.data(), static_cast<int>(audio.size())) == dsk::audio_status::ok;
}

}  // namespace tolaven_test
