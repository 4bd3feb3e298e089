#include "desktop/gtk/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace mvl::gtk {
namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
  std::thread::id main_id;
};

MainQueue& queue() {
  static MainQueue q;
  return q;
}

gboolean drain(gpointer) {
  MainQueue& q = queue();
  for (;;) {
    std::function<void()> item;
    {
      std::lock_guard lock(q.mutex);
      if (q.work.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      item = std::move(q.work.front());
      q.work.pop_front();
    }
    try {
      item();
    } catch (const std::exception& e) {
      log_line("[gtk] main-thread work failed: {}", e.what());
    } catch (...) {
      log_line("[gtk] main-thread work failed");
    }
  }
}

}  // namespace

void mark_main_thread() {
  std::lock_guard lock(queue().mutex);
  queue().main_id = std::this_thread::get_id();
}

bool on_main_thread() {
  std::lock_guard lock(queue().mutex);
  return queue().main_id == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
  MainQueue& q = queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(work));
    if (!q.scheduled) {
      q.scheduled = true;
      schedule = true;
    }
  }
  // An idle source of the default context: thread-safe, and never run inline
  // (g_main_context_invoke would run it on the calling thread while the loop
  // has not started yet, or inside the GTK callback that posts it).
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace mvl::gtk
