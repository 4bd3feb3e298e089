#include "desktop/gtk/bridge.h"

#include <memory>

#include "core/log.h"
#include "desktop/bridge_envelope.h"
#include "desktop/gtk/desktop_internal.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/shell_operations.h"
#include "os/autostart.h"

namespace mvl {
namespace {

// The script world that alone holds the message handler (see below).
constexpr const char* kBridgeWorld = "mervoline-bridge";

// One call of a page, answered once. The engine's reply object takes a
// script value of the engine's own shared script context, which the engine
// makes and lets go of on its own schedule (a second after its last use):
// so the reply is given only inside the message's handler, where the
// message's value is of that context. An answer that is not ready by the
// end of the handler is told to the page as `null` ("it comes later") and
// goes to the page's relay by a script of the bridge world once it is
// ready, its arguments handed over as text: no script value of ours is
// ever kept or made outside the handler.
class CallSlot {
 public:
  CallSlot(Desktop::Bridge& bridge, std::string view, std::string id,
           WebKitScriptMessageReply* reply, JSCContext* js)
      : bridge_(bridge), view_(std::move(view)), id_(std::move(id)), reply_(reply), js_(js) {}
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;

  // Main thread. Only the first answer counts. The envelope goes to the
  // page as JSON text, which the page parses: object keys keep their order
  // and no value is converted twice.
  void send(bool ok, const std::string& json_text) {
    if (sent_) return;
    sent_ = true;
    const std::string envelope = reply_envelope(ok, json_text);
    if (reply_ != nullptr) {
      JSCValue* value = jsc_value_new_string(js_, envelope.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
      return;
    }
    later(envelope);
  }

  // Main thread, at the end of the handler: the reply and its context are
  // the engine's again; an answer still to come is announced.
  void leave_handler() {
    if (!sent_) {
      JSCValue* value = jsc_value_new_null(js_);
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    }
    reply_ = nullptr;
    js_ = nullptr;
  }

 private:
  void later(const std::string& envelope) { bridge_.answer_later(view_, id_, envelope); }

  Desktop::Bridge& bridge_;
  std::string view_;
  std::string id_;
  WebKitScriptMessageReply* reply_;  // only inside the handler
  JSCContext* js_;                   // only inside the handler
  bool sent_ = false;
};

using Reply = std::shared_ptr<CallSlot>;

// Answers from any thread: on the main thread, after the handler.
void answer(const Reply& reply, bool ok, std::string json_text) {
  gtk::post_to_main([reply, ok, json_text = std::move(json_text)] { reply->send(ok, json_text); });
}

GtkWindow* toplevel_of(Desktop::View& view) {
  if (view.window == nullptr || view.window->widget == nullptr) return nullptr;
  return GTK_WINDOW(view.window->widget);
}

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
  GdkEvent* current = gtk_get_current_event();
  const guint32 time = current == nullptr ? GDK_CURRENT_TIME : gdk_event_get_time(current);
  if (current != nullptr) gdk_event_free(current);
  gtk_window_begin_move_drag(window, 1, x, y, time);
}

// The desktop's side of the shell operations, for the calling view (main
// thread).
class ViewShellServices final : public ShellServices {
 public:
  explicit ViewShellServices(Desktop::View& view) : view_(view), desktop_(*view.owner) {}

  void choose_files(const OpenDialogOptions& options,
                    std::function<void(std::vector<std::string>)> answer) override {
    mvl::choose_files(toplevel_of(view_), options.directory, options.multiple,
                      options.title.value_or(""), options.default_path.value_or(""),
                      [answer = std::move(answer)](std::optional<std::vector<std::string>> chosen) {
                        answer(chosen ? std::move(*chosen) : std::vector<std::string>{});
                      });
  }
  void ask(const MessageDialog& dialog, std::function<void(bool)> answer) override {
    ask_confirm(toplevel_of(view_), dialog.message, dialog.title, dialog.kind, dialog.ok_label,
                dialog.cancel_label, dialog.with_cancel, std::move(answer));
  }
  void deliver(const std::string& event, const std::string& payload_json,
               const std::optional<std::string>& target) override {
    desktop_.deliver(event, payload_json, target);
  }
  void start_dragging() override { mvl::start_dragging(view_); }
  const Grant& grant() const override { return desktop_.grant(); }
  Status open_url(std::string_view url) override { return desktop_.open_url(url); }
  ConfigStore* config() override { return desktop_.config_store(); }
  Status apply_autostart(bool enabled) override { return mvl::apply_autostart(enabled); }
  bool autostart_enabled() const override { return mvl::autostart_enabled(); }

