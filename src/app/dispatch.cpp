/*
 * Looks up a command by name, runs its handler and hands exactly one answer to the call's
 * responder, on the caller's thread or in a pool task depending on the entry's kind. Handlers run
 * through `run_entry`, which turns exceptions into failure answers. `call_command` builds on
 * `invoke_handler` by supplying a responder that fulfils a promise and then waiting on its future.
 * Pool tasks hold a plain pointer to the table entry, so registration must be finished before
 * calls begin.
 */
#include "app/dispatch.h"

#include <cstring>
#include <future>
#include <memory>

#include "core/log.h"
#include "files/path_rules.h"

namespace mvl {

std::string Answer::error_text() const {
  Result<json::Value> value = json::parse(json);
  // A failure's JSON string is unquoted, so `"no file"` in quotes becomes plain text; anything
  // else is returned as the raw JSON.
  if (value.ok() && value->is_string()) return value->get<std::string>();
  return json;
}

std::string arg_error_text(std::string_view key, std::string_view command,
                           std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string state_not_managed_text(std::string_view name, std::string_view command) {
  return fmt::format("state not managed for `{}` of command `{}`", name, command);
}

const json::Value* payload_member(const json::Value& payload, std::string_view key) {
  return json::member(payload, key);
}

bool is_path_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"path",     "paths",   "project", "file",
                                               "filePath", "relPath", "cwd",     "collectionPath",
                                               "name",     "asName"};
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

// Descends into nested arrays but not into objects; objects, numbers, booleans and null give
// false.
bool holds_control_byte(const json::Value& value) {
  if (value.is_string()) return files::has_control_byte(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const json::Value& item : value) {
      if (holds_control_byte(item)) return true;
    }
  }
  return false;
}

void CommandTable::add_handler(std::string_view name, CommandKind kind, CommandHandler handler,
                               std::vector<ArgInfo> args) {
  // The length test comes before `find`, which answers null for an overlong name just as for a
  // free one.
  if (name.empty() || name.size() > kMaxNameLength || find(name) != nullptr) {
    log_line("[dispatch] command `{}` refused: empty, too long or already in the table", name);
    return;
  }
  // Taken before the push, the current size is the index the new entry will get.
  by_length_[name.size()].push_back(static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back({std::string(name), kind, std::move(handler), std::move(args)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (name.size() > kMaxNameLength) return nullptr;
  for (std::uint32_t index : by_length_[name.size()]) {
    const Entry& entry = entries_[index];
    // The bucket holds only names of this length, so comparing `name.size()` bytes stays within
    // both strings.
    if (std::memcmp(entry.name.data(), name.data(), name.size()) == 0) return &entry;
  }
  return nullptr;
}

// The views point into the table's own strings, so adding a command later may invalidate them.
std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

namespace {

Answer run_entry(const CommandTable::Entry& entry, CommandContext& ctx, const Invocation& call) {
  const CallArgs args{entry.name, call.payload, call.raw_body, call.window};
  try {
    return entry.handler(ctx, args);
  } catch (...) {
    return Answer::failure(task_failure_text(std::current_exception()));
  }
}

void respond(Invocation& call, Answer answer) {
  if (call.respond) call.respond(std::move(answer));
}

}  // namespace

bool invoke_handler(const CommandTable& table, CommandContext& ctx, Invocation call) {
  const CommandTable::Entry* entry = table.find(call.command);
  if (entry == nullptr) return false;
  if (entry->kind == CommandKind::sync) {
    Answer answer = run_entry(*entry, ctx, call);
    respond(call, std::move(answer));
    return true;
  }
  // Shared so that the call is still here to be answered when the pool refuses the task.
  auto owned = std::make_shared<Invocation>(std::move(call));
  const bool started = ctx.pool.spawn([entry, &ctx, owned] {
    Answer answer = run_entry(*entry, ctx, *owned);
    respond(*owned, std::move(answer));
  });
  if (!started) respond(*owned, Answer::failure("no thread could be started"));
  return true;
}

Answer call_command(const CommandTable& table, CommandContext& ctx, std::string_view name,
                    json::Value payload, std::chrono::milliseconds limit) {
  // `std::function` needs a copyable callable and a promise is not one; sharing it also lets an
  // answer that comes after the time-out land harmlessly.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  Invocation call;
  call.command = std::string(name);
  call.payload = std::move(payload);
  call.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  if (!invoke_handler(table, ctx, std::move(call))) {
    return Answer::failure(command_not_found_text(name));
  }
  // A time-out does not stop the body, which goes on using `ctx`; a synchronous command has
  // already answered here, however long it took.
  if (answer.wait_for(limit) != std::future_status::ready) {
    return Answer::failure(
        fmt::format("command {} did not answer within {} s", name,
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  return answer.get();
}

}  // namespace mvl
