/*
 * Answers the page's questions about where the workspace is and what its folders hold, and changes
 * both. Handlers that need a root or a path inside it obtain it from the guards first and pass a
 * guard's error straight back. Those that can do without a workspace read the configured root
 * directly and test it themselves. The two entry listings share the helpers below, so both skip
 * the same hidden names and build records alike.
 */
#include "commands/workspace/folders.h"

#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/errors.h"
#include "workspace/config.h"
#include "workspace/guard.h"
#include "workspace/listing.h"
#include "workspace/paths.h"
#include "workspace/scaffold.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The name stays empty when the path has no final name; the path and kind are filled in either
// way.
DirEntry dir_entry(const fs::directory_entry& entry, std::string_view kind) {
  return DirEntry{final_name(entry.path()).has_value() ? path_text(entry.path().filename()) : "",
                  path_text(entry.path()), std::string(kind)};
}

bool hidden_entry(const fs::directory_entry& entry) {
  return path_text(entry.path().filename()).starts_with('.');
}

}  // namespace

// Null covers a root that is configured but gone from disk, so a caller can't tell that from no
// workspace at all.
std::optional<std::string> get_workspace(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  if (!path_exists(root)) return std::nullopt;
  return path_text(root);
}

// Both checks run before the configuration is touched, and the event goes out only once the update
// has succeeded, so listeners never hear of a root that was refused. Setting the same path again
// still emits.
Status set_workspace(CommandContext& ctx, const std::string& path) {
  if (!is_folder_path(fs::path(path))) return Error{"not_a_folder"};
  MVL_TRY(check_file_root(fs::path(path)));
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    config.workspace_root = fs::path(path);
    return true;
  }));
  ctx.events.emit(events::kWorkspaceChanged, json::Value(path));
  return {};
}

Result<std::string> create_folder(CommandContext& ctx, const std::string& name) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // The length test below counts bytes, not characters: 200 two-byte letters make 400 bytes, over
  // a NAME_MAX of 255.
  std::optional<std::string> cleaned = clean_folder_name(name);
  if (!cleaned) return Error{"empty_folder_name"};
  // A name the file system cannot hold is that, not a way out of the root.
  if (cleaned->size() > NAME_MAX) return os_error(ENAMETOOLONG);
  const fs::path folder = root / *cleaned;
  // Must precede the creation, since create_directories would also make missing parents.
  MVL_TRY(check_workspace_write(root, folder));
  std::error_code ec;
  // An existing folder is no error here, so creating the same name twice returns the same path.
  fs::create_directories(folder, ec);
  if (ec) return io_error(ec);
  return path_text(folder);
}

Result<json::Value> folder_detail(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const fs::path folder, path_in_workspace(ctx, path));
  if (!is_folder_path(folder)) return Error{"not_a_folder"};
  return json::to_value(list_folder_files(folder));
}

Result<std::vector<bool>> paths_exist(CommandContext& ctx, const std::vector<std::string>& paths) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  return path_exists_flags(root, paths);
}

Result<std::vector<DirEntry>> list_workspace_md(CommandContext& ctx) {
  const fs::path root = configured_root(ctx);
  std::vector<DirEntry> out;
  if (!path_exists(root)) return out;
  MVL_ASSIGN_OR_RETURN(const std::vector<fs::directory_entry> entries, list_folder_entries(root));
  for (const fs::directory_entry& entry : entries) {
    if (hidden_entry(entry)) continue;
    // A folder called "notes.md" fails the file test and falls through to the branch that lists it
    // as "dir".
    if (is_file_path(entry.path()) && is_md_name(path_text(entry.path().filename()))) {
      out.push_back(dir_entry(entry, "file"));
    } else if (is_folder_path(entry.path())) {
      out.push_back(dir_entry(entry, "dir"));
    }
  }
  return out;
}

Result<std::vector<WorkspaceFolder>> workspace_folders(CommandContext& ctx) {
  return list_workspace_folders(configured_root(ctx));
}

Result<std::vector<DirEntry>> list_dir(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const fs::path folder, path_in_workspace(ctx, path));
  if (!is_folder_path(folder)) return Error{"not_a_folder"};
  MVL_ASSIGN_OR_RETURN(const std::vector<fs::directory_entry> entries, list_folder_entries(folder));
  std::vector<DirEntry> items;
  for (const fs::directory_entry& entry : entries) {
    if (hidden_entry(entry)) continue;
    // Folders are tested first, so one named "notes.md" is a "dir". The suffix test is
    // case-sensitive: "README.MD" is left out.
    if (is_folder_path(entry.path())) {
      items.push_back(dir_entry(entry, "dir"));
    } else if (path_text(entry.path().filename()).ends_with(".md")) {
      items.push_back(dir_entry(entry, "file"));
    }
  }
  sort_dir_entries(items);
  return items;
}

// The argument descriptors follow the order of each handler's parameters after the context.
void register_folders_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("get_workspace", K::sync, get_workspace);
  table.add("set_workspace", K::sync, set_workspace, arg<Text>("path"));
  table.add("create_folder", K::sync, create_folder, arg<Text>("name"));
  table.add("folder_detail", K::async, folder_detail, arg<Text>("path"));
  table.add("paths_exist", K::sync, paths_exist, arg<std::vector<Text>>("paths"));
  table.add("list_workspace_md", K::sync, list_workspace_md);
  table.add("workspace_folders", K::async, workspace_folders);
  table.add("list_dir", K::sync, list_dir, arg<Text>("path"));
}

}  // namespace mvl
