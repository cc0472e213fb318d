// The terminal's words of a text, as symbols.
#include "tests/support/modem_test_support.h"

#include "dsk/board/tx_word.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"

namespace modem_test {

std::vector<dsk::tx_symbol> varicode_symbols(const std::string& text) {
  std::vector<std::uint16_t> words = {0x8003, 0x8003, 0x0103};
  // The cast keeps a char above 127 from going in as a negative number where char is signed.
  for (char c : text) words.push_back(dsk::band_varicode_word(static_cast<unsigned char>(c)));
  words.insert(words.end(), {0xFFFF, 0xFFFF, 0x01FF, 0x0009});
  std::vector<dsk::tx_symbol> out;
  for (std::uint16_t w : words) {
    dsk::tx_symbol s[dsk::kMaxWordBits];
    const int n = dsk::word_symbols(w, s);
    // Only the first n entries of s were filled for this word, so only those are copied.
    out.insert(out.end(), s, s + n);
  }
  return out;
}

std::vector<float> varicode_audio(const std::string& text, std::uint16_t word) {
  dsk::dsp_modulator m;
  m.set_frequency_word(word);
  auto symbols = varicode_symbols(text);
  symbols.resize(symbols.size() + 8, dsk::tx_symbol::key_up);
  std::vector<float> audio(symbols.size() * dsk::kSamplesPerSymbol);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    m.execute(symbols[i], &audio[i * dsk::kSamplesPerSymbol]);
  return audio;
}

std::string decode_audio(const float* audio, std::size_t n, std::uint16_t word, bool correct) {
  dsk::dsp_demodulator d;
  d.set_look_back(true);
  d.set_frequency_word(word);
  d.reset();
  host_receiver host;
  // The host starts on the frequency the demodulator is set to, and take() then adds its
  // corrections to that.
  host.freq = word * dsk::kHzPerFrequencyUnit;
  host.correct = correct;
  varicode_reader reader;
  std::uint8_t phases[8];
  // The terminal resends its frequency once a second (31.25 symbols).
  long symbols = 0;
  // Samples at the end that do not fill a whole symbol are left undecoded.
  for (std::size_t i = 0; i + dsk::kSamplesPerSymbol <= n; i += dsk::kSamplesPerSymbol) {
    const int got = d.execute_block(audio + i, dsk::kSamplesPerSymbol, phases, 8);
    for (int k = 0; k < got; ++k) {
      reader.take(host.take(phases[k]));
      // True on average every 31.25 symbols without fractions: 31 gives 124, which fails, 32 gives
      // 128 % 125 = 3, then 63 gives 2, 94 gives 1 and 125 gives 0.
      if (++symbols * 4 % 125 < 4) d.set_frequency_word(host.word());
    }
  }
  return reader.text();
}

}  // namespace modem_test
