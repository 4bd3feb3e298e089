#pragma once
// GTK's main thread: the only thread that touches GTK or WebKit.
//
// `post_to_main` queues work for the main thread from any thread; queued
// work runs in the order it was posted, each item alone (an item that posts
// another never runs it inside itself). `run_on_main` runs work on the main
// thread and waits for its result: at once when called there, else through
// the queue. The main thread never waits for another thread, so waiting here
// cannot deadlock as long as the event loop runs.
//
// `mark_main_thread` is called once by the program's start, on the thread
// that will run the event loop.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace mvl::gtk {

void mark_main_thread();
bool on_main_thread();

void post_to_main(std::function<void()> work);

template <typename F, typename R = std::invoke_result_t<F&>>
R run_on_main(F work) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  post_to_main([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  return answer.get();
}

}  // namespace mvl::gtk
