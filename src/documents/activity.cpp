/*
 * Appends entries and undo markers to a JSON Lines log and reads it back from the end in blocks.
 * Writes go through append_line; append_activity and close_first_match hold the ActivityLock from
 * their look at the log until their line is written, because an id is built from the log's length
 * and a marker may be added only while the entry is still open. Readers share
 * walk_activity_newest_first, which pairs markers with entries as lines_backwards feeds it lines.
 * The CommandContext overloads take root, clock and lock from the context and call the plain ones.
 */
#include "documents/activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "core/errors.h"
#include "core/fd.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Lower-cases by code point rather than by byte, so column names with letters outside ASCII
// compare without regard to case too.
std::string lower_trimmed(std::string_view text) {
  const std::string_view t = trim_whitespace(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < t.size()) unicode::append_lower(out, unicode::decode_next(t, pos));
  return out;
}

// Feeds the length part of a new entry's id. A missing log, a failed stat or something other than
// a regular file counts as 0, so the first entry's id ends in "-0".
std::uint64_t log_size(const fs::path& root) {
  auto st = files::stat_file(root, root / ".mervoline/activity.jsonl", files::Links::none);
  return st.ok() && st->kind == files::Kind::file ? st->size : 0;
}

constexpr const char* kLogRel = ".mervoline/activity.jsonl";

// The log is appended beneath the workspace with no link on the way: a
// linked `.mervoline` folder or log file is refused, never written through.
template <typename Line>
Status append_line(const fs::path& root, const Line& line) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
  MVL_TRY(held.make_folders(".mervoline", files::Links::none));
  Result<std::string> text = json::write_compact(line);
  if (!text.ok()) return std::move(text).take_error();
  std::string bytes = std::move(text).value();
  // JSON escapes line feeds inside strings and the compact form adds none, so this LF is the
  // record's only one and the backward reader can split on it.
  bytes += '\n';
  return held.append(kLogRel, bytes, files::WriteOptions::no_links());
}

// One line of the log: a marker, an entry, or nothing readable.
struct ParsedLine {
  std::optional<Undone> marker;
  std::optional<Activity> entry;
};

// Leaves both fields unset for an empty line, invalid UTF-8 or JSON of neither shape; the walk
// then passes over it. The marker shape is tried first: an entry lacks the required "undone" key,
// so it falls through to the second attempt.
ParsedLine parse_line(std::string_view line) {
  ParsedLine out;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || !json::is_valid_utf8(line)) return out;
  if (Result<Undone> m = json::read_text<Undone>(line); m.ok()) {
    out.marker = std::move(m).value();
    return out;
  }
  if (Result<Activity> a = json::read_text<Activity>(line); a.ok()) {
    out.entry = std::move(a).value();
    out.entry->undone_at.reset();  // only markers set it
  }
  return out;
}

