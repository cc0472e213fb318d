// The thread pool gives every item of a job to exactly one thread, on its
// workers as well as the caller's, returns only when all are done, and
// gives an item to the same thread each time.
#include "dsk/dsp/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ThreadPool, EveryItemOnceWhateverTheThreads) {
  for (int threads : {1, 4}) {
    dsk::thread_pool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int n : {0, 1, 7, 1000}) {
      std::vector<std::atomic<int>> calls(static_cast<std::size_t>(n));
      std::atomic<long> sum{0};
      for (int round = 0; round < 3; ++round) {
        pool.run(n, [&](int i) {
          ++calls[static_cast<std::size_t>(i)];
          sum += i;
        });
      }
      for (int i = 0; i < n; ++i) EXPECT_EQ(calls[static_cast<std::size_t>(i)], 3) << i;
      EXPECT_EQ(sum, 3L * n * (n - 1) / 2);
    }
  }
}

TEST(ThreadPool, ItemsRunSideBySide) {
  dsk::thread_pool pool(4);
  std::mutex lock;
  std::set<std::thread::id> seen;
  std::atomic<int> waiting{0};
  // Each item waits until all four have begun: only four threads together
  // can finish this job.
  pool.run(4, [&](int) {
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.insert(std::this_thread::get_id());
    }
    ++waiting;
    while (waiting < 4) std::this_thread::yield();
  });
  EXPECT_EQ(seen.size(), 4u);
}

// A receiver keeps its thread, and so its state in that core's cache, from
// one job to the next; a job of fewer items than threads wakes only as many.
TEST(ThreadPool, AnItemStaysOnItsThread) {
  dsk::thread_pool pool(4);
  for (int n : {2, 3, 4, 9}) {
    std::vector<std::thread::id> first(static_cast<std::size_t>(n));
    for (int round = 0; round < 20; ++round) {
      std::vector<std::thread::id> now(static_cast<std::size_t>(n));
      pool.run(n, [&](int i) { now[static_cast<std::size_t>(i)] = std::this_thread::get_id(); });
      if (round == 0) first = now;
      EXPECT_EQ(now, first) << n << " items, round " << round;
    }
    std::set<std::thread::id> threads(first.begin(), first.end());
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(std::min(n, 4))) << n;
    EXPECT_EQ(first[0], std::this_thread::get_id()) << "the caller takes part";
  }
}

}  // namespace
