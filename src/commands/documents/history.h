#pragma once
// The version history of workspace files (documents/history.h).
// Synchronous; `path` is the file's absolute path and must lie inside the
// workspace ("outside_workspace").
//
//   file_history(path)          -> [HistoryEntry] newest first
//   read_version(path, id)      -> text of the version; "Invalid version id"
//                                  (also for an id the history does not
//                                  list), "binary_version", I/O errors
//   restore_version(path, id)   -> null; writes the version back over the
//                                  file, emits "file-restored" {path}

#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/history.h"
#include "documents/history_lock.h"

namespace mvl {

void register_history_commands(CommandTable& table);

Result<std::vector<HistoryEntry>> file_history(CommandContext& ctx, HistoryLock& lock,
                                               const std::string& path);
Result<std::string> read_version(CommandContext& ctx, const std::string& path,
                                 const std::string& id);
Status restore_version(CommandContext& ctx, HistoryLock& lock, const std::string& path,
                       const std::string& id);

}  // namespace mvl