 private:
  Desktop::View& view_;
  Desktop& desktop_;
};

// Main thread: the checks of a call and its start. Answers that are known
// at once are given here, inside the handler.
void take_call(Desktop::View* view, const Reply& reply, JSCValue* value) {
  auto refuse = [&reply](std::string_view text) { reply->send(false, json::quote(text)); };
  if (view->web_view == nullptr) return refuse("the window is gone");

  char* message = jsc_value_to_json(value, 0);
  auto call = parse_bridge_call(message == nullptr ? "" : message);
  g_free(message);
  if (!call) return refuse(call.error());

  const char* uri = webkit_web_view_get_uri(view->web_view);
  const bool shell_op = is_shell_operation(call->cmd);
  const Status granted = check_grant(view->owner->grant(), shell_op ? call->cmd : "", view->label,
                                     uri == nullptr ? "" : uri);
  if (!granted) return refuse(granted.error());
  if (const Status allowed = page_may_call(call->cmd); !allowed) {
    log_line("[bridge] {} asked for {}, which pages may not call", view->label, call->cmd);
    return refuse(allowed.error());
  }
  if (call->part) {
    // A call in parts: each part passed the checks above; the call goes on
    // once its last part has come.
    if (shell_op) return refuse("malformed call: a shell operation comes whole");
    auto joined = view->calls.add(call->cmd, std::move(*call->part));
    if (!joined) return refuse(joined.error());
    if (!joined->has_value()) return reply->send(true, "null");
    call = std::move(**joined);
  }
  if (shell_op) {
    ViewShellServices services(*view);
    run_shell_operation(services, call->cmd, call->args,
                        [reply](const Answer& a) { reply->send(a.ok, a.json); });
    return;
  }

  Invocation invocation;
  invocation.command = std::move(call->cmd);
  invocation.payload = std::move(call->args);
  invocation.window = view->window == nullptr ? view->label : view->window->label;
  invocation.respond = [reply, cmd = invocation.command](Answer a) {
    answer(reply, a.ok, a.ok ? page_answer(cmd, std::move(a.json)) : std::move(a.json));
  };
  view->owner->bridge().enqueue(std::move(invocation));
}

// The relay posts {id, message}: the call's id in its document, and the
// call itself.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto* view = static_cast<Desktop::View*>(data);
  JSCContext* js = jsc_value_get_context(value);
  std::string id;
  JSCValue* message = nullptr;
  if (jsc_value_is_object(value)) {
    JSCValue* given = jsc_value_object_get_property(value, "id");
    if (jsc_value_is_string(given)) {
      char* text = jsc_value_to_string(given);
      id = text;
      g_free(text);
    }
    g_object_unref(given);
    message = jsc_value_object_get_property(value, "message");
  }
  auto reply =
      std::make_shared<CallSlot>(view->owner->bridge(), view->label, std::move(id), raw_reply, js);
  if (message == nullptr) {
    reply->send(false, json::quote("malformed call: expected {cmd, args}"));
  } else {
    take_call(view, reply, message);
    g_object_unref(message);
  }
  reply->leave_handler();
  return TRUE;
}

}  // namespace

Desktop::Bridge::Bridge(Desktop& owner) : desktop(owner), thread_([this] { run(); }) {}

Desktop::Bridge::~Bridge() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Desktop::Bridge::attach(Dispatch dispatch) {
  std::lock_guard lock(mutex_);
  dispatch_ = std::move(dispatch);
}

