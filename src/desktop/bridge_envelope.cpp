/*
 * Turns a page's posted text into a checked call, and a result or error back into reply text.
 * parse_bridge_call tests size, JSON and shape in that order, and yields either whole arguments or
 * one part of them. It does not judge the command's name: page_may_call does that, and page_answer
 * filters a successful answer before reply_envelope wraps it.
 */
#include "desktop/bridge_envelope.h"

namespace mvl {

namespace {

// What is wrong with a message the reader refused, in the words of the
// envelope.
Error unreadable_call(std::string_view message_json, const Error& reason) {
  const std::string& why = reason.message;
  // The cause is recognised by phrases in the JSON reader's message, so a change to its wording
  // would turn these answers into the general one below.
  if (!json::is_valid_utf8(message_json) || why.find("surrogate") != std::string::npos ||
      why.find("hex escape") != std::string::npos ||
      why.find("invalid unicode code point") != std::string::npos) {
    return Error{std::string(kCallInvalidText)};
  }
  if (why.find("recursion limit") != std::string::npos) return Error{std::string(kCallTooDeep)};
  return Error{"malformed call: expected {cmd, args}"};
}

}  // namespace

Status check_bridge_message_size(std::size_t length) {
  if (length > kMaxBridgeMessage) return Error{std::string(kCallTooLarge)};
  return {};
}

Result<BridgeCall> parse_bridge_call(std::string_view message_json) {
  MVL_TRY(check_bridge_message_size(message_json.size()));
  auto parsed = json::parse_lenient(message_json);
  if (!parsed) return unreadable_call(message_json, parsed.error_record());
  if (!parsed->is_object()) return Error{"malformed call: expected {cmd, args}"};
  BridgeCall call;
  auto cmd = parsed->find("cmd");
  // get_ptr gives null when `cmd` is not a string, so a number or null as the name is refused like
  // a missing one.
  const std::string* name = cmd == parsed->end() ? nullptr : cmd->get_ptr<const std::string*>();
  if (name == nullptr || name->empty()) return Error{"malformed call: no command name"};
  call.cmd = *name;
  auto args = parsed->find("args");
  auto part = parsed->find("part");
  if (part != parsed->end() && !part->is_null()) {
    const Error malformed{"malformed call: a part needs {call, index, last} and its text"};
    const std::string* id = part->is_object() ? json::text_member(*part, "call") : nullptr;
    const json::Value* index = part->is_object() ? json::member(*part, "index") : nullptr;
    const json::Value* last = part->is_object() ? json::member(*part, "last") : nullptr;
    const std::string* text = json::text_member(*parsed, "text");
    // `index` must be an unsigned JSON integer, so -1 and 1.0 are refused. `text` may be empty,
    // and a null `args` counts as absent.
    if (id == nullptr || id->empty() || id->size() > 64 || index == nullptr ||
        !index->is_number_unsigned() || last == nullptr || !last->is_boolean() || text == nullptr ||
        (args != parsed->end() && !args->is_null())) {
      return malformed;
    }
    call.part = BridgePart{*id, index->get<std::size_t>(), last->get<bool>(), *text};
    return call;
  }
  if (args != parsed->end() && !args->is_null()) {
    if (!args->is_object()) return Error{"malformed call: args must be an object"};
    // Without this step `args` keeps its default, the empty object.
    call.args = std::move(*args);
  }
  return call;
}

namespace {

// The commands that read the desktop token or replace it, and the one that
// points the file commands at any folder without the user's word (pages
// choose a workspace through the folder dialog, `pick_workspace`).
constexpr std::string_view kTokenCommands[] = {"get_token", "store_token", "set_workspace"};
constexpr std::string_view kSignInExchange = "acquire_desktop_token";

}  // namespace

Status page_may_call(std::string_view cmd) {
  for (const std::string_view refused : kTokenCommands) {
    // Names are compared whole and with case.
    if (cmd == refused) {
      return Error{"the command `" + std::string(cmd) + "` is not available to pages"};
    }
  }
  return {};
}

std::string page_answer(std::string_view cmd, std::string json_text) {
  if (cmd != kSignInExchange) return json_text;
  auto parsed = json::parse_lenient(json_text);
  // An answer that cannot be read as an object becomes null instead of passing through, since the
  // token could not be removed from it. Erasing a missing key does nothing.
  if (!parsed || !parsed->is_object()) return "null";
  parsed->erase("token");
  return json::dump_compact(*parsed);
}

bool is_shell_operation(std::string_view cmd) { return cmd.find('|') != std::string_view::npos; }

std::string reply_envelope(bool ok, std::string_view json_text) {
  std::string envelope = ok ? "{\"ok\":" : "{\"err\":";
  // The text is inserted as it stands, without quoting, so the caller must pass valid JSON: a
  // plain string needs its quotes already.
  envelope.append(json_text.empty() ? "null" : json_text);
  envelope.push_back('}');
  return envelope;
}

}  // namespace mvl
