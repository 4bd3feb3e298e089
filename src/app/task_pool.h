#pragma once
// The elastic task pool on which asynchronous command bodies, their blocking
// work and the long-running tasks (the file watcher) run.
//
// Every task gets a thread of its own while it runs: a task is handed to an
// idle thread when there is one, otherwise a new thread is started. So a task
// that waits (on a lock, a child process, another task) never keeps a
// second task from starting. A thread that stays idle for `idle_timeout`
// ends; a busy program keeps a few warm threads.
//
// `run_blocking` runs blocking work as its own task and waits
// for it; a task that throws is reported as a failed task with the
// exception's text, so the caller can answer with its own error text.
//
// The pool lives as long as the application. Its destructor waits for the
// tasks that are running or queued; long-running tasks must therefore end
// when the application's stop signal is raised.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace mvl {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; false when no thread could be started for it or the pool
  // is being destroyed (the task is then dropped). Exceptions that escape a task are caught and
  // logged.
  bool spawn(std::function<void()> task);

  // Runs `task` at once on a new thread of its own that takes no other
  // task: a worker that may block on remote answers or on pool tasks the
  // way a timer's thread does (`on_task_pool_thread()` is false there). The
  // destructor waits for it like for any task. False when no thread could
  // be started or the pool is being destroyed.
  bool spawn_thread(std::function<void()> task);

  // Threads alive now (running or idle).
  std::size_t thread_count() const;

 private:
  void worker(std::size_t id);
  void join_finished_locked(std::vector<std::thread>& out);

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::map<std::size_t, std::thread> threads_;
  std::vector<std::size_t> finished_;
  std::size_t idle_ = 0;
  std::size_t next_id_ = 0;
  bool stopping_ = false;
};

// Whether the calling thread is a thread of a task pool (an asynchronous
// body or its blocking work runs there).
bool on_task_pool_thread();

// The text of a task that ended by an exception.
std::string task_failure_text(std::exception_ptr failure);

// Runs `work` as a task of `pool` and waits for its answer. The outer result
// fails only when the task itself failed (an exception, or no thread); its
// text is then the failure's description.
template <typename F, typename R = std::invoke_result_t<F&>>
Result<R> run_blocking(TaskPool& pool, F work) {
  static_assert(!std::is_void_v<R>, "blocking work answers a value");
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  const bool started = pool.spawn([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!started) return Error{"no thread could be started"};
  try {
    return answer.get();
  } catch (...) {
    return Error{task_failure_text(std::current_exception())};
  }
}

}  // namespace mvl
