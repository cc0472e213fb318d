// A few threads that share out the items of a job and return when all are
// done: the signal browser runs its receivers on them offline, where an hour
// of a crowded band should take seconds.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dsk {

class thread_pool {
 public:
  // `threads` in all, the caller's own among them (1: no thread is started).
  explicit thread_pool(int threads);
  ~thread_pool();
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls job(i) for every i from 0 to n-1, spread over the threads.
  void run(int n, const std::function<void(int)>& job);

 private:
  void serve();
  void take_items();

  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int items_ = 0;
  int next_ = 0;
  int finished_ = 0;
  unsigned long round_ = 0;
  bool stop_ = false;
};

}  // namespace dsk
