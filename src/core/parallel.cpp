/*
 * Hands out item indexes from one shared atomic counter, so a worker that finishes early takes the
 * next item instead of being held to a fixed share.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mvl {

std::size_t parallel_workers(std::size_t n, std::size_t max_workers) {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({n, max_workers, threads}));
}

void parallel_for(std::size_t n, std::size_t max_workers,
                  const std::function<void(std::size_t, std::size_t)>& work) {
  if (n == 0) return;
  const std::size_t workers = parallel_workers(n, max_workers);
  std::atomic<std::size_t> next{0};
  auto run = [&](std::size_t worker) {
    for (std::size_t i = next++; i < n; i = next++) work(i, worker);
  };
  // Declared last, so its destructor joins the threads before `next`, which they use by reference,
  // is destroyed.
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run, w);
  run(0);
}

}  // namespace mvl
