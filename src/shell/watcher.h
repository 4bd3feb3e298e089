#pragma once
// The workspace file watcher: the program learns about changes made from
// outside (editors, agents, the file manager, the project sync) by comparing
// snapshots of the workspace every 1.5 seconds.
//
// For every file that is new, changed, or modified within the last few
// seconds it records a version in the file history (document files only,
// not CLAUDE.md and AGENTS.md; under `HistoryLock`, one file at a time);
// for indexable files under a `sources` folder of a project (a folder with
// `_project.md`) it queues `IndexFile` and, for vanished ones, `RemoveFile`
// jobs, then one `RefreshMap` per project touched; and after a cycle that
// found changes it emits "files-changed" (payload null). The very first
// cycle treats every file as new and emits nothing.
//
// A snapshot never follows links to folders and leaves out names that begin
// with ".", names that are not valid UTF-8, and the folders `_archive` and
// `node_modules`. A workspace root that cannot be listed makes the cycle
// fail: nothing is sent or emitted and the previous snapshot stays, so a
// root that is briefly unreadable never reads as "every file vanished". A
// sub-folder that cannot be listed keeps the entries it had in the previous
// snapshot for the same reason.
//
// Callers: setup starts `watch_workspace_files` as a task of the pool; the
// benchmark and the tests call the scan and the snapshot directly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "core/result.h"
#include "documents/history_lock.h"
#include "index/ingest_queue.h"
#include "shell/snapshot.h"

namespace mvl {

// Adds every file under `folder` to `map`, keyed relative to `root` (the
// full path when `folder` does not lie under `root`); a path already present
// gets the new stamp. Returns false when `folder` itself cannot be listed.
// Sub-folders that cannot be listed are appended to `unlisted` as their
// relative path followed by "/".
bool snapshot_workspace_files(const std::filesystem::path& root,
                              const std::filesystem::path& folder, WorkspaceSnapshot& map,
                              std::vector<std::string>* unlisted = nullptr);

// `RecordFileVersion` and the hook `FileVersionRecorder` through which the
// file history records versions are declared with `HistoryLock`
// (documents/history_lock.h); without the hook (or the lock) the watcher
// records none.

struct ScanOutcome {
  WorkspaceSnapshot snapshot;
  bool changed = false;
};

// One cycle's blocking work: the new snapshot compared with `previous`.
// `now` is the current Unix time (none when the clock reads before 1970).
// The new snapshot is built in the buffers of `spare` (its entries are
// dropped): the watcher passes the snapshot it no longer needs, the one
// before `previous`, so a cycle does not fault in fresh memory. Fails when
// the root cannot be listed.
Result<ScanOutcome> scan_workspace_changes(const std::filesystem::path& root,
                                           const WorkspaceSnapshot& previous,
                                           std::optional<std::uint64_t> now,
                                           const IngestSender& sender, HistoryLock& history,
                                           const RecordFileVersion& record_file_version,
                                           WorkspaceSnapshot spare = {});

// The endless watcher: sleeps 1.5 s on the context's clock, loads the
// configuration, scans when `workspace_root` is a folder, emits
// "files-changed". Returns when the context's stop signal is raised.
void watch_workspace_files(CommandContext& ctx, IngestSender sender);

inline constexpr Clock::Duration kWatchPeriod{1500};

}  // namespace mvl
