// The receive chain: every sample into the mixer and the matched filter's
// sums, the filter's output only where the symbol timing needs it, and per
// symbol the equaliser and the phase tracker.
#include "dsk/dsp/demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dsk/dsp/angle.h"
#include "dsk/dsp/complex_size.h"

namespace dsk {

static_assert((dsp_look_back::kSpacing & (dsp_look_back::kSpacing - 1)) == 0);

dsp_demodulator::dsp_demodulator(double timing_gain) : timing_(timing_gain) {}

void dsp_demodulator::reset(double start) {
  nco_.reset();
  filter_.reset();
  timing_.reset(start + dsp_matched_filter::kDelay);
  equalizer_.reset();
  tracker_.reset();
  clear_look_back();
  smoother_.reset();
  smoothed_run_ = restarts_;
  last_symbol_time_ = 0.0;
  time_base_ = 0.0;
  samples_ = 0;
  queue_head_ = queue_size_ = 0;
  owed_ = kLookBackSymbols;
}

// The phases not yet given out stay: they were measured before the state
// went bad.
void dsp_demodulator::clear_look_back() {
  look_back_.reset();
  replay_due_ = replayed_ = refitting_ = false;
  search_left_ = 0;
  untracked_ = {};
  last_measured_ = {};
}

// Everything but the oscillator and the time base starts again.
void dsp_demodulator::restart() {
  filter_.reset();
  timing_.reset(dsp_matched_filter::kDelay);
  equalizer_.reset();
  tracker_.reset();
  clear_look_back();
  time_base_ = static_cast<double>(samples_);
  ++restarts_;
}

void dsp_demodulator::retune(double hz) {
  if (tuned_ && hz != hz_) {
    // A signal above the receive frequency turns forwards: tuning up turns
    // it back.
    pending_turn_ +=
        static_cast<float>(-2.0 * std::numbers::pi * (hz - hz_) * kSamplesPerSymbol / kSampleRate);
    retune_in_ = kRetuneSymbols;
  }
  hz_ = hz;
  tuned_ = true;
}

std::uint8_t dsp_demodulator::phase_byte(std::complex<float> z) {
  if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return 0;
  auto byte = [](long steps) { return static_cast<std::uint8_t>((steps & 127) << 1); };
  // The step is the library's atan2f rounded, and that lies within a few
  // 1e-7 radians of dsp_angle's: the same step wherever dsp_angle's is not
  // within a far wider margin of a half step, which is nearly everywhere;
  // there (and at the origin) the library's own.
  constexpr double kStepsPerRadian = 128.0 / (2.0 * std::numbers::pi);
  constexpr double kMargin = 1e-4;  // steps: 5e-6 radians
  if (z.real() != 0.0f || z.imag() != 0.0f) {
    const double steps = dsp_angle(z.imag(), z.real()) * kStepsPerRadian;
    const double size = std::fabs(steps);
    const auto whole = static_cast<long>(size);
    const double part = size - static_cast<double>(whole);
    if (std::fabs(part - 0.5) > kMargin) {
      const long rounded = whole + (part > 0.5 ? 1 : 0);
      return byte(steps < 0.0 ? -rounded : rounded);
    }
  }
  const double cycles = std::atan2(z.imag(), z.real()) / (2.0 * std::numbers::pi);
  return byte(std::lround(cycles * 128.0));
}

dsp_demodulator::output dsp_demodulator::chain(std::complex<float> centre, bool reversals) {
  // In a run of reversals a signal is plainly there: the neighbours come
  // out in full however the equaliser judges the signal.
  const std::complex<float> partial = equalizer_.execute(centre);
  return track(reversals ? equalizer_.full() : partial);
}

dsp_demodulator::output dsp_demodulator::track(std::complex<float> fallback) {
  const std::complex<float> tracked = tracker_.execute({.symbol = equalizer_.full(),
                                                        .fallback = fallback,
                                                        .centre = equalizer_.centre(0),
                                                        .turn = equalizer_.turn(),
                                                        .signal = equalizer_.weight()});
  // Off, the output keeps the tracker's lag, so that the timing of the
  // phase bytes does not depend on it.
  const std::complex<float> untracked = std::exchange(untracked_, fallback);
  const dsp_channel_smoother::symbol measured =
      std::exchange(last_measured_, {.value = equalizer_.full(),
                                     .centre = equalizer_.centre(0),
                                     .centred = true,
                                     .turn = tracker_.turn(),
                                     .signal = equalizer_.applied(),
                                     .preamble = timing_.reversals()});
  return {tracking_on_ ? tracked : untracked, untracked, measured};
}

void dsp_demodulator::push(output symbol, double time) {
  if (queue_size_ == kQueue) {
    queue_head_ = (queue_head_ + 1) & (kQueue - 1);
    --queue_size_;
  }
  const int slot = (queue_head_ + queue_size_) & (kQueue - 1);
  queue_[slot] = {symbol.given, symbol.differential, time_base_ + time - dsp_matched_filter::kDelay,
                  restarts_};
  measured_[slot] = measured_[slot + kQueue] = symbol.measured;
  ++queue_size_;
}

dsp_demodulator::fit_try dsp_demodulator::replay(bool again) {
  constexpr double kT = kSamplesPerSymbol;
  constexpr int kPending = dsp_equalizer::kDelay;  // the tracker's symbol still to come
  const double end = timing_.centre_time();
  // Centres back to the oldest symbol not yet given out.
  const double oldest = queue_size_ > 0
                            ? queue_[queue_head_].time - time_base_ + dsp_matched_filter::kDelay
                            : end - kChainSymbols * kT;
  const int first = static_cast<int>(std::floor((end - oldest) / kT + 0.5));
  // The fit takes every centre the look-back holds, also those of symbols
  // already given out: the more of the run it sees, the better its carrier
  // at the symbols still to come out.
  int back = dsp_look_back::kSymbols;
  while (back > 0 && !look_back_.holds(end - back * kT)) --back;
  const int kept = back - dsp_equalizer::kDelay;
  if (kept < kChainSymbols || first < kChainSymbols)
    return again ? fit_try::refused : fit_try::dropped;
  // The centre j symbols before the last, the centres moved by `shift`
  // samples; the last one the look-back does not hold yet.
  auto centre = [&](int j, double shift) {
    return j == 0 ? timing_.centre() : look_back_.at(end + shift - j * kT);
  };
  // symbols_[m] is the symbol kept - m centres before the last, measured by
  // a copy of the equaliser so that its measures take each centre once.
  auto measure = [&](double shift) {
    dsp_equalizer copy = equalizer_;
    symbols_.clear();
    for (int j = back; j >= 0; --j) {
      copy.measure(centre(j, shift));
      if (j + dsp_equalizer::kDelay <= kept) symbols_.push_back(copy.full());
    }
  };
  measure(0.0);
  const auto count = static_cast<int>(symbols_.size());
  const int outputs = count - (kChainSymbols - kPending);  // the pending one stays
  const int from = std::max(0, kept - first);              // the first not yet given out
  // A first fit knows the last symbols of the run from the swing (two at
  // least: it searches the rest); a fit again, the run the fit before found
  // and the symbol since.
  const int known = std::min(again ? fitted_ + 1 : std::max(timing_.run(), 2), count);
  const dsp_preamble_fit::bar taken = again ? dsp_preamble_fit::kHeld : dsp_preamble_fit::kFirst;
  bool fit_ok = fit_.execute(symbols_, known, taken, !again);
  // Where a first fit is refused, the search after the swing's run ends
  // once the fit shows far less than a preamble would.
  auto refused = [&] {
    if (!again && timing_.run() < kReplayRun &&
        !(fit_.evidence() >= kSearchEvidence * taken.evidence))
      search_left_ = 0;
  };
  if (!again && !fit_ok && !(fit_.evidence() >= kTryEvidence * taken.evidence)) {
    refused();
    return fit_try::dropped;
  }
  // At a few dB the swing can place the centres a sixth of a symbol off,
  // which costs the run a decibel: before a first fit is judged, the run is
  // measured again where its fitted carrier puts the centres.
  double shift = 0.0;
  const bool fitted = !again && known >= 2;  // the fit got as far as a carrier
  for (int pass = 0; fitted && pass < kRetimePasses && fit_.first() + kRetimeRun <= count; ++pass) {
    const double moved = run_timing(end + shift, kept, count);
    if (std::abs(moved) < kRetimeStep || !look_back_.holds(end + shift + moved - back * kT)) break;
    shift += moved;
    measure(shift);
    fit_ok = fit_.execute(symbols_, known, taken, true);
  }
  if (!again) {
    // The equaliser's window fills with the new centres; its measures go on.
    for (int j = std::min(back, first + dsp_equalizer::kDelay); j >= 0; --j)
      equalizer_.execute(centre(j, shift));
  }
  if (!fit_ok || from >= outputs) {
    refused();
    return fit_try::refused;
  }
  fitted_ = count - fit_.first();
  timing_.place(shift + run_timing(end + shift, kept, count));
  queue_head_ = queue_size_ = 0;
  auto time_of = [&](int m) { return end + shift - (kept - m) * kT; };
  const dsp_phase_tracker::input next{.symbol = equalizer_.full(),
                                      .fallback = equalizer_.full(),
                                      .centre = equalizer_.centre(0),
                                      .turn = equalizer_.turn(),
                                      .signal = equalizer_.weight()};
  // Against the fitted carrier, as the tracker gives them.
  float phase = 0.0f;
  for (int m = from; m < outputs; ++m) {
    const std::complex<float> z = symbols_[m];
    if (m < fit_.first()) {
      phase = dsp_arg(z);
    } else {
      const std::complex<float> reference = fit_.decision(m) * fit_.carrier(m);
      phase = dsp_arg(reference) +
              dsp_phase_tracker::kKeptDeviation * dsp_arg(z * std::conj(reference));
    }
    push({std::polar(dsp_abs(z), phase),
          z,
          {.value = z,
           .centre = {},
           .centred = false,
           .turn = fit_.turn(),
           .signal = equalizer_.applied(),
           .preamble = m >= fit_.first()}},
         time_of(m));
  }
  untracked_ = symbols_[outputs];
  last_measured_ = {.value = symbols_[outputs],
                    .centre = {},
                    .centred = false,
                    .turn = fit_.turn(),
                    .signal = equalizer_.applied(),
                    .preamble = true};
  tracker_.start({.pending = next,
                  .reference = fit_.carrier(outputs),
                  .turn = fit_.turn(),
                  .decision = fit_.decision(outputs - 1),
                  .phase = phase,
                  .symbol = symbols_[outputs - 1]});
  return fit_try::taken;
}

// Where the run puts its centres, against the centres now: the shift that
// gathers the most of the decided symbols along the fitted carrier from the
// filter's output, a parabola through three shifts an eighth of a symbol
// apart. Measured against the carrier, all of the run's energy goes into it,
// where the power swing squares the noise in.
double dsp_demodulator::run_timing(double end, int kept, int count) const {
  constexpr double kT = kSamplesPerSymbol;
  constexpr double kStep = kT / 8.0;
  float sums[3] = {0.0f, 0.0f, 0.0f};
  for (int m = fit_.first(); m < count; ++m) {
    const double t = end - (kept - m) * kT;
    if (!look_back_.holds(t - kStep) || !look_back_.holds(t + kStep)) continue;
    const std::complex<float> reference = fit_.decision(m) * std::conj(fit_.carrier(m));
    for (int i = 0; i < 3; ++i)
      sums[i] += std::real(look_back_.at(t + (i - 1) * kStep) * reference);
  }
  const float curve = sums[0] - 2.0f * sums[1] + sums[2];
  if (!(curve < 0.0f)) return 0.0;
  return std::clamp(0.5 * static_cast<double>((sums[0] - sums[2]) / curve), -1.0, 1.0) * kStep;
}

int dsp_demodulator::execute_block(const float* in, int n, std::uint8_t* phases, int max_phases,
                                   std::uint8_t* differential) {
  int count = 0;
  // The oscillator changes only between blocks: a chunk at a time is mixed
  // down at once, four samples to a step.
  float mixed[2 * kMixChunk];
  int start = 0;
  int end = 0;
  for (int i = 0; i < n; ++i) {
    if (i == end) {
      start = i;
      end = i + std::min(kMixChunk, n - i);
      nco_.mix_down(in + i, end - i, mixed);
    }
    const float* x = mixed + 2 * (i - start);
    // The samples up to the next one the timing needs, and that one, go
    // into the filter's sums in one run.
    const int passed = timing_.unwanted(end - i);
    const int taken = std::min(passed + 1, end - i);
    filter_.update_run(x, taken);
    timing_.skip(passed);
    samples_ += taken;
    i += passed;
    if (taken == passed) {
      --i;  // on to the next chunk
      continue;
    }
    const std::complex<float> y = filter_.output();
    if (!lanes::within(y, kMaxOutput)) {
      restart();
      continue;
    }
    const std::int64_t index = timing_.count();
    if ((index & (dsp_look_back::kSpacing - 1)) == 0) look_back_.take(index, y);
    if (!timing_.execute(y)) continue;
    if (retune_in_ > 0 && --retune_in_ == 0) {
      tracker_.retune(pending_turn_);
      pending_turn_ = 0.0f;
    }
    if (replay_due_) {
      replay_due_ = false;
      // Not yet a signal: the equaliser has taken this centre last (or,
      // the try dropped, takes it now), the symbol goes on as any other,
      // and the next centre tries again.
      const fit_try tried = replay(false);
      refitting_ = tried == fit_try::taken;
      if (!refitting_) {
        replayed_ = false;
        push(tried == fit_try::dropped ? chain(timing_.centre(), timing_.reversals())
                                       : track(equalizer_.full()),
             timing_.centre_time() - kChainSymbols * kSamplesPerSymbol);
      }
    } else {
      push(chain(timing_.centre(), timing_.reversals()),
           timing_.centre_time() - kChainSymbols * kSamplesPerSymbol);
      // While the run goes on, the fit takes each new symbol in.
      if (refitting_) refitting_ = replay(true) == fit_try::taken;
    }
    if (!timing_.finite() || !equalizer_.finite() || !tracker_.finite() || !filter_.finite()) {
      restart();
      continue;
    }
    // A run of reversals long enough to place the centres, where the
    // carrier is not yet tracked: the start of a transmission. At a few dB
    // the swing falters inside a preamble, so the fit is tried for a while
    // after its run ends too.
    if (timing_.run() >= kReplayRun) {
      search_left_ = kSearchAfterRun;
    } else if (search_left_ > 0) {
      --search_left_;
    }
    if (timing_.run() < kReplayRun && search_left_ == 0) {
      replayed_ = false;
    } else if (look_back_on_ && tracking_on_ && !replayed_ && tracker_.lock() < 0.5f) {
      if (timing_.run() >= kReplayRun) timing_.align_to_swing();
      replay_due_ = replayed_ = true;
    }
    // Off, no symbol is measured again and none waits. On, a phase byte
    // comes out at every symbol also while the look-back first fills.
    const int wait = look_back_on_ && tracking_on_ ? kLookBackSymbols : 0;
    if (wait > 0 && owed_ > 0 && queue_size_ <= wait) {
      --owed_;
      last_symbol_time_ = time_base_ + timing_.centre_time() - kLatency;
      if (count < max_phases) {
        if (differential != nullptr) differential[count] = 0;
        phases[count++] = 0;
      }
    }
    while (queue_size_ > wait) {
      const pending out = queue_[queue_head_];
      // The channel's smoother sees the symbol given out and those still
      // waiting behind it, as far as they were measured by the same chain:
      // after a restart it starts again with the new one.
      std::complex<float> given = out.given;
      if (wait > 0) {
        if (out.run != smoothed_run_) {
          smoother_.reset();
          smoothed_run_ = out.run;
        }
        // The restarts before each symbol never fall from the queue's head
        // to its tail (a fit clears it before it fills it again): where the
        // newest was measured by the same chain, all were.
        int held = queue_size_;
        if (queue_[(queue_head_ + queue_size_ - 1) & (kQueue - 1)].run != out.run) {
          held = 0;
          while (held < queue_size_ && queue_[(queue_head_ + held) & (kQueue - 1)].run == out.run)
            ++held;
        }
        given = smoother_.execute(&measured_[queue_head_], held, given);
      }
      queue_head_ = (queue_head_ + 1) & (kQueue - 1);
      --queue_size_;
      last_symbol_time_ = out.time;
      if (count >= max_phases) continue;
      if (differential != nullptr) differential[count] = phase_byte(out.differential);
      phases[count++] = phase_byte(given);
    }
  }
  return count;
}

}  // namespace dsk
