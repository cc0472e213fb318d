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
  demodulator_.set_look_back(true);
  demodulator_.set_frequency_hz(hz);
}

double dsp_channel_receiver::carrier_hz() const {
  if (measured_known_) return measured_hz_;
  if (locked_) {
    measured_hz_ = tuned_hz_ + offset_hz(slow_);
  } else {
    measured_hz_ = ever_locked_ ? held_hz_ : tuned_hz_ + offset_hz(fast_);
  }
  measured_known_ = true;
  return measured_hz_;
}

void dsp_channel_receiver::execute_block(const float* in, int n) {
  std::uint8_t phases[kMaxPhases];
  std::uint8_t differential[kMaxPhases];
  while (n > 0) {
    const int part = n < kSamplesPerSymbol ? n : kSamplesPerSymbol;
    const int got = demodulator_.execute_block(in, part, phases, kMaxPhases, differential);
    // Digital silence (a recording's lead-in, a muted card) gives phase 0
    // at every symbol, and so do the stand-ins the demodulator gives while
    // its look-back first fills: both would read as a perfect carrier.
    // A symbol comes out kLatency after its centre.
    const bool silent = std::all_of(in, in + part, [](float v) { return v == 0.0f; });
    since_silence_ = silent ? 0 : since_silence_ + part;
    const bool measured = since_silence_ > dsp_demodulator::kLatency + kSamplesPerSymbol;
    for (int i = 0; i < got; ++i) {
      if (outputs_++ < dsp_demodulator::kLookBackSymbols || !measured) continue;
      take_phase(phases[i], differential[i]);
    }
    in += part;
    n -= part;
  }
}

void dsp_channel_receiver::take_phase(std::uint8_t phase, std::uint8_t differential) {
  measured_known_ = false;
  const auto change = static_cast<std::uint8_t>(phase - last_phase_);
  last_phase_ = phase;
  const auto raw_change = static_cast<std::uint8_t>(differential - last_differential_);
  last_differential_ = differential;
  ++symbols_;

  const double doubled_cycles = static_cast<std::uint8_t>(2 * raw_change) / 256.0;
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

  // The terminal's bit decision, its carrier detector and Varicode.
  const bool reversal = ((change + 64) & 0x80) != 0;
  run_ = static_cast<std::uint16_t>((run_ << 1) | (reversal ? 1 : 0));
  if (run_ == 0xFFFF) {
    carrier_ = true;
    carrier_seen_ = true;
    over_ended_ = false;
  } else if (run_ == 0) {
    over_ended_ = over_ended_ || carrier_;
    carrier_ = false;
  }
  // Once the carrier detector has come on in a lock, the text is what the
  // main receiver shows: what comes while the detector is on, not the
  // postamble's and the noise's characters after it has gone off. A signal
  // locked on without a preamble is read while locked.
  if (carrier_) by_carrier_ = true;
  if (!locked_ && !carrier_) by_carrier_ = false;
  const bool open = carrier_ || (locked_ && !by_carrier_);
  const int c = decoder_.execute(reversal);
  if (c >= 0 && open) {
    if (pending_.empty()) {
      pending_since_ = symbols_;
      pending_low_ = 1.0f;
      pending_sum_ = 0.0f;
      pending_count_ = 0;
      pending_by_carrier_ = carrier_;
    }
    pending_ += static_cast<char>(c);
  }
  // Characters wait kConfirmSymbols for the signal to show it was still
  // there all along; those read from the noise after its end are dropped.
  // Where the demodulator tracks the carrier, the signal is plainly there
  // whatever the coherence, which a weak one dips below now and then.
  const float held = demodulator_.tracking() >= kConfirmTracking ? 1.0f : coherence;
  presence_ += kPresenceSmoothing * (held - presence_);
  pending_low_ = std::min(pending_low_, held);
  pending_sum_ += held;
  ++pending_count_;
  if (!pending_by_carrier_ && (!locked_ || pending_low_ < kConfirmCoherence)) {
    pending_.clear();
  } else if (!pending_.empty() && symbols_ - pending_since_ >= kConfirmSymbols) {
    if (!pending_by_carrier_ ||
        pending_sum_ >= kCarrierConfirmCoherence * static_cast<float>(pending_count_)) {
      text_ += pending_;
      characters_ += static_cast<long>(pending_.size());
      alphabet_characters_ += std::count_if(pending_.begin(), pending_.end(), [](char k) {
        return static_cast<unsigned char>(k) < dsp_varicode_decoder::kBadCharacter;
      });
    }
    pending_.clear();
  }

  // The receiver follows only a signal it is locked on. Before that it
  // stays where it was started (its measure reaches kMeasurableHz either
  // side): a retuning turns the symbols still in the demodulator against
  // the averages, and those retunings while the first symbols of a signal
  // come in hold its lock back. Once a signal has gone, it waits where the
  // signal was.
  if (symbols_ % kTuneSymbols == 0 && locked_) follow_carrier();
}

// Half of the measured offset, so noise on the measurement is not followed
// at full weight; the averages are turned with the receiver so that they
// keep measuring from the new tuning.
void dsp_channel_receiver::follow_carrier() {
  const double step = 0.5 * offset_hz(fast_);
  if (std::abs(step) < 0.02) return;
  tuned_hz_ += step;
  measured_known_ = false;
  demodulator_.set_frequency_hz(tuned_hz_);
  const auto back =
      std::polar(1.0f, static_cast<float>(-4.0 * std::numbers::pi * step * kSymbolSeconds));
  fast_ *= back;
  slow_ *= back;
}

}  // namespace dsk
