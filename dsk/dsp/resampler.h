// A sample-rate converter for mono float audio (libsoxr), for sound cards and
// recordings that do not run at 8000 samples a second. Move-only; the
// converter is created once and processes without allocating.
#pragma once

#include <cstddef>

namespace dsk {

class resampler {
 public:
  // Throws std::runtime_error when the converter cannot be made.
  resampler(double input_rate, double output_rate);
  ~resampler();
  resampler(resampler&& other) noexcept;
  resampler& operator=(resampler&& other) noexcept;
  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;

  struct result {
    std::size_t consumed;  // input samples taken
    std::size_t produced;  // output samples written
  };
  // Converts as much of `in` as fits in `out`. A null `in` flushes what the
  // converter still holds (at the end of a recording).
  result execute(const float* in, std::size_t in_count, float* out, std::size_t out_room);

 private:
  void* soxr_ = nullptr;  // soxr_t, kept out of this header
  double input_rate_;
  double output_rate_;
};

}  // namespace dsk
