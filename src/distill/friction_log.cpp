/*
 * Keeps two files per workspace: a log of friction entries, one JSON object per line, and a ledger
 * of how far each session's transcript has been read. A harvest continues at the ledger's offset,
 * classifies the new lines, appends the resulting entries and then stores the new offset. Entries
 * reported by a model go into the same log without touching the ledger. The ledger is cached
 * inside FrictionLogLock and may be used only while its mutex is held. The query functions read
 * the log afresh on each call and skip lines they cannot parse.
 */
#include "distill/friction_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <system_error>

#include "agent/transcripts.h"
#include "app/event_names.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "distill/condense.h"
#include "distill/friction_signals.h"
#include "distill/transcript_lines.h"
#include "documents/inbox.h"
#include "files/edit.h"
#include "files/root.h"
#include "workspace/collections.h"
#include "workspace/guard.h"
#include "workspace/listing.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

std::string io_error(int err) { return os_error_text(err); }

// The friction folder is made beneath the workspace with no link on the way.
Status ensure_friction_dir(const fs::path& root) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
  return held.make_folders(".mervoline/friction", files::Links::none);
}

// A ledger that cannot be examined gives the default stamp, so a missing file can be cached as an
// empty ledger until one appears. The inode number tells a replaced file from the old one even
// when size and time agree.
LedgerStamp ledger_stamp(const fs::path& root) {
  struct stat st {};
  if (::stat(friction_ledger_path(root).c_str(), &st) != 0) return {};
  return LedgerStamp{
      true, static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(st.st_ino)};
}

// The ledger of `root`, from the cache when its file is unchanged (the
// caller holds the lock). The stamp is taken before the read, so a file
// replaced meanwhile is read again next time.
FrictionLedger& cached_ledger(FrictionLogLock& lock, const fs::path& root) {
  const LedgerStamp stamp = ledger_stamp(root);
  if (!(lock.cached_stamp && *lock.cached_stamp == stamp && lock.cached_root == root)) {
    // Dropped before the load, so the cache does not count as valid until its content, root and
    // stamp belong together again.
    lock.cached_stamp.reset();
    lock.cached = load_friction_ledger(root);
    lock.cached_root = root;
    lock.cached_stamp = stamp;
  }
  // The reference points into the lock's own cache: use it only while the mutex is held, and reset
  // the stamp if a change made through it does not reach the file.
  return lock.cached;
}

// The categories accepted from model-reported items; another value is stored as "other".
// Categories of transcript signals are not checked against this list.
constexpr std::string_view kCategories[] = {"ux",      "other",   "access",
                                            "tooling", "context", "permissions"};

}  // namespace

fs::path friction_dir(const fs::path& root) { return root / ".mervoline" / "friction"; }
fs::path friction_log_path(const fs::path& root) { return friction_dir(root) / "log.jsonl"; }
fs::path friction_ledger_path(const fs::path& root) { return friction_dir(root) / "ledger.json"; }

// Accepts 8 to 64 hexadecimal digits and dashes. A UUID of 36 characters passes; text with a
// slash, a dot or a space does not.
bool looks_like_session_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

FrictionEntry new_friction_entry(std::optional<std::uint64_t> now, std::string sid,
                                 std::string surface, std::optional<std::string> project,
                                 std::string source, std::string category,
                                 std::optional<std::string> tool, std::string description,
                                 std::optional<std::string> evidence) {
  FrictionEntry e;
  // An unknown clock is stored as 0, and the date is then derived from that 0. The literal date
  // below serves only when the conversion itself fails.
  e.ts = now.value_or(0);
  e.date = local_date(static_cast<std::int64_t>(e.ts)).value_or("1970-01-01");
  e.sid = std::move(sid);
  e.surface = std::move(surface);
  e.project = std::move(project);
  e.source = std::move(source);
  e.category = std::move(category);
  e.tool = std::move(tool);
  e.description = std::move(description);
  e.evidence = std::move(evidence);
  return e;
}

