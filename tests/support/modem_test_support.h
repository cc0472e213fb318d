// Helpers for the modem's tests: the terminal's per-symbol arithmetic on
// phase bytes (bit decision, frequency correction, carrier detect), a reader
// of Varicode bit decisions into text, and signal measurements.
#pragma once

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "dsk/band/varicode.h"
#include "dsk/board/modem.h"

namespace modem_test {

// The terminal's handling of one phase byte: the change against the last
// one, the bit decision (128 = reversal), and while carrier is detected the
// correction of the receive frequency by offs * 0.0001 Hz per symbol.
struct host_receiver {
  double freq = 1000.0;
  bool correct = true;
  std::uint8_t last = 0;
  std::uint16_t dcd_register = 0;
  bool dcd = false;

  int take(std::uint8_t phase) {
    const auto diff = static_cast<std::uint16_t>(phase - last);
    last = phase;
    auto offs = static_cast<std::int8_t>(static_cast<std::uint8_t>(2 * diff));
    if (offs == -128) offs = 0;
    if (correct && dcd) freq += offs * 0.0001;
    const int bit = (diff + 64) & 0x80;
    dcd_register = static_cast<std::uint16_t>((dcd_register << 1) | (bit ? 1 : 0));
    if (dcd_register == 0xFFFF) dcd = true;
    if (dcd_register == 0) dcd = false;
    return bit;
  }
  // The frequency word the terminal sends with "F".
  std::uint16_t word() const {
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(freq / 12500.0 * 65536.0 + 0.5));
  }
};

// Reads Varicode from bit decisions: every code begins with a 1 bit and a
// character ends with two 0 bits (two reversals) after its code.
class varicode_reader {
 public:
  varicode_reader() {
    for (int c = 0; c < 128; ++c) {
      const std::uint16_t word = dsk::band_varicode_word(static_cast<unsigned char>(c));
      const int closing = std::bit_width(word) - 1;
      std::string code;
      for (int i = 2; i < closing - 2; ++i) code += ((word >> i) & 1) ? '1' : '0';
      codes_[code] = static_cast<char>(c);
    }
  }
  // Takes one bit decision (128 = reversal = a 0 bit).
  void take(int decision) {
    const char bit = decision ? '0' : '1';
    if (bits_.empty() && bit == '0') return;
    bits_ += bit;
    if (bits_.ends_with("00")) {
      const auto it = codes_.find(bits_.substr(0, bits_.size() - 2));
      text_ += it == codes_.end() ? '~' : it->second;
      bits_.clear();
    } else if (bits_.size() > 12) {
      text_ += '~';
      bits_.clear();
    }
  }
  const std::string& text() const { return text_; }

 private:
  std::map<std::string, char> codes_;
  std::string bits_;
  std::string text_;
};

// The symbols the terminal's words make of a text in Varicode: preamble,
// characters, tail.
std::vector<dsk::tx_symbol> varicode_symbols(const std::string& text);

// Those symbols as audio from the modulator, on frequency word `word`.
std::vector<float> varicode_audio(const std::string& text, std::uint16_t word);

// What the terminal would read from `audio` received on `word`, its
// frequency correction on or off.
std::string decode_audio(const float* audio, std::size_t n, std::uint16_t word,
                         bool correct = false);

// The frequency of a steady tone: roughly from its upward zero crossings,
// then exactly from the turn of its phase against that guess between the
// first quarter and the last.
inline double tone_frequency(const float* x, int n) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (int i = 1; i < n; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + static_cast<double>(x[i - 1]) / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  const double guess = (crossings - 1) * static_cast<double>(dsk::kSampleRate) / (last - first);
  const int quarter = n / 4;
  auto phasor = [&](int from) {
    std::complex<double> sum;
    for (int i = from; i < from + quarter; ++i)
      sum += static_cast<double>(x[i]) *
             std::polar(1.0, -2.0 * std::numbers::pi * guess * i / dsk::kSampleRate);
    return sum;
  };
  const double turn = std::arg(phasor(n - quarter) * std::conj(phasor(0)));
  const double seconds = static_cast<double>(n - quarter) / dsk::kSampleRate;
  return guess + turn / (2.0 * std::numbers::pi * seconds);
}

// The carrier's complex amplitude over one carrier cycle around sample `at`,
// for a carrier of `hz` (the envelope and its sign).
inline std::complex<double> carrier_amplitude(const float* x, int at, double hz) {
  const int half = static_cast<int>(std::lround(dsk::kSampleRate / hz / 2.0));
  std::complex<double> sum;
  for (int i = at - half; i < at + half; ++i)
    sum += static_cast<double>(x[i]) *
           std::polar(1.0, -2.0 * std::numbers::pi * hz * i / dsk::kSampleRate);
  return 2.0 * sum / static_cast<double>(2 * half);
}

}  // namespace modem_test
