#include "desktop/bridge_envelope.h"

namespace mvl {

Result<BridgeCall> parse_bridge_call(std::string_view message_json) {
  auto parsed = json::parse_lenient(message_json);
  if (!parsed || !parsed->is_object()) return Error{"malformed call: expected {cmd, args}"};
  BridgeCall call;
  auto cmd = parsed->find("cmd");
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
    call.args = std::move(*args);
  }
  return call;
}

namespace {

// The commands that read the desktop token or replace it.
constexpr std::string_view kTokenCommands[] = {"get_token", "store_token"};
constexpr std::string_view kSignInExchange = "acquire_desktop_token";

}  // namespace

Status page_may_call(std::string_view cmd) {
  for (const std::string_view refused : kTokenCommands) {
    if (cmd == refused) {
      return Error{"the command `" + std::string(cmd) + "` is not available to pages"};
    }
  }
  return {};
}

std::string page_answer(std::string_view cmd, std::string json_text) {
  if (cmd != kSignInExchange) return json_text;
  auto parsed = json::parse_lenient(json_text);
  if (!parsed || !parsed->is_object()) return "null";
  parsed->erase("token");
  return json::dump_compact(*parsed);
}

bool is_shell_operation(std::string_view cmd) { return cmd.find('|') != std::string_view::npos; }

std::string reply_envelope(bool ok, std::string_view json_text) {
  std::string envelope = ok ? "{\"ok\":" : "{\"err\":";
  envelope.append(json_text.empty() ? "null" : json_text);
  envelope.push_back('}');
  return envelope;
}

}  // namespace mvl
