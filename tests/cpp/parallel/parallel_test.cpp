#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "kadmo/parallel/parallel.hpp"

namespace kp = kadmo::parallel;

TEST(ParallelFor, VisitsEveryIndexOnceForAnyThreadCount) {
  for (unsigned threads : {0u, 1u, 2u, 3u, 16u})
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000}, std::size_t{4099}}) {
      std::vector<std::atomic<int>> hits(n);
      kp::parallel_for(n, threads, [&](std::size_t i) { hits[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << "threads " << threads << " n " << n << " i " << i;
    }
}

TEST(ParallelFor, UsesMoreThanOneThreadWhenAsked) {
  std::mutex m;
  std::set<std::thread::id> ids;
  std::atomic<int> waiting{0};
  // Two tasks that each wait for the other: only two threads finish them.
  kp::parallel_for(2, 2, [&](std::size_t) {
    {
      std::lock_guard g(m);
      ids.insert(std::this_thread::get_id());
    }
    waiting.fetch_add(1);
    while (waiting.load() < 2) std::this_thread::yield();
  });
  EXPECT_EQ(ids.size(), 2u);
}

TEST(ParallelFor, DefaultThreadsIsPositive) { EXPECT_GE(kp::default_threads(), 1u); }

TEST(ParallelFor, AThrowingTaskReachesTheCallerAndStopsTheRest) {
  // Thrown in a worker thread it would end the process; instead the first
  // exception comes back to the caller after every thread has stopped, and
  // the tasks not yet taken are skipped.
  for (unsigned threads : {1u, 2u, 4u}) {
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(kp::parallel_for(100'000, threads,
                                  [&](std::size_t i) {
                                    ran.fetch_add(1);
                                    if (i == 10) throw std::bad_alloc();
                                  }),
                 std::bad_alloc)
        << threads;
    EXPECT_LT(ran.load(), 100'000u) << threads;
  }
}
