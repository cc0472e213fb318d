// A few threads that share out the items of a job and return when all are
// done: the signal browser runs its receivers on them offline, where an hour
// of a crowded band should take seconds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>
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

  // Calls job(i) for every i from 0 to n-1, spread over the threads: with
  // t threads taking part, thread k (the caller's is 0) calls those with
  // i % t == k, so that a job's item i runs on the same thread every time
  // while n stays the same (a receiver's state stays in that core's cache).
  void run(int n, const std::function<void(int)>& job);

 private:
  void serve(int index);
  void take_items(int index);

  std::vector<std::thread> workers_;
  // One for each worker, released to start it on a job.
  std::vector<std::unique_ptr<std::binary_semaphore>> go_;
  std::binary_semaphore done_{0};  // released by the last worker to finish
  const std::function<void(int)>* job_ = nullptr;
  int items_ = 0;
  int stride_ = 1;  // threads taking part
  std::atomic<int> working_{0};
  bool stop_ = false;
};

}  // namespace dsk
