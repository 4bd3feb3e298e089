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
  // Main thread: the answer `envelope` of the call `id` of the view
  // `view_label`, given after the message's handler, by a script of the
  // bridge world.
  void answer_later(const std::string& view_label, const std::string& id,
                    const std::string& envelope);

  Desktop& desktop;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Invocation> queue_;
  Dispatch dispatch_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mvl
