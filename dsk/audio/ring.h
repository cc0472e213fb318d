// A single-producer single-consumer ring of samples between a sound card's
// callback thread and the modem's thread: no locks, no allocation after
// construction, so the callback never waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace dsk {

class audio_ring {
 public:
  // Room for at least `capacity` samples.
  explicit audio_ring(std::size_t capacity) {
    size_ = 1;
    while (size_ < capacity + 1) size_ <<= 1;
    data_ = std::make_unique<float[]>(size_);
  }

  std::size_t available() const {
    return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire)) &
           (size_ - 1);
  }
  std::size_t room() const { return size_ - 1 - available(); }

  // Producer: stores as many of `in` as fit, returns how many.
  std::size_t write(const float* in, std::size_t n) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    n = std::min(n, room());
    for (std::size_t i = 0; i < n; ++i) data_[(head + i) & (size_ - 1)] = in[i];
    head_.store((head + n) & (size_ - 1), std::memory_order_release);
    return n;
  }

  // Consumer: takes up to `n` samples into `out`, returns how many.
  std::size_t read(float* out, std::size_t n) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    n = std::min(n, available());
    for (std::size_t i = 0; i < n; ++i) out[i] = data_[(tail + i) & (size_ - 1)];
    tail_.store((tail + n) & (size_ - 1), std::memory_order_release);
    return n;
  }

 private:
  std::size_t size_;
  std::unique_ptr<float[]> data_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

}  // namespace dsk
