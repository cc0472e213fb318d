// One receiver of the signal browser: the main receiver's demodulator with
// its carrier tracking, the terminal's bit decision ((d + 64) & 0x80 on the
// phase change d) and its Varicode decoding, on one signal of the passband.
// It measures the carrier itself and keeps the demodulator on it: doubling
// the phase change between two symbols removes the data (a reversal turns by
// half a cycle), so the doubled change, averaged, turns by twice the
// carrier's offset per symbol. That change is taken from the phases against
// the demodulator's own oscillator, not from the tracked ones: those turn
// with the tracking loop's estimate of the carrier, which lags each retuning
// and would have the receiver follow its own loop rather than the signal.
// How well those doubled changes agree (their coherence: 1 for a clean
// signal, near 0 in noise) tells a signal of this mode from noise and from
// other signals.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <utility>

#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/varicode_decoder.h"

namespace dsk {

class dsp_channel_receiver {
 public:
  // Smoothing of the doubled phase change per symbol: the fast average
  // decides lock and keeps the receiver on the carrier, the slow one gives
  // the carrier's frequency.
  static constexpr float kFastSmoothing = 1.0f / 32.0f;
  static constexpr float kSlowSmoothing = 1.0f / 128.0f;
  // Coherence at which a signal is taken as present, and below which it is
  // taken as gone.
  static constexpr float kLockCoherence = 0.6f;
  static constexpr float kLossCoherence = 0.35f;
  // Symbols a decoded character waits for the signal to confirm it, and the
  // coherence it must keep meanwhile (a signal's tail fades below it within
  // that time once the carrier has gone) in every symbol where the
  // demodulator's tracking is below kConfirmTracking (noise alone keeps it
  // near 0, and it gives way within symbols once the carrier has gone).
  static constexpr long kConfirmSymbols = 32;
  static constexpr float kConfirmCoherence = 0.45f;
  // While the terminal's carrier detector is on, as the main receiver reads
  // then, only what comes after the signal has gone is dropped: characters
  // whose symbols' coherence is below this on average. A weak signal beside
  // a neighbour dips below any floor now and then, and the main receiver
  // reads on through it.
  static constexpr float kCarrierConfirmCoherence = 0.25f;
  static constexpr float kConfirmTracking = 0.5f;
  // Smoothing per symbol of that coherence for hearing().
  static constexpr float kPresenceSmoothing = 1.0f / 64.0f;
  // The fewest symbols a new receiver takes before it may lock.
  static constexpr long kFirstLockSymbols = 24;
  // The receiver follows the carrier every this many symbols.
  static constexpr int kTuneSymbols = 8;
  // The widest offset the doubled change can measure: a quarter of the
  // symbol rate.
  static constexpr double kMeasurableHz = kSampleRate / (4.0 * kSamplesPerSymbol);

  dsp_channel_receiver(const dsp_varicode_decoder::table& t, double hz);

  // Takes `n` samples of audio; characters decoded while locked are
  // appended to text().
  void execute_block(const float* in, int n);

  // The carrier as measured, in Hz; once the signal has gone, where it was
  // last heard.
  double carrier_hz() const;
  // Where the demodulator is tuned now.
  double tuned_hz() const { return tuned_hz_; }
  float coherence() const { return std::abs(fast_); }
  bool locked() const { return locked_; }
  // Whether it reads a signal: locked, or the carrier detector on while
  // the signal shows (a weak one loses the lock now and then mid-over).
  bool hearing() const { return locked_ || (carrier_ && presence_ >= kLossCoherence); }
  bool ever_locked() const { return ever_locked_; }
  // Whether the terminal's carrier detector was ever on (a preamble heard).
  bool carrier_seen() const { return carrier_seen_; }
  // Whether the carrier detector went off after it had been on, as in the
  // postamble that ends an over, and has not come on again.
  bool over_ended() const { return over_ended_; }
  // Whether it heard keying: a preamble, or a character of the alphabet. A
  // receiver on one line of a preamble (half the symbol rate off the
  // carrier) or on a plain carrier locks without either.
  bool keyed() const { return carrier_seen_ || alphabet_characters_ > 0; }
  // Symbols since the receiver last became locked, 0 while not locked.
  long locked_symbols() const { return locked_ ? locked_symbols_ : 0; }
  long symbols() const { return symbols_; }

  // Characters confirmed since the start (text() may have been shortened).
  long characters() const { return characters_; }
  std::string& text() { return text_; }
  // Goes on from the text of a receiver before this one on the same signal.
  void keep_text(std::string text, long characters) {
    text_ = std::move(text);
    characters_ = characters;
  }
  const std::string& text() const { return text_; }

 private:
  // A symbol's phase byte as given (tracked) and against the oscillator.
  void take_phase(std::uint8_t phase, std::uint8_t differential);
  void follow_carrier();

  dsp_demodulator demodulator_;
  dsp_varicode_decoder decoder_;
  double tuned_hz_;
  std::uint8_t last_phase_ = 0;
  std::uint8_t last_differential_ = 0;
  long outputs_ = 0;               // phase bytes the demodulator gave
  long since_silence_ = 1L << 40;  // samples since one of digital silence
  long symbols_ = 0;
  long locked_symbols_ = 0;
  bool locked_ = false;
  // The terminal's carrier detector: on after 16 reversals in a row (a
  // preamble), off after 16 symbols without one; characters are read from
  // then on as the main receiver reads them, before the coherence locks.
  std::uint16_t run_ = 0;
  bool carrier_ = false;
  bool carrier_seen_ = false;
  bool over_ended_ = false;
  float presence_ = 0.0f;    // the coherence that confirms characters, averaged
  bool by_carrier_ = false;  // the carrier detector came on in this lock
  bool ever_locked_ = false;
  double held_hz_ = 0.0;  // the carrier when last locked
  // carrier_hz() until the next symbol: the browser asks it of every
  // receiver against every other and every place where power stands.
  mutable double measured_hz_ = 0.0;
  mutable bool measured_known_ = false;
  std::complex<float> fast_{};
  std::complex<float> slow_{};
  std::string text_;
  std::string pending_;  // decoded, not yet confirmed
  long characters_ = 0;
  long alphabet_characters_ = 0;  // of them, in the alphabet
  long pending_since_ = 0;
  float pending_low_ = 1.0f;  // lowest coherence since the first pending one
  float pending_sum_ = 0.0f;  // and their sum over pending_count_ symbols
  long pending_count_ = 0;
  bool pending_by_carrier_ = false;  // read while the carrier detector was on
};

}  // namespace dsk
