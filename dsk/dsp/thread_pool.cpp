// Each worker waits on a semaphore of its own, so that a job wakes exactly
// the threads it has items for; the last one to finish wakes the caller.
#include "dsk/dsp/thread_pool.h"

#include <algorithm>

namespace dsk {

thread_pool::thread_pool(int threads) {
  for (int i = 1; i < threads; ++i) go_.push_back(std::make_unique<std::binary_semaphore>(0));
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { serve(i); });
}

thread_pool::~thread_pool() {
  stop_ = true;
  for (auto& go : go_) go->release();
  for (std::thread& t : workers_) t.join();
}

void thread_pool::take_items(int index) {
  for (int i = index; i < items_; i += stride_) (*job_)(i);
}

void thread_pool::serve(int index) {
  for (;;) {
    go_[static_cast<std::size_t>(index - 1)]->acquire();
    if (stop_) return;
    take_items(index);
    if (working_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.release();
  }
}

void thread_pool::run(int n, const std::function<void(int)>& job) {
  if (workers_.empty() || n <= 1) {
    for (int i = 0; i < n; ++i) job(i);
    return;
  }
  // As many threads as there are items: waking more costs and gives nothing.
  const int taking_part = std::min(n, threads());
  job_ = &job;
  items_ = n;
  stride_ = taking_part;
  working_.store(taking_part - 1, std::memory_order_relaxed);
  for (int w = 1; w < taking_part; ++w) go_[static_cast<std::size_t>(w - 1)]->release();
  take_items(0);
  done_.acquire();
  job_ = nullptr;
  items_ = 0;
}

}  // namespace dsk