// A missing, unreadable or malformed ledger is an empty one, not an error; each session then
// counts as unread and its next harvest starts at byte 0.
FrictionLedger load_friction_ledger(const fs::path& root) {
  Result<std::string> text =
      files::read_text(root, friction_ledger_path(root), kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return {};
  Result<FrictionLedger> ledger = json::read_text<FrictionLedger>(*text);
  return ledger.ok() ? std::move(ledger).value() : FrictionLedger{};
}

Status save_friction_ledger(const fs::path& root, const FrictionLedger& ledger) {
  MVL_TRY(ensure_friction_dir(root));
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(ledger));
  return files::write_file(root, friction_ledger_path(root), text, files::WriteOptions::no_links());
}

Status append_friction_log(const fs::path& root, const std::vector<FrictionEntry>& entries) {
  MVL_TRY(ensure_friction_dir(root));
  // The entries are serialized into one buffer first, so an entry that cannot be written as JSON
  // fails the call before the log is touched.
  std::string buffer;
  for (const FrictionEntry& entry : entries) {
    MVL_ASSIGN_OR_RETURN(std::string line, json::write_compact(entry));
    buffer += line;
    buffer += '\n';
  }
  return files::append_file(root, friction_log_path(root), buffer, files::WriteOptions::no_links());
}

// Returns the number of entries appended; 0 also when there is nothing new or no complete line
// yet. The mutex covers threads of this process, the file lock covers other processes, and both
// are held until the new offset is saved.
Result<std::size_t> harvest_session_friction(FrictionLogLock& lock, const fs::path& root,
                                             const std::string& session_id,
                                             const fs::path& transcript, std::string_view surface,
                                             const std::optional<std::string>& project,
                                             std::optional<std::uint64_t> now) {
  std::lock_guard guard(lock.mutex);
  // Another process (mvl-invoke's harvest at a terminal's end) may record
  // the same session: the ledger is read again under the file's lock.
  MVL_ASSIGN_OR_RETURN(auto held, files::lock_state_file(friction_ledger_path(root)));
  lock.cached_stamp.reset();
  FrictionLedger& ledger = cached_ledger(lock, root);
  std::uint64_t previous = 0;
  std::string stored_surface;
  if (auto it = ledger.find(session_id); it != ledger.end()) {
    previous = it->second.offset;
    stored_surface = it->second.surface;
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(transcript, ec);
  if (ec) return Error{io_error(ec.value())};
  // A transcript shorter than the stored offset is no longer the one that was read, so it is read
  // from the start. With offset 5000, a size of 8000 leaves 3000 new bytes; a size of 1200 gives
  // start 0.
  const std::uint64_t start = previous <= size ? previous : 0;
  if (size == start) return std::size_t{0};
  // The new complete lines, read a piece at a time: only the line being
  // read is held, never the transcript.
  ToolErrorClassifier classifier;
  // At most kHarvestMaxBytes are handled per call. The offset advances only by what was consumed,
  // so a longer backlog is continued by later harvests.
  MVL_ASSIGN_OR_RETURN(
      const std::uint64_t consumed,
      read_lines_from(transcript, start, std::min(size - start, kHarvestMaxBytes),
                      [&](std::string_view line) { classifier.line(unicode::lossy_utf8(line)); }));
  // Without a complete line the ledger is left alone, and the same bytes are read again once the
  // line is finished.
  if (consumed == 0) return std::size_t{0};
  // The surface recorded at the session's first harvest wins over the one passed in, so all signal
  // entries of a session carry the same label.
  const std::string harvest_surface =
      stored_surface.empty() ? std::string(surface) : stored_surface;

  std::vector<FrictionEntry> entries;
  for (FrictionSignal& signal : classifier.take_signals()) {
    std::optional<std::string> evidence;
    if (!signal.evidence.empty()) evidence = std::move(signal.evidence);
    entries.push_back(new_friction_entry(now, session_id, harvest_surface, project, "signal",
                                         std::move(signal.category), std::move(signal.tool),
                                         std::move(signal.description), std::move(evidence)));
  }
  // The log is written before the ledger. If the append fails, the old offset stands and the next
  // harvest finds the same lines again; with the order reversed those signals would be lost.
  if (!entries.empty()) MVL_TRY(append_friction_log(root, entries));
  // Changes the cached ledger in place, ahead of the file. It is done even without any entries, so
  // a stretch without signals is not scanned again. Start 5000 with 2900 bytes consumed stores
  // 7900.
  ledger[session_id] = LedgerEntry{start + consumed, now.value_or(0), harvest_surface};
  Status saved = save_friction_ledger(root, ledger);
  if (!saved.ok()) {
    lock.cached_stamp.reset();  // the file no longer matches the cache
    return std::move(saved).take_error();
  }
  // The save changed the file, so the cache takes the new file's stamp; otherwise the next lookup
  // would load the ledger again.
  lock.cached_stamp = ledger_stamp(root);
  return entries.size();
}

// Tells whether a harvest might find something, by comparing sizes only; the transcript is not
// opened. A transcript whose size cannot be read counts as not pending.
bool friction_harvest_pending(FrictionLogLock& lock, const fs::path& root,
                              const std::string& session_id, const fs::path& transcript) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(transcript, ec);
  if (ec) return false;
  std::lock_guard guard(lock.mutex);
  const FrictionLedger& ledger = cached_ledger(lock, root);
  auto it = ledger.find(session_id);
  // Compares for inequality, not for growth, so a transcript that became shorter is pending too.
  // An unfinished last line also keeps the session pending, since the offset stops before it.
  return it == ledger.end() ? size > 0 : it->second.offset != size;
}

