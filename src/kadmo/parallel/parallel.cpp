#include "kadmo/parallel/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kadmo::parallel {

unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  if (threads == 0) threads = default_threads();
  const std::size_t workers = std::min<std::size_t>(threads, n);
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  // Runs of neighbouring tasks per claim: two threads then rarely write
  // next to each other in the caller's per-task arrays (each task's slot of
  // a vector of frames shares cache lines with its neighbours'), and the
  // counter is touched less. Small enough that the last runs still even out
  // the threads' loads: about 32 claims per thread.
  const std::size_t grain = std::clamp<std::size_t>(n / (workers * 32), 1, 64);
  std::atomic<std::size_t> next{0};
  // The first exception (std::bad_alloc, say) stops the tasks not yet
  // taken and reaches the caller once every thread has stopped: thrown out
  // of a thread it would end the process.
  std::exception_ptr error;
  std::mutex error_lock;
  auto run = [&] {
    try {
      for (std::size_t i = next.fetch_add(grain, std::memory_order_relaxed); i < n;
           i = next.fetch_add(grain, std::memory_order_relaxed))
        for (std::size_t j = i, end = std::min(n, i + grain); j < end; ++j) fn(j);
    } catch (...) {
      next.store(n, std::memory_order_relaxed);
      const std::lock_guard lock(error_lock);
      if (!error) error = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(run);
    run();
  }  // joined
  if (error) std::rethrow_exception(error);
}

}  // namespace kadmo::parallel