namespace {

// The bridge world (kBridgeWorld) alone holds the message handler. Only
// the top frame runs a script in it, so no other frame (whatever a later
// frame-src lets in) can reach the handler: a frame of another origin
// cannot touch the top frame's document, and the calls arrive through that
// document.
//
// In the bridge world of the top frame: passes calls from the page to the
// handler and its answers back, as JSON texts in DOM events. The handler's
// reply is the answer, or null when the answer comes later through
// `__mervolineAnswer` (see CallSlot). Each call gets an id of the document's
// own, so an answer meant for an earlier document finds no call here.
// A call longer than any command takes is refused by its length, before
// it is read.
constexpr const char* kWorldRelay = R"js((() => {
  const maxLength = @MAX@;
  const tooLarge = @TOO_LARGE@;
  const handler = window.webkit.messageHandlers.mervoline;
  const answer = (detail) =>
    document.dispatchEvent(new CustomEvent('mervoline:reply', {detail: JSON.stringify(detail)}));
  const documentId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let next = 0;
  const later = new Map();
  Object.defineProperty(globalThis, '__mervolineAnswer', {
    value: (id, reply) => {
      const pageId = later.get(id);
      if (pageId === undefined) return;
      later.delete(id);
      answer({id: pageId, ok: true, reply});
    },
  });
  document.addEventListener('mervoline:call', (event) => {
    if (typeof event.detail !== 'string') return;
    if (event.detail.length > maxLength) {
      const id = /^\{"id":(\d+),/.exec(event.detail.slice(0, 40));
      if (id) answer({id: Number(id[1]), ok: false, error: tooLarge});
      return;
    }
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    const id = documentId + ':' + ++next;
    later.set(id, call.id);
    handler.postMessage({id, message: call.message}).then(
      (reply) => {
        if (reply === null) return;
        later.delete(id);
        answer({id: call.id, ok: true, reply});
      },
      (error) => {
        later.delete(id);
        answer({id: call.id, ok: false, error: String(error && error.message || error)});
      });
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

void add_top_frame_script(WebKitUserContentManager* manager, const char* source,
                          const char* world) {
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void Desktop::Bridge::connect(View& view, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::mervoline",
                   G_CALLBACK(on_bridge_message), &view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "mervoline",
                                                                         kBridgeWorld);
  std::string relay = kWorldRelay;
  relay.replace(relay.find("@MAX@"), 5, std::to_string(kMaxBridgeMessage));
  relay.replace(relay.find("@TOO_LARGE@"), 11, json::quote(kCallTooLarge));
  add_top_frame_script(manager, relay.c_str(), kBridgeWorld);
  add_top_frame_script(manager, kPageHandler, nullptr);
}

namespace {

void on_answered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

void Desktop::Bridge::answer_later(const std::string& view_label, const std::string& id,
                                   const std::string& envelope) {
  // To the view that asked, if it is still there; a page loaded since has
  // no call of this id and leaves the answer.
  View* view = desktop.find_view(view_label);
  if (view == nullptr || view->web_view == nullptr || id.empty()) return;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_string(id.c_str()));
  // A script's string argument is UTF-8 (a command's JSON text is; a
  // stray byte becomes U+FFFD rather than ending the call).
  GVariant* reply = nullptr;
  if (g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr)) {
    reply = g_variant_new_string(envelope.c_str());
  } else {
    char* valid = g_utf8_make_valid(envelope.data(), static_cast<gssize>(envelope.size()));
    reply = g_variant_new_take_string(valid);
  }
  g_variant_builder_add(&arguments, "{sv}", "reply", reply);
  static constexpr std::string_view kBody =
      "if (typeof globalThis.__mervolineAnswer === 'function') "
      "globalThis.__mervolineAnswer(id, reply);";
  call_page_function(view->web_view, kBody, g_variant_builder_end(&arguments), kBridgeWorld,
                     on_answered, nullptr);
}

void Desktop::Bridge::enqueue(Invocation call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  ready_.notify_one();
}

void Desktop::Bridge::run() {
  for (;;) {
    Invocation call;
    Dispatch dispatch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
      dispatch = dispatch_;
    }
    if (!dispatch) {
      call.respond(Answer{false, json::quote("the program is still starting")});
      continue;
    }
    const std::string name = call.command;
    auto respond = call.respond;
    bool known = false;
    try {
      known = dispatch(std::move(call));
    } catch (const std::exception& e) {
      log_line("[bridge] {} failed: {}", name, e.what());
      respond(Answer{false, json::quote(e.what())});
      continue;
    }
    if (!known) respond(Answer{false, json::quote(command_not_found_text(name))});
  }
}

}  // namespace mvl
