/*
 * Loads and saves the digest's state as JSON files under one memory folder. Reads go through
 * `read_or_empty` and writes through `write_compact_file`. Ledger updates and pool additions do
 * their read, change and write inside one call under a file lock. For the nothing, failure and
 * last-digest maps the caller loads the map, changes it and saves it back; a save replaces the
 * file, so it has to be given the full map.
 */
#include "curation/state_files.h"

#include <algorithm>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "files/edit.h"
#include "files/root.h"
#include "files/state_file.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFailureChars = 160;

template <typename T>
T read_or_empty(const fs::path& path) {
  Result<std::string> text =
      files::read_text(state_owner(path), path, kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return T{};
  Result<T> value = json::read_text<T>(text.value());
  return value.ok() ? std::move(value).value() : T{};
}

template <typename T>
Status write_compact_file(const fs::path& path, const T& value) {
  // The text is made before the file is touched, so a value that can't be serialised leaves the
  // old file in place.
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_compact(value));
  return write_tmp_rename(path, text);
}

std::string ledger_key(std::string_view project, std::string_view sid) {
  std::string key(project);
  // The NUL keeps the two parts apart: without it project "ab" with sid "c" and project "a" with
  // sid "bc" would both give "abc".
  key += '\0';
  key += sid;
  return key;
}

}  // namespace

fs::path digest_memory_dir(const fs::path& workspace) {
  return workspace / ".mervoline" / "memory";
}
fs::path digest_ledger_path(const fs::path& workspace) {
  return digest_memory_dir(workspace) / "digest-ledger.json";
}
fs::path pending_digest_dir(const fs::path& workspace) {
  return digest_memory_dir(workspace) / "pending-digest";
}
fs::path digest_nothing_path(const fs::path& workspace) {
  return digest_memory_dir(workspace) / "digest-nothing.json";
}
fs::path digest_failures_path(const fs::path& workspace) {
  return digest_memory_dir(workspace) / "digest-failures.json";
}
fs::path digest_last_path(const fs::path& workspace) {
  return digest_memory_dir(workspace) / "digest-last.json";
}
fs::path digest_pool_file(const fs::path& workspace, std::string_view project) {
  return digest_memory_dir(workspace) / "digest-pool" / (std::string(project) + ".json");
}

std::uint64_t digest_ledger_offset(const fs::path& workspace, std::string_view project,
                                   std::string_view sid) {
  const DigestTimes ledger = read_or_empty<DigestTimes>(digest_ledger_path(workspace));
  // The project's own entry goes before the shared one. With "s" at 100 and "p\0s" at 250, project
  // p gets 250, while a project without its own entry gets 100.
  if (auto it = ledger.find(ledger_key(project, sid)); it != ledger.end()) return it->second;
  if (auto it = ledger.find(std::string(sid)); it != ledger.end()) return it->second;
  return 0;
}

Status set_digest_ledger_offset(DigestLedgerLock& lock, const fs::path& workspace,
                                std::string_view project, std::string_view sid,
                                std::uint64_t offset) {
  // The mutex orders threads that share this lock object and the file lock below orders processes;
  // both are held until the write is done.
  std::lock_guard guard(lock.mutex);
  const fs::path path = digest_ledger_path(workspace);
  // Another process (a digest run through mvl-invoke) may record too.
  MVL_ASSIGN_OR_RETURN(auto held, files::lock_state_file(path));
  // Read only once both locks are held; an earlier read could miss another writer's entry, and the
  // write below would then erase it.
  DigestTimes ledger = read_or_empty<DigestTimes>(path);
  ledger[ledger_key(project, sid)] = offset;
  return write_compact_file(path, ledger);
}

DigestTimes load_digest_nothing(const fs::path& workspace) {
  return read_or_empty<DigestTimes>(digest_nothing_path(workspace));
}

