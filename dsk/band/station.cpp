// A station's over, word by word and symbol by symbol.
#include "dsk/band/station.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "dsk/band/varicode.h"

namespace dsk {

namespace {

// What the terminal queues around a transmission.
constexpr std::array<std::uint16_t, 3> kPreamble = {0x8003, 0x8003, 0x0103};
// Each word must be non-zero, because next_symbol takes a 0 from next_word as the end of the over.
constexpr std::array<std::uint16_t, 4> kTail = {0xFFFF, 0xFFFF, 0x01FF, 0x0009};
constexpr double kSecondsPerSymbol = static_cast<double>(kSamplesPerSymbol) / kSampleRate;

}  // namespace

band_station::band_station(setup s) : setup_(std::move(s)), modulator_(setup_.amplitude) {
  modulator_.set_frequency_hz(frequency_hz());
}

double band_station::frequency_hz() const {
  return setup_.frequency_hz +
         setup_.drift_hz * std::sin(2.0 * std::numbers::pi * seconds_ / setup_.drift_period_s +
                                    setup_.drift_phase);
}

void band_station::start_over(const std::string* text) {
  text_ = text;
  stage_ = 0;
  at_ = 0;
  // Equal counts make next_symbol fetch a new word at once, so symbols left from an over cut short
  // are dropped.
  symbol_count_ = symbol_at_ = 0;
}

// A stage runs until its words are used up, then the loop moves on; an empty text goes straight
// from preamble to tail.
std::uint16_t band_station::next_word() {
  for (;;) {
    switch (stage_) {
      case 0:
        if (at_ < kPreamble.size()) return kPreamble[at_++];
        break;
      case 1:
        if (at_ < text_->size())
          return band_varicode_word(static_cast<unsigned char>((*text_)[at_++]));
        break;
      case 2:
        if (at_ < kTail.size()) return kTail[at_++];
        break;
      default:
        return 0;
    }
    ++stage_;
    at_ = 0;
  }
}

tx_symbol band_station::next_symbol() {
  while (text_ != nullptr && symbol_at_ == symbol_count_) {
    const std::uint16_t word = next_word();
    if (word == 0) {
      // A null text_ is what sending() reports as finished, and it keeps later calls on key_up
      // until start_over.
      text_ = nullptr;
      break;
    }
    symbol_count_ = word_symbols(word, symbols_.data());
    symbol_at_ = 0;
  }
  if (text_ == nullptr) return tx_symbol::key_up;
  return symbols_[symbol_at_++];
}

void band_station::execute(float* out) {
  const tx_symbol sym = next_symbol();
  // A keyed-up station with nothing to send adds nothing (its fall is done).
  if (sym == tx_symbol::key_up && !modulator_.keyed()) {
    // Time passes in silence too, so the drift carries on between overs.
    seconds_ += kSecondsPerSymbol;
    return;
  }
  // The drift moves in steps of one symbol period, 256 / 8000 = 0.032 s.
  modulator_.set_frequency_hz(frequency_hz());
  modulator_.execute(sym, period_.data());
  // Adding, not assigning, lets several stations mix into one buffer.
  for (int i = 0; i < kSamplesPerSymbol; ++i) out[i] += period_[i];
  seconds_ += kSecondsPerSymbol;
}

}  // namespace dsk
