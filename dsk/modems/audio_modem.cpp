// One symbol period of the audio modem.
#include "dsk/modems/audio_modem.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/process/notice.h"
#include "platform/speaker.h"

namespace dsk {

namespace {

// The modem whose sound output carries the terminal's speaker tone. The
// platform calls its listener from the terminal's thread; the lock keeps a
// modem being destroyed from being called. Never destroyed, so that a tone
// changed during exit finds the lock.
std::mutex& speaker_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
audio_modem* g_speaker_modem = nullptr;

void forward_tone(unsigned hz) {
  std::lock_guard<std::mutex> hold(speaker_lock());
  if (g_speaker_modem != nullptr) g_speaker_modem->set_tone(hz);
}

constexpr long long kPeriodNs = 1'000'000'000LL * kSamplesPerSymbol / kSampleRate;

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

audio_modem::audio_modem(parts p) : parts_(std::move(p)) {
  if (!parts_.source) throw std::invalid_argument("audio_modem needs an audio source");
  paced_ = parts_.source->paced();
  demodulator_.set_look_back(true);
  demodulator_.reset();
  if (parts_.speaker) {
    std::lock_guard<std::mutex> hold(speaker_lock());
    g_speaker_modem = this;
    tone_hz_ = speaker_frequency();
    platform_register_speaker_listener(forward_tone);
  }
}

audio_modem::~audio_modem() {
  {
    std::lock_guard<std::mutex> hold(speaker_lock());
    if (g_speaker_modem == this) g_speaker_modem = nullptr;
  }
  if (parts_.ptt) parts_.ptt->set(false);
}

std::string audio_modem::fault() const {
  return has_fault_ ? fault_ : std::string();
}

void audio_modem::note_fault(const std::string& what) {
  if (has_fault_) return;
  fault_ = what;
  has_fault_ = true;
  std::fprintf(stderr, "tolaven: %s\r\n", what.c_str());
}

void audio_modem::apply_settings() {
  const std::uint16_t rx = rx_word_;
  if (rx != applied_rx_word_) {
    demodulator_.set_frequency_word(rx);
    applied_rx_word_ = rx;
  }
  const std::uint16_t tx = tx_word_;
  if (tx != applied_tx_word_) {
    modulator_.set_frequency_word(tx);
    applied_tx_word_ = tx;
  }
  const bool rts = rts_;
  if (rts != applied_rts_ && parts_.ptt) {
    if (!parts_.ptt->set(rts)) note_fault(parts_.ptt->fault());
  }
  applied_rts_ = rts;
  const unsigned hz = tone_hz_;
  if (hz != 0) tone_.set_frequency_hz(static_cast<double>(hz));
}

// Once the sound card has failed, the modem keeps real time by the clock.
void audio_modem::wait_period() {
  if (next_period_ns_ == 0) next_period_ns_ = monotonic_ns();
  next_period_ns_ += kPeriodNs;
  const timespec until{static_cast<time_t>(next_period_ns_ / 1'000'000'000LL),
                       static_cast<long>(next_period_ns_ % 1'000'000'000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// A key-up period from rest turns the oscillator through kSamplesPerSymbol
// steps of its increment and sends silence; one such period on an increment
// of the sum of the skipped ones' turns it as far as they would have (its
// silence goes to the speaker's buffer, written afresh below).
void audio_modem::catch_up_rest() {
  if (resting_turn_ == 0) return;
  modulator_.set_frequency_hz(static_cast<double>(resting_turn_) * kSampleRate / 4294967296.0);
  modulator_.execute(tx_symbol::key_up, out_.data());
  modulator_.set_frequency_word(applied_tx_word_);
  resting_turn_ = 0;
}

int audio_modem::run_symbol(tx_symbol sym, std::uint8_t phases[kMaxPhasesPerSymbol]) {
  apply_settings();
  const bool was_keyed = modulator_.keyed();
  if (sym == tx_symbol::key_up && !was_keyed) {
    // At rest the period is silence: only the turn the carrier's oscillator
    // would have made is kept, so a transmission starts on the phase it
    // would have had with the modulator run all along.
    tx_.fill(0.0f);
    resting_turn_ += static_cast<std::uint32_t>(applied_tx_word_) * dsp_nco::kIncrementPerUnit;
  } else {
    catch_up_rest();
    modulator_.execute(sym, tx_.data());
  }

  if (source_dead_) {
    rx_.fill(0.0f);
    if (paced_) wait_period();
  } else if (parts_.source->read(rx_.data(), kSamplesPerSymbol) == audio_status::failed) {
    // Without a receiver the modem is done: PTT is released at once, and
    // the fault, not printed here, ends the board, which reports it.
    if (parts_.ptt) parts_.ptt->set(false);
    lost_ = parts_.source->fault();
    if (!has_fault_) {
      fault_ = lost_;
      has_fault_ = true;
    }
    source_dead_ = true;
    rx_.fill(0.0f);
  }
  if (echo_)
    for (int i = 0; i < kSamplesPerSymbol; ++i) rx_[i] += tx_[i];

  if (parts_.speaker) {
    const bool tone = tone_hz_ != 0;
    for (int i = 0; i < kSamplesPerSymbol; ++i) {
      const float t = tone ? kToneAmplitude * tone_.execute_cos() : 0.0f;
      out_[i] = std::clamp(tx_[i] + t, -1.0f, 1.0f);
    }
    if (parts_.speaker->write(out_.data(), kSamplesPerSymbol) == audio_status::failed)
      note_fault(parts_.speaker->fault());
  }
  if (parts_.recorder) {
    if (was_keyed || sym != tx_symbol::key_up || applied_rts_) record_left_ = kRecordHangover;
    if (record_left_ > 0) {
      --record_left_;
      if (parts_.recorder->write(tx_.data(), kSamplesPerSymbol) == audio_status::failed) {
        // A recording that cannot be written (a full disk) ends; the modem
        // goes on, and the operator hears of it at once.
        note_fault(parts_.recorder->fault() + "; the recording stops here");
        platform_notice("WAVOUT WRITE FAILED");
        parts_.recorder.reset();
      }
    }
  }
  if (listener_) listener_->hear(rx_.data(), applied_rx_word_, applied_tx_word_);
  return demodulator_.execute_block(rx_.data(), kSamplesPerSymbol, phases, kMaxPhasesPerSymbol);
}

}  // namespace dsk
