// The browser's receiver, one phase byte at a time.
#include "dsk/dsp/channel_receiver.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsk {

namespace {

constexpr double kSymbolSeconds = static_cast<double>(kSamplesPerSymbol) / kSampleRate;
constexpr int kMaxPhases = 4;

// The offset from a doubled change that turns by `angle` radians a symbol.
double offset_hz(std::complex<float> doubled) {
  if (doubled == std::complex<float>{}) return 0.0;
  return std::arg(doubled) / (4.0 * std::numbers::pi * kSymbolSeconds);
}

}  // namespace

dsp_channel_receiver::dsp_channel_receiver(const dsp_varicode_decoder::table& t, double hz)
    : decoder_(t), tuned_hz_(hz) {
  demodulator_.reset();
  demodulator_.set_tracking(false);
  demodulator_.set_frequency_hz(hz);
}

double dsp_channel_receiver::carrier_hz() const {
  if (locked_) return tuned_hz_ + offset_hz(slow_);
  return ever_locked_ ? held_hz_ : tuned_hz_ + offset_hz(fast_);
}

void dsp_channel_receiver::execute_block(const float* in, int n) {
  std::uint8_t phases[kMaxPhases];
  while (n > 0) {
    const int part = n < kSamplesPerSymbol ? n : kSamplesPerSymbol;
    const int got = demodulator_.execute_block(in, part, phases, kMaxPhases);
    for (int i = 0; i < got; ++i) take_phase(phases[i]);
    in += part;
    n -= part;
  }
}

void dsp_channel_receiver::take_phase(std::uint8_t phase) {
  const auto change = static_cast<std::uint8_t>(phase - last_phase_);
  last_phase_ = phase;
  ++symbols_;

  const double doubled_cycles = static_cast<std::uint8_t>(2 * change) / 256.0;
  const std::complex<float> u =
      std::polar(1.0f, static_cast<float>(2.0 * std::numbers::pi * doubled_cycles));
  // A plain mean over the first symbols, so that a new signal locks as soon
  // as enough of it has been seen.
  const float weight = std::max(kFastSmoothing, 1.0f / static_cast<float>(symbols_));
  fast_ += weight * (u - fast_);
  slow_ += kSlowSmoothing * (u - slow_);
  const float coherence = std::abs(fast_);
  if (!locked_ && coherence > kLockCoherence && symbols_ >= kFirstLockSymbols) {
    locked_ = true;
    ever_locked_ = true;
    locked_symbols_ = 0;
    slow_ = fast_;
  } else if (locked_ && coherence < kLossCoherence) {
    locked_ = false;
  }
  if (locked_) {
    ++locked_symbols_;
    if (coherence >= kLockCoherence) held_hz_ = tuned_hz_ + offset_hz(slow_);
  }

  // The terminal's bit decision and Varicode.
  const bool reversal = ((change + 64) & 0x80) != 0;
  const int c = decoder_.execute(reversal);
  if (c >= 0 && locked_) {
    if (pending_.empty()) {
      pending_since_ = symbols_;
      pending_low_ = coherence;
    }
    pending_ += static_cast<char>(c);
  }
  // Characters wait kConfirmSymbols for the signal to show it was still
  // there all along; those read from the noise after its end are dropped.
  pending_low_ = std::min(pending_low_, coherence);
  if (!locked_ || pending_low_ < kConfirmCoherence) {
    pending_.clear();
  } else if (!pending_.empty() && symbols_ - pending_since_ >= kConfirmSymbols) {
    text_ += pending_;
    characters_ += static_cast<long>(pending_.size());
    pending_.clear();
  }

  // Once a signal has gone, the receiver waits for it where it was.
  const bool searching = locked_ || !ever_locked_;
  if (symbols_ % kTuneSymbols == 0 && searching && coherence > kLossCoherence) follow_carrier();
}

// Half of the measured offset, so noise on the measurement is not followed
// at full weight; the averages are turned with the receiver so that they
// keep measuring from the new tuning.
void dsp_channel_receiver::follow_carrier() {
  const double step = 0.5 * offset_hz(fast_);
  if (std::abs(step) < 0.02) return;
  tuned_hz_ += step;
  demodulator_.set_frequency_hz(tuned_hz_);
  const auto back =
      std::polar(1.0f, static_cast<float>(-4.0 * std::numbers::pi * step * kSymbolSeconds));
  fast_ *= back;
  slow_ *= back;
}

}  // namespace dsk