bool mark_digest_nothing(DigestTimes& nothing, std::string_view project, bool produced,
                         std::uint64_t now) {
  // False for a project that had no entry, so the caller can skip the save.
  if (produced) return nothing.erase(std::string(project)) > 0;
  nothing[std::string(project)] = now;
  return true;
}

Status save_digest_nothing(const fs::path& workspace, const DigestTimes& nothing) {
  return write_compact_file(digest_nothing_path(workspace), nothing);
}

DigestFailures load_digest_failures(const fs::path& workspace) {
  return read_or_empty<DigestFailures>(digest_failures_path(workspace));
}

void record_digest_failure(DigestFailures& failures, std::string_view key, std::string_view error,
                           std::uint64_t at) {
  const std::string name(key);
  std::uint32_t count = 1;
  if (auto it = failures.find(name); it != failures.end()) count = it->second.count + 1;
  std::string text = "unknown_error";
  std::size_t start = 0;
  // Clamping `end` to the size lets the last line go without a newline; `end + 1` then passes the
  // size and stops the loop. "\r\n disk full\nmore" skips the blank first line and gives "disk
  // full"; an empty error runs once and keeps "unknown_error".
  while (start <= error.size()) {
    const std::size_t end = std::min(error.find('\n', start), error.size());
    std::string_view line = error.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = trim_whitespace(line);
    if (!trimmed.empty()) {
      text = std::string(trimmed);
      break;
    }
    start = end + 1;
  }
  // Taking one character more shows whether anything lies past the limit: 160 characters stay
  // whole, 161 become 160 and the ellipsis.
  if (take_chars(text, kFailureChars + 1).size() > take_chars(text, kFailureChars).size()) {
    text = take_chars(text, kFailureChars) + "\u2026";
  }
  failures[name] = DigestFailure{at, count, std::move(text)};
}

Status save_digest_failures(const fs::path& workspace, const DigestFailures& failures) {
  return write_compact_file(digest_failures_path(workspace), failures);
}

DigestTimes load_digest_last(const fs::path& workspace) {
  return read_or_empty<DigestTimes>(digest_last_path(workspace));
}

Status save_digest_last(const fs::path& workspace, const DigestTimes& last) {
  return write_compact_file(digest_last_path(workspace), last);
}

std::uint64_t last_digest_secs(const fs::path& workspace) {
  std::uint64_t latest = 0;
  for (const auto& [project, secs] : load_digest_last(workspace)) latest = std::max(latest, secs);
  return latest;
}

std::vector<PoolEntry> load_digest_pool(const fs::path& workspace, std::string_view project) {
  return read_or_empty<std::vector<PoolEntry>>(digest_pool_file(workspace, project));
}

Status add_to_digest_pool(const fs::path& workspace, std::string_view project, std::string_view sid,
                          const fs::path& transcript) {
  // Taken before the load and held through the save, so two sessions added at once both stay in
  // the pool. `save_digest_pool` takes no lock itself.
  MVL_ASSIGN_OR_RETURN(auto held, files::lock_state_file(digest_pool_file(workspace, project)));
  std::vector<PoolEntry> pool = load_digest_pool(workspace, project);
  const bool pooled = std::any_of(pool.begin(), pool.end(),
                                  [&](const PoolEntry& entry) { return entry.sid == sid; });
  // A session already pooled keeps its first transcript path.
  if (!pooled) pool.push_back(PoolEntry{std::string(sid), transcript});
  return save_digest_pool(workspace, project, pool);
}

Status save_digest_pool(const fs::path& workspace, std::string_view project,
                        const std::vector<PoolEntry>& pool) {
  return write_compact_file(digest_pool_file(workspace, project), pool);
}

Status clear_digest_pool(const fs::path& workspace, std::string_view project) {
  Status removed = files::remove_file(workspace, digest_pool_file(workspace, project));
  // Clearing a pool twice succeeds; other failures go back to the caller.
  if (!removed.ok() && files::is_not_found(removed.error())) return ok_status();
  return removed;
}

}  // namespace mvl