// Turns model-reported items into entries with source "llm", without tool or evidence. Items with
// a blank description are dropped, and descriptions are collapsed and clipped to 500 characters.
std::vector<FrictionEntry> llm_friction_entries(std::optional<std::uint64_t> now,
                                                const std::string& session_id,
                                                std::string_view surface,
                                                const std::optional<std::string>& project,
                                                const std::vector<FrictionItem>& items) {
  std::vector<FrictionEntry> entries;
  for (const FrictionItem& item : items) {
    if (trim_whitespace(item.description).empty()) continue;
    const bool known = std::find(std::begin(kCategories), std::end(kCategories), item.category) !=
                       std::end(kCategories);
    entries.push_back(new_friction_entry(now, session_id, std::string(surface), project, "llm",
                                         known ? item.category : "other", std::nullopt,
                                         clip_text(item.description, 500), std::nullopt));
  }
  return entries;
}

Result<std::size_t> append_llm_friction(FrictionLogLock& lock, const fs::path& root,
                                        const std::string& session_id, std::string_view surface,
                                        const std::optional<std::string>& project,
                                        const std::vector<FrictionItem>& items,
                                        std::optional<std::uint64_t> now) {
  std::vector<FrictionEntry> entries =
      llm_friction_entries(now, session_id, surface, project, items);
  if (entries.empty()) return std::size_t{0};
  // Taken only after the entries are built, so the mutex is held just for the append. The ledger
  // is not involved, hence no file lock on it.
  std::lock_guard guard(lock.mutex);
  MVL_TRY(append_friction_log(root, entries));
  return entries.size();
}

