/*
 * Runs the desktop operations that a page calls by name, and answers each through a reply
 * callback. `run_shell_operation` finds the entry in a table built on first use; its handler
 * decodes the arguments one by one, then calls the body with plain typed values. Bodies reach the
 * desktop through `ShellServices` alone, so the code here holds no window or dialog state. A body
 * either replies before it returns or hands a copy of the reply to a dialog's callback.
 */
#include "desktop/shell_operations.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/log.h"

namespace mvl {
namespace {

// Decodes the arguments one at a time in order and calls
// body(services, reply, values...); the first failure answers the call.
template <typename Body, typename Tuple>
void decode_and_run(ShellServices& services, const CallArgs&, const ShellReply& reply,
                    const Body& body, Tuple&& values) {
  // The end of the recursion: no decoder is left, so the collected values are unpacked into the
  // body's trailing parameters.
  std::apply(
      [&](auto&&... decoded) {
        body(services, reply, std::forward<decltype(decoded)>(decoded)...);
      },
      std::forward<Tuple>(values));
}

// Takes one decoder off the front, appends its value to the tuple and recurses with the rest. For
// "dialog|confirm" the tuple grows from no values to five before the overload above calls the
// body.
template <typename Body, typename Tuple, typename First, typename... Rest>
void decode_and_run(ShellServices& services, const CallArgs& call, const ShellReply& reply,
                    const Body& body, Tuple&& values, const Arg<First>& first,
                    const Rest&... rest) {
  Result<First> decoded = decode_arg<First>(call, first.key);
  // Returning here skips the later decoders and the body, so a call with two bad arguments still
  // gets one answer, about the first.
  if (!decoded.ok()) return reply(Answer::failure(decoded.error()));
  decode_and_run(
      services, call, reply, body,
      std::tuple_cat(std::forward<Tuple>(values), std::make_tuple(std::move(decoded).value())),
      rest...);
}

template <typename Body, typename... Decoders>
void add(ShellOperationTable& table, std::string_view name, Body body, Decoders... decoders) {
  // The handler outlives this call inside the table, so it owns its body and copies of the
  // decoders.
  table.add_handler(
      name, [body = std::move(body), decoders...](ShellServices& services, const CallArgs& call,
                                                  const ShellReply& reply) {
        decode_and_run(services, call, reply, body, std::tuple<>{}, decoders...);
      });
}

void answer_status(const ShellReply& reply, const Status& status) {
  reply(status.ok() ? Answer::null() : Answer::failure(status.error()));
}

// ---------------------------------------------------------------------------
// Bodies

void open_dialog(ShellServices& services, const ShellReply& reply,
                 std::optional<OpenDialogOptions> options) {
  // Without options the dialog picks a single file.
  const OpenDialogOptions chosen_options = options.value_or(OpenDialogOptions{});
  const bool multiple = chosen_options.multiple;
  // The choice may arrive after this function has returned, so the callback holds its own copies
  // of the reply and the flag.
  services.choose_files(chosen_options, [reply, multiple](std::vector<std::string> chosen) {
    json::Value result;  // null when cancelled
    if (!chosen.empty()) {
      // The shape follows the request and not the number of paths: with `multiple`, one chosen
      // file still answers ["/a"], otherwise "/a".
      if (multiple) {
        result = json::Value::array();
        for (auto& path : chosen) result.push_back(std::move(path));
      } else {
        result = std::move(chosen.front());
      }
    }
    reply(Answer::success(json::dump_compact(result)));
  });
}

MessageDialog message_dialog(std::string message, const std::optional<std::string>& title,
                             const std::optional<std::string>& kind,
                             const std::optional<std::string>& ok_label,
                             const std::optional<std::string>& cancel_label, bool with_cancel) {
  return MessageDialog{std::move(message),    title.value_or(""),        kind.value_or(""),
                       ok_label.value_or(""), cancel_label.value_or(""), with_cancel};
}

void confirm_dialog(ShellServices& services, const ShellReply& reply, std::string message,
                    std::optional<std::string> title, std::optional<std::string> kind,
                    std::optional<std::string> ok_label, std::optional<std::string> cancel_label) {
  services.ask(message_dialog(std::move(message), title, kind, ok_label, cancel_label, true),
               [reply](bool yes) { reply(Answer::success(yes ? "true" : "false")); });
}

void show_message(ShellServices& services, const ShellReply& reply, std::string message,
                  std::optional<std::string> title, std::optional<std::string> kind,
                  std::optional<std::string> ok_label, std::optional<std::string> cancel_label) {
  // The box has one button, so the yes or no carries nothing and null is answered either way.
  services.ask(message_dialog(std::move(message), title, kind, ok_label, cancel_label, false),
               [reply](bool) { reply(Answer::null()); });
}

// An absent payload reaches the listeners as the JSON text null, the same text a null value would
// give.
std::string payload_text(const std::optional<json::Value>& payload) {
  return payload ? json::dump_compact(*payload) : "null";
}

void emit_event(ShellServices& services, const ShellReply& reply, const std::string& event,
                const std::optional<json::Value>& payload) {
  if (event.empty()) return reply(Answer::failure("event name missing"));
  // No target label means that every bridged view gets the event.
  services.deliver(event, payload_text(payload), std::nullopt);
  reply(Answer::null());
}

void emit_event_to(ShellServices& services, const ShellReply& reply, const std::string& event,
                   const EventTarget& target, const std::optional<json::Value>& payload) {
  // The event is checked before the target, so a call with both empty is told about the event
  // name.
  if (event.empty()) return reply(Answer::failure("event name missing"));
  if (target.label.empty()) return reply(Answer::failure("event target missing"));
  services.deliver(event, payload_text(payload), target.label);
  reply(Answer::null());
}

void start_dragging(ShellServices& services, const ShellReply& reply) {
  services.start_dragging();
  reply(Answer::null());
}

// The number is decoded and then ignored; a value of the wrong type still fails the call before
// this body runs.
void close_resource(ShellServices&, const ShellReply& reply, std::optional<std::uint32_t>) {
  reply(Answer::null());  // the pages hold no resources of the program
}

void open_url(ShellServices& services, const ShellReply& reply, const std::string& url) {
  // The scope test must stay ahead of the opener, so that an address outside the grant never
  // reaches `services.open_url`.
  if (!url_in_scope(services.grant(), url)) return reply(Answer::failure("address not allowed"));
  answer_status(reply, services.open_url(url));
}

// Saves the setting first and switches the entry second. A missing store or a failed save returns
// before the entry is touched. If switching on fails, the setting is put back; if switching off
// fails, it stays saved as off.
Status switch_autostart(ShellServices& services, bool enabled) {
  ConfigStore* config = services.config();
  if (config == nullptr) return Error{"the program is still starting"};
  MVL_TRY(config->update([enabled](AppConfig& c) {
    // The closure reports whether it changed anything; asking for the state already saved returns
    // false.
    if (c.autostart == enabled) return false;
    c.autostart = enabled;
    return true;
  }));
  Status applied = services.apply_autostart(enabled);
  if (!applied.ok() && enabled) {
    // No entry was written: the setting stays off.
    (void)config->update([](AppConfig& c) {
      if (!c.autostart) return false;
      c.autostart = false;
      return true;
    });
  }
  return applied;
}

// The decoders of an entry must stand in the order of its body's parameters. The compiler does not
// catch a swap between equal types: title and kind are both optional strings, so exchanging them
// would build and mix up the texts.
ShellOperationTable build_table() {
  ShellOperationTable t;
  add(t, "dialog|open", open_dialog, arg<std::optional<OpenDialogOptions>>("options"));
  add(t, "dialog|confirm", confirm_dialog, arg<std::string>("message"),
      arg<std::optional<std::string>>("title"), arg<std::optional<std::string>>("kind"),
      arg<std::optional<std::string>>("okButtonLabel"),
      arg<std::optional<std::string>>("cancelButtonLabel"));
  add(t, "dialog|message", show_message, arg<std::string>("message"),
      arg<std::optional<std::string>>("title"), arg<std::optional<std::string>>("kind"),
      arg<std::optional<std::string>>("okButtonLabel"),
      arg<std::optional<std::string>>("cancelButtonLabel"));
  add(t, "event|emit", emit_event, arg<std::string>("event"),
      arg<std::optional<json::Value>>("payload"));
  add(t, "event|emit_to", emit_event_to, arg<std::string>("event"), arg<EventTarget>("target"),
      arg<std::optional<json::Value>>("payload"));
  add(t, "window|start_dragging", start_dragging);
  add(t, "resources|close", close_resource, arg<std::optional<std::uint32_t>>("rid"));
  add(t, "opener|open_url", open_url, arg<std::string>("url"));
  // With no decoders, the handler goes straight to the overload that calls the body.
  add(t, "autostart|enable", [](ShellServices& s, const ShellReply& reply) {
    answer_status(reply, switch_autostart(s, true));
  });
  add(t, "autostart|disable", [](ShellServices& s, const ShellReply& reply) {
    answer_status(reply, switch_autostart(s, false));
  });
  add(t, "autostart|is_enabled", [](ShellServices& s, const ShellReply& reply) {
    reply(Answer::success(s.autostart_enabled() ? "true" : "false"));
  });
  return t;
}

}  // namespace

void ShellOperationTable::add_handler(std::string_view name, ShellHandler handler) {
  // The first entry of a name wins. A refused one leaves the table unchanged, and the program runs
  // on without that operation.
  if (name.find('|') == std::string_view::npos || find(name) != nullptr) {
    log_line(
        "[bridge] shell operation `{}` refused: not <group>|<operation> or already in the table",
        name);
    return;
  }
  entries_.push_back({std::string(name), std::move(handler)});
}

// The pointer leads into the vector, so adding another handler may invalidate it. The shared table
// is handed out as const after it is built, which keeps its entries in place.
const ShellOperationTable::Entry* ShellOperationTable::find(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::vector<std::string> ShellOperationTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back(entry.name);
  // Entries stay in the order they were added; only this copy is sorted.
  std::sort(out.begin(), out.end());
  return out;
}

const ShellOperationTable& shell_operations() {
  // Built once, on the first call, and the language makes concurrent first calls wait for it.
  static const ShellOperationTable table = build_table();
  return table;
}

std::vector<std::string> shell_operation_names() { return shell_operations().names(); }

// The reply is passed on by reference, so a body that answers later has to copy it. An unknown
// name is answered here and no handler runs.
void run_shell_operation(ShellServices& services, std::string_view name, const json::Value& args,
                         const ShellReply& reply) {
  const ShellOperationTable::Entry* entry = shell_operations().find(name);
  if (entry == nullptr) return reply(Answer::failure(std::string(name) + " not allowed"));
  const CallArgs call{name, args, false, {}};
  entry->handler(services, call, reply);
}

}  // namespace mvl

namespace mvl::json {

// Accepts "settings" and {"label": "settings"} alike: for an object the pointer moves to the
// member, and one type check then covers both forms. An empty label passes here and is refused by
// `emit_event_to`.
bool Codec<EventTarget>::from_json(const Value& v, EventTarget& out, ValueReader& r) {
  const Value* label = &v;
  if (v.is_object()) {
    auto it = v.find("label");
    if (it == v.end()) return r.fail("missing field `label`");
    label = &*it;
  }
  if (!label->is_string()) return r.invalid_type(*label, "a window label");
  out.label = label->get<std::string>();
  return true;
}

}  // namespace mvl::json
