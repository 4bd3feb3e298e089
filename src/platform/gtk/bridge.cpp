/*
 * Carries calls from a bridged page into the program and brings the answers back. A call passes
 * from the page's script as a DOM event to the relay in the bridge world, which posts it to
 * `on_bridge_message`; there it is parsed and checked against the grant. Names with a '|' then run
 * at once on the main thread as shell operations, while other commands are queued for the command
 * thread, which hands them to the attached dispatcher. Both ways share one `ReplySlot` per call,
 * which is answered on the main thread. The lock in `Bridge` covers the queue, the dispatcher and
 * the stop flag.
 */
#include "platform/gtk/bridge.h"

#include <memory>

#include "core/log.h"
#include "platform/autostart.h"
#include "platform/gtk/desktop_internal.h"
#include "platform/gtk/main_thread.h"

namespace mvl {
namespace {

// WebKit's reply object and the script context its value is made in. Both
// are released on the main thread, whichever thread lets go of the last
// reference.
class ReplySlot {
 public:
  // Takes its own references, because the answer may come long after the signal handler has
  // returned, for example when a dialog closes.
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~ReplySlot() {
    // The pointers are copied into the closure since the slot itself no longer exists when a
    // posted release runs.
    auto release = [reply = reply_, js = js_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (gtk::on_main_thread()) {
      release();
    } else {
      gtk::post_to_main(release);
    }
  }
  // A copy would drop the same two references a second time; sharing goes through `Reply` instead.
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // Main thread. Only the first answer counts. The envelope goes to the page
  // as JSON text, which the page parses: object keys keep their order and
  // no value is converted twice.
  void send(bool ok, const std::string& json_text) {
    // A command may answer and then throw, in which case `run` answers again; that second answer
    // ends here.
    if (sent_) return;
    sent_ = true;
    const std::string envelope = reply_envelope(ok, json_text);
    JSCValue* value = jsc_value_new_string(js_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  // Needs no lock, as it is read and written in `send` alone, which stays on the main thread.
  bool sent_ = false;
};

using Reply = std::shared_ptr<ReplySlot>;

// Answers from any thread.
void answer(const Reply& reply, bool ok, std::string json_text) {
  // The closure holds its own `Reply`, so the slot lives until the answer is sent even if the
  // caller has let go of it.
  gtk::post_to_main([reply, ok, json_text = std::move(json_text)] { reply->send(ok, json_text); });
}
// Quoting turns the plain text into a JSON string, which the envelope needs: gone becomes
// {"err":"gone"}.
void answer_error(const Reply& reply, std::string_view text) {
  answer(reply, false, json::quote(text));
}

// A missing key and a value that is not a string both give an empty text, so callers test for
// empty and need no type check.
std::string text_arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  const std::string* text = it == args.end() ? nullptr : it->get_ptr<const std::string*>();
  return text == nullptr ? std::string() : *text;
}

// Strict about the type: the number 1 or the text "true" counts as false, like a missing key.
bool bool_arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Null once the view has no window or the window has no widget. The drag stops on null, and the
// dialogs receive it as their parent.
GtkWindow* toplevel_of(Desktop::View& view) {
  if (view.window == nullptr || view.window->widget == nullptr) return nullptr;
  return GTK_WINDOW(view.window->widget);
}

// Hands the move to the window manager as a drag with button 1 from the pointer's present position
// in root coordinates. Does nothing without a window or a pointer device.
void start_dragging(Desktop::View& view) {
  GtkWindow* window = toplevel_of(view);
  if (window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GTK returns a copy of the event, or null outside event handling, so the time is read before
  // the copy is freed, with GDK_CURRENT_TIME as the fallback.
  GdkEvent* current = gtk_get_current_event();
  const guint32 time = current == nullptr ? GDK_CURRENT_TIME : gdk_event_get_time(current);
  if (current != nullptr) gdk_event_free(current);
  gtk_window_begin_move_drag(window, 1, x, y, time);
}

// A shell operation, on the main thread.
void run_shell_operation(Desktop::View& view, const std::string& op, const json::Value& args,
                         const Reply& reply) {
  Desktop& desktop = *view.owner;
  if (op == "dialog|open") {
    // `contains` must come first, because indexing a const object by a missing key is not allowed.
    // Options of another type count as empty, so the flags are false and the texts empty.
    json::Value options = args.contains("options") && args["options"].is_object()
                              ? args["options"]
                              : json::Value::object();
    const bool multiple = bool_arg(options, "multiple");
    // The operation returns before the user has chosen. The callback owns a `Reply` and calls
    // `send` directly, so it has to run on the main thread.
    choose_files(toplevel_of(view), bool_arg(options, "directory"), multiple,
                 text_arg(options, "title"), text_arg(options, "defaultPath"),
                 [reply, multiple](std::optional<std::vector<std::string>> chosen) {
                   json::Value result;  // null when cancelled
                   if (chosen && !chosen->empty()) {
                     // The shape follows the request and not the number chosen: one file "/a"
                     // gives ["/a"] with `multiple` and "/a" without it.
                     if (multiple) {
                       result = json::Value::array();
                       for (auto& path : *chosen) result.push_back(path);
                     } else {
                       result = chosen->front();
                     }
                   }
                   reply->send(true, json::dump_compact(result));
                 });
    return;
  }
  if (op == "dialog|confirm" || op == "dialog|message") {
    const bool confirm = op == "dialog|confirm";
    ask_confirm(toplevel_of(view), text_arg(args, "message"), text_arg(args, "title"),
                text_arg(args, "kind"), text_arg(args, "okButtonLabel"),
                text_arg(args, "cancelButtonLabel"), confirm, [reply, confirm](bool yes) {
                  // A confirm answers with the user's choice; a message answers null whichever way
                  // it was closed.
                  reply->send(true, confirm ? (yes ? "true" : "false") : "null");
                });
    return;
  }
  if (op == "event|emit" || op == "event|emit_to") {
    const std::string name = text_arg(args, "event");
    if (name.empty()) return answer_error(reply, "event name missing");
    // Stays unset for a plain emit. For emit_to, both "main" and {"label":"main"} give the target
    // main; a number, or an object without a label, leaves nothing usable and is answered with an
    // error.
    std::optional<std::string> target;
    if (op == "event|emit_to") {
      auto it = args.find("target");
      if (it != args.end() && it->is_string()) {
        target = text_arg(args, "target");
      } else if (it != args.end() && it->is_object()) {
        target = text_arg(*it, "label");
      }
      if (!target || target->empty()) return answer_error(reply, "event target missing");
    }
    auto payload = args.find("payload");
    // `deliver` takes JSON text, so a missing payload is passed as the text null.
    desktop.deliver(name, payload == args.end() ? "null" : json::dump_compact(*payload), target);
    reply->send(true, "null");
    return;
  }
  if (op == "window|start_dragging") {
    start_dragging(view);
    reply->send(true, "null");
    return;
  }
  if (op == "resources|close") {
    reply->send(true, "null");  // the pages hold no resources of the program
    return;
  }
  if (op == "opener|open_url") {
    const std::string url = text_arg(args, "url");
    // The scope is checked here on the address itself, in addition to the grant for the operation,
    // and before anything is opened.
    if (!url_in_scope(desktop.grant(), url)) return answer_error(reply, "address not allowed");
    const Status opened = desktop.open_url(url);
    if (!opened) return answer_error(reply, opened.error());
    reply->send(true, "null");
    return;
  }
  if (op == "autostart|enable" || op == "autostart|disable") {
    const Status done = apply_autostart(op == "autostart|enable");
    if (!done) return answer_error(reply, done.error());
    reply->send(true, "null");
    return;
  }
  if (op == "autostart|is_enabled") {
    reply->send(true, autostart_enabled() ? "true" : "false");
    return;
  }
  // Reached by a granted name with a '|' that no branch above handles; the page gets an error and
  // is not left waiting.
  answer_error(reply, op + " not allowed");
}

// Runs on the main thread for a message to the handler. Each path answers through the slot, now or
// later, and returns TRUE so that no other handler takes the message.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto* view = static_cast<Desktop::View*>(data);
  auto reply = std::make_shared<ReplySlot>(raw_reply, jsc_value_get_context(value));
  if (view->web_view == nullptr) {
    answer_error(reply, "the window is gone");
    return TRUE;
  }

  // The text is allocated by JavaScriptCore and freed here after parsing. A null result is
  // replaced by an empty text, as a string_view cannot be made from a null pointer.
  char* message = jsc_value_to_json(value, 0);
  auto call = parse_bridge_call(message == nullptr ? "" : message);
  g_free(message);
  if (!call) {
    answer_error(reply, call.error());
    return TRUE;
  }

  const char* uri = webkit_web_view_get_uri(view->web_view);
  // The '|' alone decides the route: "dialog|open" is a shell operation, "list_cards" would be a
  // program command. For the latter the grant is asked with an empty operation, so it judges the
  // window label and the page address.
  const bool shell_op = call->cmd.find('|') != std::string::npos;
  const Status granted = check_grant(view->owner->grant(), shell_op ? call->cmd : "",
                                     view->label, uri == nullptr ? "" : uri);
  if (!granted) {
    answer_error(reply, granted.error());
    return TRUE;
  }
  if (shell_op) {
    run_shell_operation(*view, call->cmd, call->args, reply);
    return TRUE;
  }

  // From here the parts of the call are moved out, so the checks that read them have to stay
  // above.
  Invocation invocation;
  invocation.command = std::move(call->cmd);
  invocation.payload = std::move(call->args);
  invocation.window = view->window == nullptr ? view->label : view->window->label;
  // Called on the command thread or wherever the command finishes; `answer` brings the result to
  // the main thread. The closure also keeps the reply alive while the call waits in the queue.
  invocation.respond = [reply](Answer a) { answer(reply, a.ok, std::move(a.json)); };
  view->owner->bridge().enqueue(std::move(invocation));
  return TRUE;
}

}  // namespace

// Missing or null `args` leave the default {}, so {"cmd":"x"} and {"cmd":"x","args":null} read the
// same, while "args":[1] is refused. The command name must be a string that is not empty.
Result<BridgeCall> parse_bridge_call(std::string_view message_json) {
  auto parsed = json::parse_lenient(message_json);
  if (!parsed || !parsed->is_object()) return Error{"malformed call: expected {cmd, args}"};
  BridgeCall call;
  auto cmd = parsed->find("cmd");
  const std::string* name = cmd == parsed->end() ? nullptr : cmd->get_ptr<const std::string*>();
  if (name == nullptr || name->empty()) return Error{"malformed call: no command name"};
  call.cmd = *name;
  auto args = parsed->find("args");
  if (args != parsed->end() && !args->is_null()) {
    if (!args->is_object()) return Error{"malformed call: args must be an object"};
    call.args = *args;
  }
  return call;
}

// The text is inserted as it stands and must already be valid JSON. An empty text becomes null:
// (true, "") gives {"ok":null}.
std::string reply_envelope(bool ok, std::string_view json_text) {
  std::string envelope = ok ? "{\"ok\":" : "{\"err\":";
  envelope.append(json_text.empty() ? "null" : json_text);
  envelope.push_back('}');
  return envelope;
}

// `thread_` is the last member declared, so the mutex, queue and flag that `run` uses exist before
// the thread starts. Keep it last.
Desktop::Bridge::Bridge(Desktop& owner) : desktop(owner), thread_([this] { run(); }) {}

// The flag is set under the lock so the thread cannot miss it between testing its condition and
// going to sleep. Joining waits for a command in progress; calls still queued are not dispatched.
Desktop::Bridge::~Bridge() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// May come after the thread has started and calls have arrived; calls taken before it are answered
// with an error.
void Desktop::Bridge::attach(Dispatch dispatch) {
  std::lock_guard lock(mutex_);
  dispatch_ = std::move(dispatch);
}

namespace {

// The script world that alone holds the message handler. Only the top
// frame runs a script in it, so no other frame (whatever a later frame-src
// lets in) can reach the handler: a frame of another origin cannot touch
// the top frame's document, and the calls arrive through that document.
constexpr const char* kBridgeWorld = "mervoline-bridge";

// In the bridge world of the top frame: passes calls from the page to the
// handler and its answers back, as JSON texts in DOM events.
constexpr const char* kWorldRelay = R"js((() => {
  const handler = window.webkit.messageHandlers.mervoline;
  const answer = (detail) =>
    document.dispatchEvent(new CustomEvent('mervoline:reply', {detail: JSON.stringify(detail)}));
  document.addEventListener('mervoline:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    handler.postMessage(call.message).then(
      (reply) => answer({id: call.id, ok: true, reply}),
      (error) => answer({id: call.id, ok: false, error: String(error && error.message || error)}));
  });
})();)js";