// Gives the project's path relative to the workspace, joined by "/". With "_project.md" in
// clients/acme, a session in clients/acme/src belongs to "clients/acme"; when no project file is
// found it belongs to the top folder, "clients".
std::optional<std::string> project_of_cwd(const fs::path& workspace_root, const fs::path& cwd) {
  fs::path root = canonical_or_same(workspace_root);
  fs::path folder = canonical_or_same(cwd);
  // Links are resolved on both sides first. If the resolved folder lies outside the workspace, the
  // paths are compared as given, so a folder reached through a link inside the workspace still
  // counts.
  if (!path_starts_with(folder, root)) {
    root = workspace_root;
    folder = cwd;
  }
  if (!path_starts_with(folder, root)) return std::nullopt;
  const fs::path relative = folder.lexically_relative(root);
  // The workspace folder itself belongs to no project.
  if (relative.empty() || relative == ".") return std::nullopt;
  const std::string fallback = path_text(*relative.begin());
  const fs::path found = find_project_root(folder, root);
  std::error_code ec;
  // The result is checked again: it must hold the project file and lie within the workspace, or
  // the fallback applies.
  if (fs::is_regular_file(found / "_project.md", ec) && path_starts_with(found, root)) {
    const std::vector<std::string> parts = path_component_strings(found.lexically_relative(root));
    std::string joined;
    for (const std::string& part : parts) {
      // A project file in the workspace folder itself gives only ".", which leaves `joined` empty
      // and leads to the fallback.
      if (part == ".") continue;
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    if (!joined.empty()) return joined;
  }
  return fallback;
}

std::vector<std::string> project_of_session(const fs::path& workspace_root,
                                            const std::vector<LinkedRoot>& linked,
                                            const fs::path& cwd) {
  // Linked folders take precedence and may name several projects; the folder's own place in the
  // workspace counts only when no link covers it.
  std::vector<std::string> projects = linked_roots_for_path(workspace_root, linked, cwd);
  if (!projects.empty()) return projects;
  if (std::optional<std::string> project = project_of_cwd(workspace_root, cwd)) return {*project};
  return {};
}

std::vector<FrictionEntry> parse_friction_lines(std::string_view text) {
  std::vector<FrictionEntry> entries;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    // The last line may lack its line break. `from` then passes the end of the text, which ends
    // the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_whitespace(text.substr(from, end - from));
    from = end + 1;
    if (line.empty()) continue;
    Result<FrictionEntry> entry = json::read_text<FrictionEntry>(line);
    if (entry.ok()) entries.push_back(std::move(entry).value());
  }
  return entries;
}

std::string read_friction_log(const fs::path& root) {
  Result<std::string> bytes =
      files::read_bytes(root, friction_log_path(root), std::numeric_limits<std::uint64_t>::max());
  // Damaged bytes are replaced instead of failing the read, so the other lines of the log stay
  // usable. A log that cannot be read gives an empty text.
  return bytes.ok() ? unicode::lossy_utf8(*bytes) : std::string{};
}

std::vector<FrictionEntry> friction_entries(const fs::path& root, std::optional<std::uint64_t> days,
                                            std::optional<std::uint64_t> now) {
  std::optional<std::uint64_t> cutoff;
  if (days) {
    // Both steps stop at the limits instead of wrapping around. 7 days give a span of 604800, and
    // with now = 1000000 the cutoff is 395200; an unknown clock gives cutoff 0, which lets every
    // entry pass.
    const std::uint64_t span = *days > UINT64_MAX / 86400 ? UINT64_MAX : *days * 86400;
    const std::uint64_t t = now.value_or(0);
    cutoff = t > span ? t - span : 0;
  }
  std::vector<FrictionEntry> all = parse_friction_lines(read_friction_log(root));
  std::vector<FrictionEntry> out;
  // Walks from the end of the log, so the newest appended entries come first, and stops at the
  // maximum. Only entries that pass the cutoff use up that number.
  for (auto it = all.rbegin(); it != all.rend() && out.size() < kFrictionEntriesMax; ++it) {
    // Skips instead of stopping: an entry stored with time 0 can stand between newer ones, so an
    // old time says nothing about the lines before it.
    if (cutoff && it->ts < *cutoff) continue;
    out.push_back(std::move(*it));
  }
  return out;
}

