#pragma once
// The command dispatcher: the one table of the commands that the front end
// calls by name, and `invoke_handler`, which decodes a call's arguments and
// runs the command's body.
//
// A call carries the command name (compared byte for byte), a payload (a
// JSON object of named arguments, read with `json::parse_lenient`, so a
// repeated key keeps its last value; or a raw byte body, which no command
// uses), the label of the calling window and a responder that takes exactly
// one `Answer`: success with the compact JSON text of the result, or failure
// with a JSON string holding the error text.
//
// Synchronous commands decode and run on the caller's thread and answer
// before `invoke_handler` returns. Asynchronous commands move the whole call
// into a task of the pool and return at once; the task decodes, runs the
// body and answers. Either way the arguments are decoded one at a time in
// the command's order and the first failure answers
//   invalid args `<key>` for command `<name>`: <detail>
// without running the body (details in app/command_args.h). A name that
// is not in the table is not answered: `invoke_handler` returns false and the
// shell answers "Command <name> not found".
//
// Adding a command is one line in the registration function of its module
// (commands/topics.h), naming the body and its argument decoders:
//
//   table.add("rebuild_index", CommandKind::sync, rebuild_index,
//             state<ManagedIngestSender>("state"), arg<std::string>("project"));
//
// The body is called as body(ctx, decoded values...) and returns a value, a
// `Result<T>`, a `Status` or nothing (answered as null); values are written
// by their JSON codecs (core/json_record.h); a value that cannot be written
// answers "JSON error: <message>".

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_args.h"
#include "app/context.h"
#include "core/json.h"

namespace mvl {

enum class CommandKind { sync, async };

struct Invocation {
  std::string command;
  json::Value payload = json::Value::object();
  bool raw_body = false;
  std::string window;
  std::function<void(Answer)> respond;
};

using CommandHandler = std::function<Answer(CommandContext&, const CallArgs&)>;

class CommandTable {
 public:
  struct Entry {
    std::string name;
    CommandKind kind;
    CommandHandler handler;
    std::vector<ArgInfo> args;  // the payload's arguments, in decoding order
  };

  // Adds a command; a name that is already in the table is a programming
  // error (the second entry is refused and logged).
  void add_handler(std::string_view name, CommandKind kind, CommandHandler handler,
                   std::vector<ArgInfo> args = {});

  // Adds a command from its body and its argument decoders (see above).
  template <typename Body, typename... Decoders>
  void add(std::string_view name, CommandKind kind, Body body, Decoders... decoders) {
    std::vector<ArgInfo> args;
    (
        [&] {
          if (std::optional<ArgInfo> info = describe_decoder(decoders)) {
            args.push_back(std::move(*info));
          }
        }(),
        ...);
    add_handler(
        name, kind,
        [body = std::move(body), decoders...](CommandContext& ctx, const CallArgs& call) {
          return decode_and_run(ctx, call, body, std::tuple<>{}, decoders...);
        },
        std::move(args));
  }

  // The entry of exactly this name, or null. Allocates nothing.
  const Entry* find(std::string_view name) const;

  std::size_t size() const { return entries_.size(); }
  std::vector<std::string_view> names() const;

 private:
  static constexpr std::size_t kMaxNameLength = 64;
  std::vector<Entry> entries_;
  std::array<std::vector<std::uint32_t>, kMaxNameLength + 1> by_length_{};
};

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

// Dispatches one call (see above). Returns whether the name is a command.
bool invoke_handler(const CommandTable& table, CommandContext& ctx, Invocation call);

// Runs one call to its answer and returns it, waiting up to `limit` for an
// asynchronous body: an unknown name answers "Command <name> not found", a
// time-out "command <name> did not answer within <n> s". For tools and
// tests; the desktop shell uses `invoke_handler`.
Answer call_command(const CommandTable& table, CommandContext& ctx, std::string_view name,
                    json::Value payload,
                    std::chrono::milliseconds limit = std::chrono::minutes(10));

}  // namespace mvl
