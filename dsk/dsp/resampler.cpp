// libsoxr behind the resampler.
#include "dsk/dsp/resampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace dsk {

resampler::resampler(double input_rate, double output_rate)
    : input_rate_(input_rate), output_rate_(output_rate) {
  soxr_error_t error = nullptr;
  // One channel of interleaved 32-bit floats is a plain mono array, so callers' buffers go in and
  // out unconverted.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t s = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, nullptr);
  // Thrown before soxr_ is set; the destructor does not run for a constructor that throws.
  if (error != nullptr) {
    throw std::runtime_error("resampler " + std::to_string(input_rate) + " to " +
                             std::to_string(output_rate) + " Hz: " + error);
  }
  soxr_ = s;
}

resampler::~resampler() {
  if (soxr_ != nullptr) soxr_delete(static_cast<soxr_t>(soxr_));
}

// The source is left with a null handle, so its destructor frees nothing and the converter has one
// owner.
resampler::resampler(resampler&& other) noexcept
    : soxr_(std::exchange(other.soxr_, nullptr)),
      input_rate_(other.input_rate_),
      output_rate_(other.output_rate_) {}

resampler& resampler::operator=(resampler&& other) noexcept {
  // Without this check a self-move would delete the converter and then keep the dangling handle.
  if (this != &other) {
    if (soxr_ != nullptr) soxr_delete(static_cast<soxr_t>(soxr_));
    soxr_ = std::exchange(other.soxr_, nullptr);
    input_rate_ = other.input_rate_;
    output_rate_ = other.output_rate_;
  }
  return *this;
}

resampler::result resampler::execute(const float* in, std::size_t in_count, float* out,
                                     std::size_t out_room) {
  std::size_t done_in = 0;
  std::size_t done_out = 0;
  // A null input marks the end of the stream to libsoxr, whatever in_count says. Otherwise a full
  // `out` can leave input untaken: with 300 of 480 consumed, the caller offers the last 180 again.
  soxr_process(static_cast<soxr_t>(soxr_), in, in ? in_count : 0, &done_in, out, out_room,
               &done_out);
  return {done_in, done_out};
}

}  // namespace dsk