FrictionSummary friction_summary(const fs::path& root) {
  // Each line is read as a generic object, so a line whose values have
  // other types than an entry's is still counted; its members count where
  // they are texts.
  const std::string text = read_friction_log(root);
  std::vector<json::Value> entries;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trim_whitespace(std::string_view(text).substr(from, end - from));
    from = end + 1;
    if (line.empty()) continue;
    Result<json::Value> value = json::parse(line);
    // Values that are valid JSON but not objects are left out of the total as well.
    if (value.ok() && value.value().is_object()) entries.push_back(std::move(value).value());
  }
  FrictionSummary out;
  out.total = entries.size();
  std::map<std::string, std::uint64_t> tools;
  const auto text_of = [](const json::Value& entry, const char* key) -> const std::string* {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  for (const json::Value& e : entries) {
    if (const std::string* category = text_of(e, "category")) ++out.by_category[*category];
    if (const std::string* surface = text_of(e, "surface")) ++out.by_surface[*surface];
    if (const std::string* tool = text_of(e, "tool")) ++tools[*tool];
  }
  out.top_tools.assign(tools.begin(), tools.end());
  // The map delivers the tools in name order and the stable sort keeps that order among equal
  // counts: Bash 3, Edit 5, Read 3 becomes Edit, Bash, Read.
  std::stable_sort(out.top_tools.begin(), out.top_tools.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // The last 20 entries, oldest of them first; of 50 entries those from index 30 on. They are
  // moved out of `entries`, so this must follow the counting above.
  const std::size_t first = entries.size() > 20 ? entries.size() - 20 : 0;
  out.recent.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(first)),
                    std::make_move_iterator(entries.end()));
  return out;
}

void friction_analysis_thread(CommandContext& ctx, FrictionLogLock& lock,
                              const std::string& session_id, const fs::path& cwd,
                              const std::string& surface) {
  // A local copy of the settings; `root` below refers into it, so the whole harvest works with one
  // workspace folder even if the settings change meanwhile.
  const AppConfig config = ctx.config.load();
  if (!config.friction_log) return;
  const fs::path& root = config.workspace_root;
  if (!is_folder_path(root)) return;
  // Sessions started outside the workspace are ignored without a log line.
  if (!(same_path(cwd, root) || is_within_root(root, cwd))) return;
  std::optional<fs::path> transcript = find_claude_transcript(session_id);
  if (!transcript) {
    log_line("[friction] {}: {}", session_id, "brak transkryptu — pomijam");
    return;
  }
  const std::optional<std::string> project = project_of_cwd(root, cwd);
  Result<std::size_t> n = harvest_session_friction(lock, root, session_id, *transcript, surface,
                                                   project, ctx.clock.unix_secs());
  if (!n.ok()) {
    log_line("[friction] {}: harvest nieudany: {}", session_id, n.error());
  } else if (*n > 0) {
    log_line("[friction] {}: {} sygnałów tarcia dopisanych do loga ({})", session_id, *n, surface);
    // Sent only when entries were appended; a harvest that merely moves the offset stays silent.
    events::emit(ctx.events, events::kFrictionChanged);
  }
}

void spawn_friction_harvest(CommandContext& ctx, const std::string& session_id, const fs::path& cwd,
                            std::string_view surface) {
  // Checked before a task is queued, so an id of another form never reaches the transcript lookup.
  if (!looks_like_session_id(session_id)) return;
  FrictionLogLock* lock = ctx.states.find<FrictionLogLock>();
  if (lock == nullptr) return;
  // The id, the folder and the surface are copied because the task can outlive the caller's
  // arguments. `ctx` and the lock are only referred to, so both must outlive the pool's tasks.
  ctx.pool.spawn([&ctx, lock, session_id, cwd, surface = std::string(surface)] {
    friction_analysis_thread(ctx, *lock, session_id, cwd, surface);
  });
}

}  // namespace mvl
