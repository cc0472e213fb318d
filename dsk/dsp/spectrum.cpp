// The FFT behind the spectrum. FFTW's planner is not thread-safe, so plans
// are made and destroyed under one lock; executing a plan is.
#include "dsk/dsp/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace dsk {

namespace {

std::mutex& planner_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

struct dsp_spectrum::plan {
  double* in = nullptr;
  fftw_complex* out = nullptr;
  fftw_plan forward = nullptr;
};

dsp_spectrum::dsp_spectrum()
    : history_(kSize, 0.0f), window_(kSize), power_(kBins, 0.0f), plan_(new plan) {
  double energy = 0.0;
  for (int i = 0; i < kSize; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kSize);
    window_[i] = static_cast<float>(w);
    energy += w;
  }
  // A sine of peak a on a bin gives |X| = a * sum(w) / 2: scaled so that its
  // power reads a^2 / 2.
  const double scale = std::sqrt(2.0) / energy;
  for (float& w : window_) w = static_cast<float>(w * scale);
  std::lock_guard<std::mutex> hold(planner_lock());
  plan_->in = fftw_alloc_real(kSize);
  plan_->out = fftw_alloc_complex(kBins);
  if (plan_->in == nullptr || plan_->out == nullptr) throw std::bad_alloc();
  plan_->forward = fftw_plan_dft_r2c_1d(kSize, plan_->in, plan_->out, FFTW_ESTIMATE);
  if (plan_->forward == nullptr) throw std::runtime_error("no FFT plan");
}

dsp_spectrum::~dsp_spectrum() {
  std::lock_guard<std::mutex> hold(planner_lock());
  if (plan_->forward != nullptr) fftw_destroy_plan(plan_->forward);
  fftw_free(plan_->in);
  fftw_free(plan_->out);
  delete plan_;
}

void dsp_spectrum::reset() {
  std::fill(history_.begin(), history_.end(), 0.0f);
  std::fill(power_.begin(), power_.end(), 0.0f);
}

void dsp_spectrum::execute(const float* period) {
  std::copy(history_.begin() + kSamplesPerSymbol, history_.end(), history_.begin());
  std::copy(period, period + kSamplesPerSymbol, history_.end() - kSamplesPerSymbol);
  for (int i = 0; i < kSize; ++i) plan_->in[i] = history_[i] * window_[i];
  fftw_execute(plan_->forward);
  for (int k = 0; k < kBins; ++k) {
    const double re = plan_->out[k][0];
    const double im = plan_->out[k][1];
    power_[k] = static_cast<float>(re * re + im * im);
  }
}

}  // namespace dsk
