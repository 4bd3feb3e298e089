#pragma once
// The envelope of the command bridge (desktop/gtk/bridge.h): how a page's
// call arrives and how its answer goes back. Pure functions on texts; no
// display needed.
//
// A call is the JSON object {cmd, args} that the page posts. `cmd` names a
// program command ("list_dir") or a shell operation ("dialog|open"); a "|"
// in the name tells the two apart. `args` is an object of named arguments;
// missing or null it is {}. Anything else is refused with
//   "malformed call: expected {cmd, args}"   not an object (or not JSON)
//   "malformed call: no command name"        `cmd` missing, empty or no string
//   "malformed call: args must be an object"
// which the call then fails with. A message the reader refuses says why:
//   "malformed call: the call holds invalid text (a lone surrogate or bytes
//    that are not UTF-8)"
//   "malformed call: the call is nested too deeply (at most 127 levels)"
//   "malformed call: expected {cmd, args}"   any other fault of the JSON text
// and a message longer than `kMaxBridgeMessage` (the largest arguments any
// command takes, 64 MiB, and room for the envelope) is refused by its
// length alone, before it is read:
//   "call too large: a call passes 64 MiB (larger arguments come in parts
//    and are bounded alike)"
// A repeated key keeps its last value (the reader is `json::parse_lenient`,
// as for the commands' payloads).
//
// A call whose arguments are large comes in parts instead, each its own
// message {cmd, part: {call, index, last}, text}: `call` names the call
// (a text of 1 to 64 characters, unique in the page), `index` counts its
// parts from 0, `last` marks the final one, and `text` is the next piece of
// the JSON text of `args` (the parts are joined by desktop/call_parts.h).
// A part without these, or with `args` too, is refused with
//   "malformed call: a part needs {call, index, last} and its text".
//
// The answer is the JSON text {"ok":<result>} or {"err":<error>}, built
// from the result's or the error's own JSON text (an empty text stands for
// null).
//
// No page ever holds the desktop token: the commands that answer it or put
// another in its place are not callable through the bridge, and the answer
// of the sign-in exchange reaches a page without its "token" field. Nor
// may a page point the workspace at a folder by itself (`set_workspace`):
// it asks the user through the folder dialog (`pick_workspace`). The back
// end and `mvl-invoke` keep these commands as they are.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace mvl {

// A part of a call that comes in parts.
struct BridgePart {
  std::string call;
  std::size_t index = 0;
  bool last = false;
  std::string text;
};

struct BridgeCall {
  std::string cmd;
  json::Value args = json::Value::object();
  std::optional<BridgePart> part;  // set for a part; `args` is then empty
};

inline constexpr std::size_t kMaxBridgeMessage = (std::size_t{64} << 20) + (std::size_t{64} << 10);
inline constexpr std::string_view kCallTooLarge =
    "call too large: a call passes 64 MiB (larger arguments come in parts and are bounded alike)";
inline constexpr std::string_view kCallInvalidText =
    "malformed call: the call holds invalid text (a lone surrogate or bytes that are not UTF-8)";
inline constexpr std::string_view kCallTooDeep =
    "malformed call: the call is nested too deeply (at most 127 levels)";

// The refusal of a message of `length` characters or bytes, before it is read.
Status check_bridge_message_size(std::size_t length);

// Reads a call from the JSON text of the posted message.
Result<BridgeCall> parse_bridge_call(std::string_view message_json);

// Whether a call's name is a shell operation ("<group>|<operation>").
bool is_shell_operation(std::string_view cmd);

// Whether a page may call `cmd`; the error it then fails with is
//   "the command `<cmd>` is not available to pages".
Status page_may_call(std::string_view cmd);

// What a page gets of the successful answer `json_text` of `cmd`: the
// answer itself, or for the sign-in exchange the object without its
// "token" field (null when the answer is no object).
std::string page_answer(std::string_view cmd, std::string json_text);

// The reply envelope: {"ok":<json>} or {"err":<json>}.
std::string reply_envelope(bool ok, std::string_view json_text);

}  // namespace mvl
