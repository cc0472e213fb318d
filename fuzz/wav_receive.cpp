// Fuzzes the receive path from a recording: any file is opened as the WAV
// source, and what it holds runs through the software DSK's demodulator into
// the terminal's receive processing and decoders, as tolaven-modem decode
// does, with the receiver retuned by the terminal's "F" words. A file the
// source refuses is refused with an error. Each input is decoded for at most
// a few seconds of audio, so that a short file with a very low sample rate
// does not stand for an hour of it.
#include <cstdint>
#include <stdexcept>

#include "dsk/audio/wav.h"
#include "dsk/dsp/demodulator.h"
#include "fuzz/support/fuzz_support.h"
#include "offline/host_link.h"

namespace {

constexpr long kMaxPeriods = 64;
constexpr int kFlushPeriods = 8;

void decode(const char* path, bool varicode) {
  dsk::wav_source in(path);
  modem_host::host_link host(varicode, 1000.0);
  dsk::dsp_demodulator receiver;
  receiver.set_frequency_word(host.rx_word());
  long tuned = host.rx_word_changes();
  float period[dsk::kSamplesPerSymbol];
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  int flush = kFlushPeriods;
  for (long periods = 1; flush > 0 && periods <= kMaxPeriods + kFlushPeriods; ++periods) {
    if (in.read(period, dsk::kSamplesPerSymbol) != dsk::audio_status::ok) --flush;
    const int n = receiver.execute_block(period, dsk::kSamplesPerSymbol, phases,
                                         dsk::modem::kMaxPhasesPerSymbol);
    FUZZ_CHECK(n >= 0 && n <= dsk::modem::kMaxPhasesPerSymbol);
    for (int i = 0; i < n; ++i) {
      host.receive(phases[i], static_cast<double>(periods) * modem_host::kSecondsPerSymbol);
      if (host.rx_word_changes() != tuned) {
        tuned = host.rx_word_changes();
        receiver.set_frequency_word(host.rx_word());
      }
    }
    host.take_text();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::write_file("IN.WAV", data + 1, size - 1);
  const bool varicode = (data[0] & 1) == 0;
  const auto exit_code = fuzz::run_program([varicode] {
    try {
      decode("IN.WAV", varicode);
    } catch (const std::runtime_error&) {
      // A file that is no recording: tolaven-modem says so and exits 1.
    }
  });
  FUZZ_CHECK(!exit_code);
  return 0;
}
