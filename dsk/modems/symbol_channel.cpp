// The symbol-level channel's phases.
#include "dsk/modems/symbol_channel.h"

#include <cmath>

namespace dsk {

namespace {

// Answers each symbol with one phase byte: a running phase moved by drift and reversals while echo
// is on and the key down, otherwise noise, which leaves that phase untouched.
constexpr double kSymbolsPerSecond = static_cast<double>(kSampleRate) / kSamplesPerSymbol;

}  // namespace

// From zero the xorshift would yield only zeros, so a zero seed becomes 1.
symbol_channel::symbol_channel(std::uint32_t noise_seed) : noise_(noise_seed ? noise_seed : 1u) {}

double symbol_channel::drift_per_symbol() const {
  // The frequency words wrap at 65536 units: take the shorter way round.
  const auto diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(tx_word_ - rx_word_));
  // A transmit word of 2 against a receive word of 65535 counts as +3 units.
  const double error_hz = diff * kHzPerFrequencyUnit + kOffsetHz;
  return error_hz / kSymbolsPerSecond * 256.0;
}

std::uint32_t symbol_channel::next_noise() {
  // xorshift32: cheap and reproducible.
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 17;
  noise_ ^= noise_ << 5;
  return noise_;
}

int symbol_channel::run_symbol(tx_symbol sym, std::uint8_t phases[kMaxPhasesPerSymbol]) {
  if (!echo_ || sym == tx_symbol::key_up) {
    phases[0] = static_cast<std::uint8_t>(next_noise() >> 24) & 0xFE;
    return 1;
  }
  phase_ += drift_per_symbol() + (sym == tx_symbol::reversal ? 128.0 : 0.0);
  phase_ = std::fmod(phase_, 256.0);
  if (phase_ < 0) phase_ += 256.0;
  // Rounds to an even step; 255.5 becomes 256, which the mask wraps to 0.
  phases[0] = static_cast<std::uint8_t>(static_cast<int>(std::lround(phase_ / 2.0)) * 2 & 0xFE);
  return 1;
}

}  // namespace dsk