// In the page's world of the top frame: `window.webkit.messageHandlers.
// mervoline.postMessage(message)` as the pages call it, answered with the
// reply text (or rejected) through the relay above.
constexpr const char* kPageHandler = R"js((() => {
  let next = 0;
  const pending = new Map();
  document.addEventListener('mervoline:reply', (event) => {
    if (typeof event.detail !== 'string') return;
    const answer = JSON.parse(event.detail);
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.ok) waiting.resolve(answer.reply); else waiting.reject(new Error(answer.error));
  });
  const mervoline = Object.freeze({
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, {resolve, reject});
        document.dispatchEvent(new CustomEvent('mervoline:call', {detail: JSON.stringify({id, message})}));
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({messageHandlers: Object.freeze({mervoline})}),
    configurable: false, writable: false, enumerable: false,
  });
})();)js";

// A null `world` means the page's own world. Injection at document start puts the script in place
// before the page's scripts run; the manager keeps its own reference, so ours is dropped.
void add_top_frame_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                             nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// The signal is connected before the handler is registered, so no message can arrive unheard. The
// signal detail, the registered name and the name in the relay script must agree. `view` is passed
// as a bare pointer and must outlive the connection.
void Desktop::Bridge::connect(View& view, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::mervoline",
                   G_CALLBACK(on_bridge_message), &view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "mervoline",
                                                                         kBridgeWorld);
  add_top_frame_script(manager, kWorldRelay, kBridgeWorld);
  add_top_frame_script(manager, kPageHandler, nullptr);
}

