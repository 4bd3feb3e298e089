#pragma once
// Running independent pieces of blocking work side by side.
//
// Reading thousands of small files one after the other costs far more than
// the work done with them; callers that walk many files hand each file (or
// folder) to `parallel_for`, which runs it on a few short-lived threads. The
// calling thread takes part, so a single piece runs without a new thread.
// Work items must not throw and must not depend on each other's order; any
// state they share is the caller's to guard (most keep one result slot per
// item, or one per worker).

#include <cstddef>
#include <functional>

namespace mvl {

// How many workers `parallel_for` uses for `n` items with at most
// `max_workers`: never more than the items or the processor's threads,
// never fewer than one.
std::size_t parallel_workers(std::size_t n, std::size_t max_workers);

// Runs work(i, worker) once for every i < n, in no particular order, on
// `parallel_workers(n, max_workers)` threads (the caller's included);
// `worker` is that thread's number, below the worker count. Returns when
// every item is done.
void parallel_for(std::size_t n, std::size_t max_workers,
                  const std::function<void(std::size_t i, std::size_t worker)>& work);

}  // namespace mvl
