#pragma once
// The workspace's activity log: `.mervoline/activity.jsonl`, append-only
// JSON Lines, one compact object per line. A change appends an `Activity`;
// taking a change back appends an `Undone` marker naming the entry's id. The
// log is never rewritten.
//
// Every write (`append_activity`, `mark_activity_undone`,
// `mark_task_move_undone`) runs under the registered `ActivityLock`, from
// the moment it looks at the log until its line is written, so two appends
// never share an id and two undos of one entry never both write a marker.
// Readers take no lock.
//
// Reading is per line: a line that is not valid UTF-8, not JSON, or neither
// shape is skipped on its own and the rest of the log stays readable. The
// log is read from its end, so listing the newest entries of a long log
// costs only those entries.
//
// Failing to log never fails a command: `append_activity` swallows every
// error. Any thread may call these functions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// Serialises the writers of the activity log. Added by the documents
// subsystem.
struct ActivityLock {
  std::mutex mutex;
};

// The front-end call that reverts an entry.
struct Undo {
  std::string cmd;
  json::Value args;
};

constexpr auto json_record(Undo*) {
  using namespace json::fields;
  return record("Undo", required("cmd", &Undo::cmd), required("args", &Undo::args));
}

struct Activity {
  std::string id;  // "<ts>-<byte length of the log before the entry>"
  std::uint64_t ts = 0;
  std::string actor;
  std::string kind;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> target;
  std::optional<std::string> detail;
  std::optional<Undo> undo;
  std::optional<std::uint64_t> undone_at;  // filled in when the log is read
};

constexpr auto json_record(Activity*) {
  using R = Activity;
  using namespace json::fields;
  return record("Activity", required("id", &R::id), required("ts", &R::ts),
                required("actor", &R::actor), required("kind", &R::kind),
                required("title", &R::title), omitted("project", &R::project),
                omitted("target", &R::target), omitted("detail", &R::detail),
                omitted("undo", &R::undo), omitted("undone_at", &R::undone_at));
}

// The marker line of a reverted entry.
struct Undone {
  std::string undone;  // the entry's id
  std::uint64_t ts = 0;
};

constexpr auto json_record(Undone*) {
  using namespace json::fields;
  return record("Undone", required("undone", &Undone::undone), required("ts", &Undone::ts));
}

// What a caller logs; the id, time and actor are added by `append_activity`.
struct ActivityNote {
  std::string kind;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> target;
  std::optional<std::string> detail;
  std::optional<Undo> undo;
};

inline constexpr std::size_t kActivityListDefault = 500;
inline constexpr std::size_t kActivityListMax = 5000;

// `<root>/.mervoline/activity.jsonl`.
std::filesystem::path activity_log_path(const std::filesystem::path& workspace_root);

Undo make_undo(std::string cmd, json::Value args);

// JSON equality of recorded undo arguments: same types, 1 and 1.0 differ,
// objects equal by their members whatever their order.
bool json_exactly_equal(const json::Value& a, const json::Value& b);

// Appends one line (an entry or a marker): creates `.mervoline` with its
// parents, then writes the compact JSON and LF. Errors: the I/O error's text.
Status append_activity_line(const std::filesystem::path& workspace_root, const Activity& entry);
Status append_activity_line(const std::filesystem::path& workspace_root, const Undone& marker);

// Appends an entry with ts = `now` (0 before 1970) and the id from the log's
// current length; the title is trimmed. Never fails.
void append_activity(const std::filesystem::path& workspace_root, std::optional<std::uint64_t> now,
                     ActivityLock& lock, ActivityNote note);
// The same through the application: the configured root, its clock and lock.
void append_activity(CommandContext& ctx, ActivityNote note);

// Walks the entries from the newest to the oldest with `undone_at` applied;
// `visit` returns false to stop. A missing or unreadable log has none.
void walk_activity_newest_first(const std::filesystem::path& workspace_root,
                                const std::function<bool(Activity&)>& visit);

// All entries, oldest first.
std::vector<Activity> read_activity(const std::filesystem::path& workspace_root);

// The newest entries first: at most min(limit, 5000), or 500 without limit.
std::vector<Activity> list_activity(const std::filesystem::path& workspace_root,
                                    std::optional<std::uint64_t> limit);

// Closes the newest open entry whose undo is exactly (cmd, args): writes its
// marker and returns true; false when none matches or the write failed.
bool mark_activity_undone(const std::filesystem::path& workspace_root,
                          std::optional<std::uint64_t> now, ActivityLock& lock,
                          std::string_view cmd, const json::Value& args);
bool mark_activity_undone(CommandContext& ctx, std::string_view cmd, const json::Value& args);

// The same for a task move that reverts an earlier move: the recorded undo's
// "path" and "text" equal these, its "landedColumn" equals `from_column` and
// its "backColumn" `to_column` (both trimmed and lower-cased).
bool mark_task_move_undone(const std::filesystem::path& workspace_root,
                           std::optional<std::uint64_t> now, ActivityLock& lock,
                           std::string_view cmd, std::string_view path, std::string_view text,
                           std::string_view from_column, std::string_view to_column);
bool mark_task_move_undone(CommandContext& ctx, std::string_view cmd, std::string_view path,
                           std::string_view text, std::string_view from_column,
                           std::string_view to_column);

}  // namespace mvl
