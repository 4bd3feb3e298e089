/*
 * Runs queued tasks on worker threads that are reused, and dedicated tasks on threads that end
 * with them. `mutex_` guards the queue, the thread map and the counters, but is released while a
 * task runs. A thread cannot join itself, so it leaves its id in `finished_` and a later spawn
 * joins it. The destructor takes over all remaining threads and waits for them.
 */
#include "app/task_pool.h"

#include <system_error>

#include "core/log.h"

namespace mvl {

TaskPool::TaskPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // The handles are moved out so that the joins happen without the lock, which the threads need
    // in order to end.
    for (auto& [id, thread] : threads_) threads.push_back(std::move(thread));
    threads_.clear();
    finished_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

bool TaskPool::spawn(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    join_finished_locked(done);
    queue_.push_back(std::move(task));
    // `idle_` still counts a worker that was notified but has not woken yet. With one idle worker,
    // the first task gives 1 >= 1 and wakes it; a second one at once gives 1 >= 2, which is false,
    // and starts a thread.
    if (idle_ >= queue_.size()) {
      work_ready_.notify_one();
    } else {
      const std::size_t id = next_id_++;
      try {
        threads_.emplace(id, std::thread([this, id] { worker(id); }));
      } catch (const std::system_error& e) {
        log_line("[tasks] cannot start a thread: {}", e.what());
        queue_.pop_back();
        return false;
      }
    }
  }
  for (std::thread& t : done) t.join();
  return true;
}

bool TaskPool::spawn_thread(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    join_finished_locked(done);
    const std::size_t id = next_id_++;
    try {
      threads_.emplace(id, std::thread([this, id, task = std::move(task)]() mutable {
                         try {
                           task();
                         } catch (...) {
                           log_line("[tasks] a task failed: {}",
                                    task_failure_text(std::current_exception()));
                         }
                         // What the task captured is destroyed before the lock is taken, so a
                         // destructor that calls the pool does not deadlock.
                         task = nullptr;
                         std::lock_guard held(mutex_);
                         // During shutdown the destructor already holds the handles, so there is
                         // nothing left to report.
                         if (!stopping_) finished_.push_back(id);
                       }));
    } catch (const std::system_error& e) {
      log_line("[tasks] cannot start a thread: {}", e.what());
      return false;
    }
  }
  for (std::thread& t : done) t.join();
  return true;
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  // Ended threads stay in the map until a later spawn collects them, so they are subtracted here.
  return threads_.size() - finished_.size();
}

void TaskPool::join_finished_locked(std::vector<std::thread>& out) {
  for (std::size_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  finished_.clear();
}

namespace {
// Set only by `worker`; threads made by `spawn_thread` keep the false.
thread_local bool tl_on_pool_thread = false;
}  // namespace

bool on_task_pool_thread() { return tl_on_pool_thread; }

void TaskPool::worker(std::size_t id) {
  tl_on_pool_thread = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      // Tested only once the queue is empty, so tasks queued before shutdown still run.
      if (stopping_) break;
      ++idle_;
      const bool woke = work_ready_.wait_for(lock, idle_timeout_,
                                             [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle for too long
      // The queue is looked at again because another worker may have taken the task before this
      // one got the lock back.
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      log_line("[tasks] a task failed: {}", task_failure_text(std::current_exception()));
    }
    task = nullptr;
    lock.lock();
  }
  if (!stopping_) finished_.push_back(id);
}

std::string task_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace mvl
