/*
 * Turns the differences between two directory walks into history versions, index jobs and one
 * change event. A cycle walks the root into a recycled snapshot, compares its entries with the
 * previous one, then looks for keys that disappeared and sends the map refreshes last. The loop
 * swaps its snapshots after a successful cycle only, so a failed scan is repeated against the same
 * baseline. Keys are slash-separated paths relative to the root, and folder prefixes end in "/".
 */
#include "shell/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/event_names.h"
#include "core/json.h"
#include "core/log.h"
#include "index/project_walk.h"
#include "workspace/documents.h"
#include "workspace/guard.h"
#include "workspace/listing.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Owns a DIR* (and with it its descriptor).
struct DirHandle {
  DIR* dir = nullptr;
  explicit DirHandle(DIR* d) : dir(d) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() {
    if (dir != nullptr) closedir(dir);
  }
};

// Times before 1970 become 0; cast to unsigned, -1 would read as a time far in the future.
std::uint64_t whole_secs(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// Walks the open folder `dir`, whose entries are keyed `prefix` + name.
void walk_folder(DIR* dir, std::string& prefix, WorkspaceSnapshot::Appender& files,
                 std::vector<std::string>* unlisted) {
  const int fd = dirfd(dir);
  while (const struct dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.starts_with('.')) continue;  // also "." and ".."
    if (!json::is_valid_utf8(name)) continue;

    // Some file systems report DT_UNKNOWN here; such entries go through the stat below, which
    // settles whether they are folders or files.
    bool is_dir = entry->d_type == DT_DIR;
    bool is_file = false;
    struct stat st {};
    if (!is_dir) {
      // A link counts as what it leads to; a link to a folder is not entered.
      const int flags = entry->d_type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
      // Skips a link that leads nowhere and an entry deleted since readdir returned it.
      if (fstatat(fd, entry->d_name, &st, flags) != 0) continue;
      if (entry->d_type == DT_LNK) {
        is_file = S_ISREG(st.st_mode);
      } else {
        is_dir = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
    }

    if (is_dir) {
      if (name == "_archive" || name == "node_modules") continue;
      // All levels share one prefix buffer, and each cuts it back to its own mark: from "a/" (2
      // bytes), entering "b" makes "a/b/", and the resize to 2 restores "a/".
      const std::size_t mark = prefix.size();
      prefix.append(name);
      prefix.push_back('/');
      // O_NOFOLLOW makes the open fail if a link has replaced the folder since it was read; the
      // folder then counts as unlisted.
      const int child = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* sub = child >= 0 ? fdopendir(child) : nullptr;
      if (sub == nullptr) {
        // A failed fdopendir leaves the descriptor with the caller, so it is closed here; after
        // success closedir does it.
        if (child >= 0) close(child);
        if (unlisted != nullptr) unlisted->push_back(prefix);
      } else {
        DirHandle owned(sub);
        walk_folder(sub, prefix, files, unlisted);
      }
      prefix.resize(mark);
      continue;
    }
    if (!is_file) continue;

    const std::size_t mark = prefix.size();
    prefix.append(name);
    // Entries that get here were not folders by d_type, so `st` was filled by the fstatat above.
    files.add(prefix, FileStamp{static_cast<std::uint64_t>(st.st_size), whole_secs(st)});
    prefix.resize(mark);
  }
}

// Compares whole components: "p/sources/a.pdf" yields "p", then "sources" and matches, while
// "p/my_sources/a.pdf" does not. The last component ends at key.size(), which puts `start` past
// the end and stops the loop.
bool has_sources_component(std::string_view key) {
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('/', start), key.size());
    if (key.substr(start, end - start) == "sources") return true;
    start = end + 1;
  }
  return false;
}

std::string_view file_name_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// The project folder of a file under `sources`, when it is indexable and
// lies in a project; none otherwise.
std::optional<fs::path> index_project_of(const fs::path& root, std::string_view key) {
  if (!has_sources_component(key) || !is_indexable_file(fs::path(key))) return std::nullopt;
  const fs::path project = find_project_root(root / fs::path(key), root);
  if (!path_exists(project / "_project.md")) return std::nullopt;
  return project;
}

// Keeps each project once, so many changed files in one project lead to a single RefreshMap.
void touch(std::vector<fs::path>& touched, const fs::path& project) {
  for (const fs::path& p : touched) {
    if (same_path(p, project)) return;
  }
  touched.push_back(project);
}

void send_file_job(const IngestSender& sender, IngestKind kind, const fs::path& root,
                   const fs::path& project, std::string_view key, std::vector<fs::path>& touched) {
  std::string rel = relative_slash_path(root / fs::path(key), project);
  (void)sender.send(IngestJob{kind, root, project, std::move(rel)});
  touch(touched, project);
}

}  // namespace