// Calls `visit` with every line of the file from the last to the first,
// without the LF; stops when `visit` returns false. Reads backwards in
// blocks, so only the lines visited are read.
void lines_backwards(const fs::path& root, const std::function<bool(std::string_view)>& visit) {
  Result<files::Root> held = files::Root::open(root);
  if (!held.ok()) return;
  Result<UniqueFd> file = held->open_file(kLogRel, files::Links::none);
  if (!file.ok()) return;
  // From here this function owns the descriptor and has to close it on each way out.
  const int fd = std::move(file).value().release();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  constexpr std::size_t kBlock = 64 * 1024;
  // The size is taken once. Lines appended while the walk runs lie beyond it and are not seen,
  // which lets readers work without the lock.
  std::uint64_t pos = static_cast<std::uint64_t>(st.st_size);
  std::string tail;  // the bytes after `pos` not yet handed out (a partial line)
  // Marks the block at the end of the file, whose final LF needs dropping. It also stays true when
  // nothing was read, so an empty log gives no visit at all.
  bool first = true;
  bool go_on = true;
  while (go_on && pos > 0) {
    // Blocks are cut from the end: a log of 70000 bytes is read as bytes 4464 to 69999, then 0 to
    // 4463.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, pos));
    pos -= take;
    std::string block(take, '\0');
    std::size_t got = 0;
    // pread may deliver fewer bytes than asked or be interrupted by a signal, so the block is
    // filled in steps. A result of 0 means the file became shorter than the size taken above.
    while (got < take) {
      const ssize_t n = ::pread(fd, block.data() + got, take - got, static_cast<off_t>(pos + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < take) break;
    // The start of the later block was the end of a line that begins in this one; putting it
    // behind the new bytes makes that line whole before it is searched for LFs.
    block += tail;
    tail.clear();
    // A final LF ends the last line rather than starting an empty one.
    std::size_t end = block.size();
    if (first) {
      first = false;
      if (end > 0 && block[end - 1] == '\n') --end;
    }
    while (true) {
      // With `end` at 0, `end - 1` would wrap to the largest value and rfind would search the
      // whole block again, handing out lines twice.
      const std::size_t lf = end == 0 ? std::string::npos : block.rfind('\n', end - 1);
      if (lf == std::string::npos) break;
      // For "a\nb\n" `end` starts at 3, the LF at 1 is found and "b" is visited. Then `end` is 1,
      // no LF lies before it, and "a" becomes the tail.
      if (!visit(std::string_view(block).substr(lf + 1, end - lf - 1))) {
        go_on = false;
        break;
      }
      end = lf;
    }
    if (go_on) tail = block.substr(0, end);
  }
  ::close(fd);
  // The log's first line has no LF before it, so it is still in `tail` once `pos` reaches 0 and is
  // handed out here.
  if (go_on && !first) visit(tail);
}

bool undo_matches_move(const Undo& undo, std::string_view cmd, std::string_view path,
                       std::string_view text, std::string_view from, std::string_view to) {
  if (undo.cmd != cmd || !undo.args.is_object()) return false;
  const auto text_at = [&](const char* key) -> const std::string* {
    auto it = undo.args.find(key);
    if (it == undo.args.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  const std::string* p = text_at("path");
  const std::string* t = text_at("text");
  const std::string* landed = text_at("landedColumn");
  const std::string* back = text_at("backColumn");
  return p && t && landed && back && *p == path && *t == text &&
         lower_trimmed(*landed) == lower_trimmed(from) && lower_trimmed(*back) == lower_trimmed(to);
}

// Both the search and the marker's write happen under the lock, so a second undo of the same entry
// finds `undone_at` set and goes on to an older match or returns false. Without a `now` the
// marker's time is 0.
bool close_first_match(const fs::path& root, std::optional<std::uint64_t> now, ActivityLock& lock,
                       const std::function<bool(const Undo&)>& matches) {
  std::lock_guard guard(lock.mutex);
  std::optional<std::string> id;
  walk_activity_newest_first(root, [&](Activity& entry) {
    // Returning true keeps walking to older entries: closed ones, ones without an undo and ones
    // that do not match are passed over.
    if (entry.undone_at || !entry.undo || !matches(*entry.undo)) return true;
    id = entry.id;
    return false;
  });
  if (!id) return false;
  return append_activity_line(root, Undone{*id, now.value_or(0)}).ok();
}

// Returns a reference, possibly to `fallback`, so the caller's fallback has to outlive the use of
// the result.
ActivityLock& lock_of(CommandContext& ctx, ActivityLock& fallback) {
  ActivityLock* lock = ctx.states.find<ActivityLock>();
  return lock != nullptr ? *lock : fallback;
}

}  // namespace

fs::path activity_log_path(const fs::path& workspace_root) {
  return workspace_root / ".mervoline" / "activity.jsonl";
}

Undo make_undo(std::string cmd, json::Value args) { return Undo{std::move(cmd), std::move(args)}; }

// The JSON library's own == treats 1 and 1.0 as equal, so kinds are compared first and containers
// are walked here, applying the strict rule at every depth.
bool json_exactly_equal(const json::Value& a, const json::Value& b) {
  using T = json::Value::value_t;
  const auto kind = [](const json::Value& v) {
    // Integers of either sign are one kind; floating point another.
    return v.type() == T::number_unsigned ? T::number_integer : v.type();
  };
  if (kind(a) != kind(b)) return false;
  switch (a.type()) {
    case T::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_exactly_equal(*it, *other)) return false;
      }
      return true;
    }
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_exactly_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case T::number_integer:
    case T::number_unsigned: {
      // The library counts unsigned values as integers too, hence the second test. Signs are
      // compared before the values because -1 read as unsigned would equal 18446744073709551615; a
      // signed 5 and an unsigned 5 still come out equal.
      const bool a_neg =
          a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
      const bool b_neg =
          b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
      if (a_neg != b_neg) return false;
      return a_neg ? a.get<std::int64_t>() == b.get<std::int64_t>()
                   : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    default:
      return a == b;
  }
}

// Takes no lock itself: append_activity and close_first_match call it with the mutex held, and a
// std::mutex must not be locked again by the thread that holds it.
Status append_activity_line(const fs::path& workspace_root, const Activity& entry) {
  return append_line(workspace_root, entry);
}

Status append_activity_line(const fs::path& workspace_root, const Undone& marker) {
  return append_line(workspace_root, marker);
}

void append_activity(const fs::path& workspace_root, std::optional<std::uint64_t> now,
                     ActivityLock& lock, ActivityNote note) {
  const std::uint64_t ts = now.value_or(0);
  // Covers measuring and appending. At ts 1700000000 with 240 bytes in the log the id is
  // "1700000000-240"; another entry in the same second finds a longer log and so gets a different
  // id.
  std::lock_guard guard(lock.mutex);
  const std::uint64_t size = log_size(workspace_root);
  Activity entry;
  entry.id = std::to_string(ts) + "-" + std::to_string(size);
  entry.ts = ts;
  entry.actor = "me";
  entry.kind = std::move(note.kind);
  entry.title = std::string(trim_whitespace(note.title));
  entry.project = std::move(note.project);
  entry.target = std::move(note.target);
  entry.detail = std::move(note.detail);
  entry.undo = std::move(note.undo);
  (void)append_activity_line(workspace_root, entry);
}

void append_activity(CommandContext& ctx, ActivityNote note) {
  ActivityLock fallback;
  append_activity(ctx.config.load().workspace_root, ctx.clock.unix_secs(), lock_of(ctx, fallback),
                  std::move(note));
}

// The entry passed to `visit` is a temporary of this walk and may be moved from, as read_activity
// and list_activity do. Markers and unreadable lines are not passed on.
void walk_activity_newest_first(const fs::path& workspace_root,
                                const std::function<bool(Activity&)>& visit) {
  // Markers stand after the entry they name: walking backwards, a marker is
  // held until the newest earlier entry of its id takes it. Of two markers
  // for one entry the later one (met first) counts.
  std::map<std::string, std::uint64_t, std::less<>> pending;
  lines_backwards(workspace_root, [&](std::string_view line) {
    ParsedLine parsed = parse_line(line);
    if (parsed.marker) {
      // try_emplace keeps the value already there. For an entry "100-0" followed by markers with
      // ts 160 and 170, the walk meets 170 first, so `undone_at` becomes 170.
      pending.try_emplace(std::move(parsed.marker->undone), parsed.marker->ts);
      return true;
    }
    if (!parsed.entry) return true;
    if (auto it = pending.find(parsed.entry->id); it != pending.end()) {
      parsed.entry->undone_at = it->second;
      pending.erase(it);
    }
    return visit(*parsed.entry);
  });
}

std::vector<Activity> read_activity(const fs::path& workspace_root) {
  std::vector<Activity> out;
  walk_activity_newest_first(workspace_root, [&](Activity& entry) {
    out.push_back(std::move(entry));
    return true;
  });
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Activity> list_activity(const fs::path& workspace_root,
                                    std::optional<std::uint64_t> limit) {
  // The minimum is taken in 64 bits before narrowing: a limit of 9000 gives 5000, and no limit
  // gives 500.
  const std::size_t n =
      limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit, kActivityListMax))
            : kActivityListDefault;
  std::vector<Activity> out;
  // The visitor adds an entry before it checks the count, so without this return a limit of 0
  // would yield one entry.
  if (n == 0) return out;
  walk_activity_newest_first(workspace_root, [&](Activity& entry) {
    out.push_back(std::move(entry));
    return out.size() < n;
  });
  return out;
}

