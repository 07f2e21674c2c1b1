#pragma once
// A parallel loop over independent tasks on native threads. Tasks are taken
// from a shared counter in short runs of neighbours (one at a time when
// there are few), so a few long tasks (a long history among short ones) do
// not leave a thread idle while another has a queue.

#include <cstddef>
#include <functional>

namespace kadmo::parallel {

// The machine's hardware threads (at least 1).
unsigned default_threads();

// Runs fn(i) for every i in [0, n) on up to `threads` threads (0: the
// machine's), the caller's thread included. If fn throws, the tasks not yet
// started are skipped and the first exception is rethrown to the caller
// after every thread has stopped.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn);

}  // namespace kadmo::parallel
