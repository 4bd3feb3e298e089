#pragma once
// The command bridge of the bridged web views (see desktop.h): the script
// message handler "mervoline" with reply, the checks of every call, the
// shell operations, and the command thread on which program commands are
// dispatched in arrival order.

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.h"
#include "platform/gtk/desktop.h"

namespace mvl {

// The page's call as it arrived: {cmd, args}. `args` defaults to {}.
struct BridgeCall {
  std::string cmd;
  json::Value args = json::Value::object();
};

// Reads a call from the JSON text of the posted message; the error text
// answers the call.
Result<BridgeCall> parse_bridge_call(std::string_view message_json);

// The reply envelope: {"ok":<json>} or {"err":<json>}.
std::string reply_envelope(bool ok, std::string_view json_text);

struct Desktop::Bridge {
  explicit Bridge(Desktop& desktop);
  ~Bridge();

  void attach(Dispatch dispatch);
  // Registers the handler on a bridged view's content manager.
  void connect(View& view, WebKitUserContentManager* manager);
  // Queues a program command for the command thread.
  void enqueue(Invocation call);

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