// Arguments are compared with json_exactly_equal, so a caller passing 1.0 where 1 was recorded
// closes nothing.
bool mark_activity_undone(const fs::path& workspace_root, std::optional<std::uint64_t> now,
                          ActivityLock& lock, std::string_view cmd, const json::Value& args) {
  return close_first_match(workspace_root, now, lock, [&](const Undo& undo) {
    return undo.cmd == cmd && json_exactly_equal(undo.args, args);
  });
}

bool mark_activity_undone(CommandContext& ctx, std::string_view cmd, const json::Value& args) {
  ActivityLock fallback;
  return mark_activity_undone(ctx.config.load().workspace_root, ctx.clock.unix_secs(),
                              lock_of(ctx, fallback), cmd, args);
}

bool mark_task_move_undone(const fs::path& workspace_root, std::optional<std::uint64_t> now,
                           ActivityLock& lock, std::string_view cmd, std::string_view path,
                           std::string_view text, std::string_view from_column,
                           std::string_view to_column) {
  return close_first_match(workspace_root, now, lock, [&](const Undo& undo) {
    return undo_matches_move(undo, cmd, path, text, from_column, to_column);
  });
}

bool mark_task_move_undone(CommandContext& ctx, std::string_view cmd, std::string_view path,
                           std::string_view text, std::string_view from_column,
                           std::string_view to_column) {
  ActivityLock fallback;
  return mark_task_move_undone(ctx.config.load().workspace_root, ctx.clock.unix_secs(),
                               lock_of(ctx, fallback), cmd, path, text, from_column, to_column);
}

}  // namespace mvl
