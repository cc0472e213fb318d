// Items are taken one at a time under the lock; a job's items (a receiver's
// few symbol periods) are long beside that.
#include "dsk/dsp/thread_pool.h"

#include <algorithm>

namespace dsk {

thread_pool::thread_pool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { serve(); });
}

thread_pool::~thread_pool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void thread_pool::take_items() {
  std::unique_lock<std::mutex> hold(lock_);
  while (next_ < items_) {
    const int i = next_++;
    const std::function<void(int)>& job = *job_;
    hold.unlock();
    job(i);
    hold.lock();
    if (++finished_ == items_) done_.notify_all();
  }
}

void thread_pool::serve() {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      start_.wait(hold, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
    }
    take_items();
  }
}

void thread_pool::run(int n, const std::function<void(int)>& job) {
  if (workers_.empty() || n <= 1) {
    for (int i = 0; i < n; ++i) job(i);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    job_ = &job;
    items_ = n;
    next_ = 0;
    finished_ = 0;
    ++round_;
  }
  // As many threads as there are items besides the caller's: waking the
  // others costs more than the few items they would take.
  const int wanted = std::min(n - 1, static_cast<int>(workers_.size()));
  for (int i = 0; i < wanted; ++i) start_.notify_one();
  take_items();
  std::unique_lock<std::mutex> hold(lock_);
  done_.wait(hold, [&] { return finished_ == items_; });
  job_ = nullptr;
  items_ = 0;
}

}  // namespace dsk
