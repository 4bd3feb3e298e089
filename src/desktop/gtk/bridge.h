#pragma once
// The command bridge of the bridged web views (see desktop.h): the script
// message handler "mervoline" with reply, the checks of every call, the
// desktop's side of the shell operations (desktop/shell_operations.h), and
// the command thread on which program commands are dispatched in arrival
// order. The envelope of calls and answers is desktop/bridge_envelope.h.

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.h"
#include "desktop/gtk/desktop.h"

namespace mvl {

struct Desktop::Bridge {
  explicit Bridge(Desktop& desktop);
  ~Bridge();

  void attach(Dispatch dispatch);
  // Registers the handler on a bridged view's content manager.
  void connect(View& view, WebKitUserContentManager* manager);
  // Queues a program command for the command thread.
  void enqueue(Invocation call);
  // The script context the answers' values are made in: the bridge's own,
  // made on the main thread with the bridge and used there only.
  JSCContext* answers_context() const { return answers_; }

  Desktop& desktop;

 private:
  void run();

  JSCContext* answers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Invocation> queue_;
  Dispatch dispatch_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mvl
