/*
 * Lists, reads and restores stored versions of a workspace file. Each command takes the configured
 * root, refuses a path outside it, and passes the work to the history functions. Listing and
 * restoring hold the shared HistoryLock while they work; reading one version does not take it.
 */
#include "commands/documents/history.h"

#include "app/event_names.h"
#include "commands/guards.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Returns the path unchanged once it is found to lie within the root.
Result<fs::path> guarded_file(const fs::path& root, const std::string& path) {
  if (!is_within_root(root, fs::path(path)))
    return Error{"outside_workspace", ErrorCode::outside_workspace};
  return fs::path(path);
}

}  // namespace

Result<std::vector<HistoryEntry>> file_history(CommandContext& ctx, HistoryLock& lock,
                                               const std::string& path) {
  const fs::path root = configured_root(ctx);
  MVL_ASSIGN_OR_RETURN(fs::path file, guarded_file(root, path));
  std::lock_guard guard(lock.mutex);
  return list_history(root, file);
}

Result<std::string> read_version(CommandContext& ctx, const std::string& path,
                                 const std::string& id) {
  const fs::path root = configured_root(ctx);
  MVL_ASSIGN_OR_RETURN(fs::path file, guarded_file(root, path));
  return read_history_version(root, file, id);
}

Status restore_version(CommandContext& ctx, HistoryLock& lock, const std::string& path,
                       const std::string& id) {
  const fs::path root = configured_root(ctx);
  MVL_ASSIGN_OR_RETURN(fs::path file, guarded_file(root, path));
  MVL_TRY(check_version_id(id));
  // The id and the target are checked before the lock is taken, so a refused request does not wait
  // for it.
  MVL_TRY(check_write_target(root, file));
  {
    std::lock_guard guard(lock.mutex);
    MVL_TRY(restore_history_version(root, file, id, ctx.clock.unix_secs()));
  }
  // Emitted after the lock's block has closed, so a listener that asks for the history does not
  // meet a mutex still held here.
  events::emit(ctx.events, events::kFileRestored, events::FileRestored{path});
  return ok_status();
}

void register_history_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("file_history", K::sync, file_history, state<HistoryLock>("lock"), arg<Text>("path"));
  table.add("read_version", K::sync, read_version, arg<Text>("path"), arg<Text>("id"));
  table.add("restore_version", K::sync, restore_version, state<HistoryLock>("lock"),
            arg<Text>("path"), arg<Text>("id"));
}

}  // namespace mvl
