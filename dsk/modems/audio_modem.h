// The modem on real audio: the transmitter and receiver of dsp_modulator and
// dsp_demodulator between an audio source (sound card, WAV recording,
// simulated band) and its sinks (the sound card's output, a WAV recording of
// what is sent), with the speaker tone on the sound output and RTS on the PTT
// line. The setters may be called from any thread; each takes effect at the
// next symbol period.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dsk/board/modem.h"
#include "dsk/dsp/audio_stream.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/nco.h"
#include "dsk/modems/audio_listener.h"
#include "platform/station/ptt_output.h"

namespace dsk {

class audio_modem final : public modem {
 public:
  struct parts {
    std::unique_ptr<audio_source> source;  // required
    std::unique_ptr<audio_sink> speaker;   // the sound output: gets the tone too
    std::unique_ptr<audio_sink> recorder;  // the transmitter's output, while sending
    std::unique_ptr<ptt_output> ptt;       // keyed while the terminal's RTS is asserted
  };

  explicit audio_modem(parts p);
  ~audio_modem() override;

  void set_rx_frequency(std::uint16_t word) override { rx_word_ = word; }
  void set_tx_frequency(std::uint16_t word) override { tx_word_ = word; }
  void set_echo(bool on) override { echo_ = on; }
  void set_rts(bool asserted) override { rts_ = asserted; }
  void set_tone(unsigned hz) override { tone_hz_ = hz; }
  bool paced() const override { return paced_; }
  int run_symbol(tx_symbol sym, std::uint8_t phases[kMaxPhasesPerSymbol]) override;

  // The capture's fault once the source has failed: the receiver hears
  // nothing more, so whoever serves the terminal with this modem must stop.
  std::string lost() const override { return lost_; }

  // Gives what the receiver hears to `listener` too (the band view). Before
  // the first symbol period only.
  void set_listener(std::unique_ptr<audio_listener> listener) { listener_ = std::move(listener); }

  // The first trouble met (device stopped, file not writable), empty if none.
  std::string fault() const;

 private:
  static constexpr float kToneAmplitude = 0.25f;
  // Key-up periods after a transmission still written to the recording, so
  // Morse gaps and word spaces stay in it.
  static constexpr int kRecordHangover = 32;

  void apply_settings();
  void catch_up_rest();
  void note_fault(const std::string& what);
  void wait_period();

  parts parts_;
  std::unique_ptr<audio_listener> listener_;
  bool paced_;
  bool source_dead_ = false;
  std::string lost_;
  dsp_modulator modulator_;
  dsp_demodulator demodulator_;
  dsp_nco tone_;
  std::array<float, kSamplesPerSymbol> tx_{};
  std::array<float, kSamplesPerSymbol> rx_{};
  std::array<float, kSamplesPerSymbol> out_{};
  int record_left_ = 0;
  // The oscillator's increments summed over the periods at rest not run
  // through the modulator, in 2^-32 cycles.
  std::uint32_t resting_turn_ = 0;
  long long next_period_ns_ = 0;

  std::atomic<std::uint16_t> rx_word_{0};
  std::atomic<std::uint16_t> tx_word_{0};
  std::atomic<bool> echo_{false};
  std::atomic<bool> rts_{false};
  std::atomic<unsigned> tone_hz_{0};
  std::uint16_t applied_rx_word_ = 0;
  std::uint16_t applied_tx_word_ = 0;
  bool applied_rts_ = false;

  std::atomic<bool> has_fault_{false};
  std::string fault_;
};

}  // namespace dsk