void Desktop::Bridge::enqueue(Invocation call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  // Notifying after the lock is released spares the woken thread from blocking on it at once.
  ready_.notify_one();
}

// Takes one call at a time in arrival order and dispatches it outside the lock, so a slow command
// delays later commands but not `enqueue` on the main thread.
void Desktop::Bridge::run() {
  for (;;) {
    Invocation call;
    Dispatch dispatch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is touched, since the wait can also end with an empty queue when
      // stopping.
      if (stopping_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
      dispatch = dispatch_;
    }
    if (!dispatch) {
      call.respond(Answer{false, json::quote("the program is still starting")});
      continue;
    }
    // Copied beforehand because `call` is moved into the dispatcher, yet both are needed if it
    // throws or does not know the command.
    const std::string name = call.command;
    auto respond = call.respond;
    bool known = false;
    try {
      known = dispatch(std::move(call));
    } catch (const std::exception& e) {
      // The exception becomes the answer and the loop goes on, so a failing command does not end
      // the thread.
      log_line("[bridge] {} failed: {}", name, e.what());
      respond(Answer{false, json::quote(e.what())});
      continue;
    }
    // True means the dispatcher took the call and the answer is left to the command; only an
    // unknown name is answered here.
    if (!known) respond(Answer{false, json::quote(command_not_found_text(name))});
  }
}

}  // namespace mvl