bool snapshot_workspace_files(const fs::path& root, const fs::path& folder, WorkspaceSnapshot& map,
                              std::vector<std::string>* unlisted) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  DirHandle owned(dir);
  std::string prefix;
  // The root gets an empty prefix, so its file is keyed "a.md"; for the folder "p" inside it the
  // prefix is "p/".
  if (!same_path(folder, root)) {
    prefix = relative_slash_path(folder, root);
    if (prefix.empty()) prefix = path_text(folder);
    if (!prefix.ends_with('/')) prefix.push_back('/');
  }
  WorkspaceSnapshot::Appender files(map);
  walk_folder(dir, prefix, files, unlisted);
  return true;
}

Result<ScanOutcome> scan_workspace_changes(const fs::path& root, const WorkspaceSnapshot& previous,
                                           std::optional<std::uint64_t> now,
                                           const IngestSender& sender, HistoryLock& history,
                                           const RecordFileVersion& record_file_version,
                                           WorkspaceSnapshot spare) {
  ScanOutcome out{std::move(spare)};
  // The spare may come moved-from after a failed cycle; clearing it gives a known empty state.
  out.snapshot.clear();
  std::vector<std::string> unlisted;
  out.snapshot.reserve(previous.size() + 16, previous.path_bytes() + 1024);
  if (!snapshot_workspace_files(root, root, out.snapshot, &unlisted)) {
    return Error{"workspace root cannot be listed: " + path_text(root)};
  }

  std::vector<fs::path> touched;
  for (const auto& [key, stamp] : out.snapshot) {
    const std::optional<FileStamp> before = previous.find(key);
    const bool same = before == stamp;
    if (same && now) {
      // Stamps hold whole seconds, so a second edit of equal size within the same second looks
      // unchanged. Recent files therefore go on to the history: modified at 100, a file is still
      // taken at 103 (age 3) and skipped at 104. A time in the future counts as age 0, and without
      // a clock no file is skipped.
      const std::uint64_t age = *now > stamp.modified ? *now - stamp.modified : 0;
      if (age >= 4) continue;  // unchanged
    }

    const std::string_view name = file_name_of(key);
    if (record_file_version && is_document_file(name) && name != "CLAUDE.md" &&
        name != "AGENTS.md") {
      std::lock_guard lock(history.mutex);
      record_file_version(root, root / fs::path(key));
    }
    if (same) continue;  // seen again only for its history

    // Set before the index test, so a change to a file that is not indexed is reported too.
    out.changed = true;
    if (auto project = index_project_of(root, key)) {
      send_file_job(sender, IngestKind::IndexFile, root, *project, key, touched);
    }
  }

  // Entries of folders that could not be listed this time stay as they were.
  for (const std::string& folder : unlisted) {
    // Must run before the search for vanished keys, or each indexable file of an unreadable folder
    // would be sent as RemoveFile. The closing "/" keeps "a/b/" from matching "a/bc/x.md".
    for (const auto& [key, stamp] : previous) {
      if (key.starts_with(folder)) out.snapshot.insert(key, stamp);
    }
  }

  for (const auto& [key, stamp] : previous) {
    if (out.snapshot.contains(key)) continue;
    if (auto project = index_project_of(root, key)) {
      send_file_job(sender, IngestKind::RemoveFile, root, *project, key, touched);
    }
  }
  for (const fs::path& project : touched) {
    (void)sender.send(IngestJob{IngestKind::RefreshMap, root, project, {}});
  }
  // Vanished files set no flag above. If one vanished and the sizes still agree, another file must
  // be new, and that one has already set `changed`.
  if (out.snapshot.size() != previous.size()) out.changed = true;
  return out;
}

void watch_workspace_files(CommandContext& ctx, IngestSender sender) {
  const FileVersionRecorder* recorder = ctx.states.find<FileVersionRecorder>();
  HistoryLock* history = ctx.states.find<HistoryLock>();
  HistoryLock no_history;
  // Looked up once, before the loop. Without both parts the function is empty, the scan skips the
  // history and the lock of `no_history` is not taken.
  const RecordFileVersion record_file_version =
      recorder != nullptr && history != nullptr ? recorder->record : RecordFileVersion{};
  WorkspaceSnapshot previous;
  WorkspaceSnapshot spare;  // the snapshot before `previous`, for its buffers
  bool first_cycle = true;
  while (ctx.clock.sleep_for(kWatchPeriod, ctx.stop)) {
    const fs::path root = ctx.config.load().workspace_root;
    if (!is_folder_path(root)) continue;
    Result<ScanOutcome> outcome = Error{""};
    try {
      outcome = scan_workspace_changes(root, previous, ctx.clock.unix_secs(), sender,
                                       history != nullptr ? *history : no_history,
                                       record_file_version, std::move(spare));
    } catch (const std::exception& e) {
      // `previous` was only read by the scan, so the next cycle finds the same differences again.
      log_line("[watcher] scan failed: {}", e.what());
      continue;
    }
    if (!outcome.ok()) continue;
    if (outcome->changed && !first_cycle) events::emit(ctx.events, events::kFilesChanged);
    // The new snapshot becomes the baseline and the old baseline the next spare; two sets of
    // buffers take turns.
    spare = std::exchange(previous, std::move(outcome->snapshot));
    first_cycle = false;
  }
}

}  // namespace mvl
