/*
 * Checks paths from the front end against the configured root before commands use them.
 * Containment is first judged on the path as written; guards for writing also judge where the
 * target resolves, because a link inside the root can lead out of it. The functions that take a
 * context load the root themselves, while the others work on the root they are given.
 */
#include "commands/guards.h"

#include <system_error>

#include "files/program_folders.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

std::int64_t unix_now(CommandContext& ctx) {
  return static_cast<std::int64_t>(ctx.clock.unix_secs().value_or(0));
}

fs::path configured_root(CommandContext& ctx) { return ctx.config.load().workspace_root; }

Result<fs::path> require_workspace(CommandContext& ctx) {
  fs::path root = configured_root(ctx);
  if (!is_folder_path(root)) return Error{kNoWorkspace};
  return root;
}

bool is_root_or_within(const fs::path& root, const fs::path& path) {
  return same_path(root, path) || is_within_root(root, path);
}

Result<fs::path> path_in_workspace(CommandContext& ctx, const std::string& path) {
  fs::path p{path};
  MVL_TRY(files::check_not_program_folder(p));
  if (!is_root_or_within(configured_root(ctx), p)) return Error{kOutsideWorkspace};
  return p;
}

Status check_workspace_write(const fs::path& root, const fs::path& target) {
  MVL_TRY(files::check_not_program_folder(target));
  // The root itself is judged directly by where it resolves; every other target goes through
  // check_write_target.
  if (same_path(root, target)) {
    return resolves_within_root(root, target) ? Status{} : Status{Error{kOutsideWorkspace}};
  }
  return check_write_target(root, target);
}

fs::path project_dir_of(std::string_view path) {
  fs::path p{std::string(path)};
  // "/w/Alpha/_project.md" gives "/w/Alpha", while "/w/Alpha" stays as it is.
  if (final_name(p) == "_project.md") {
    if (auto parent = parent_of(p)) return *parent;
  }
  return p;
}

Result<fs::path> guarded_project(CommandContext& ctx, const std::string& project, bool writes) {
  const fs::path root = configured_root(ctx);
  // The path is reduced to its folder first, so all the checks below judge the folder that is
  // returned.
  fs::path dir = project_dir_of(project);
  MVL_TRY(files::check_not_program_folder(dir));
  if (!is_root_or_within(root, dir)) return Error{kOutsideWorkspace};
  if (writes) MVL_TRY(check_workspace_write(root, dir));
  // A folder that is a link is never a project: its index is never built.
  std::error_code ec;
  // symlink_status looks at the link itself; status would follow it and report the target. A
  // folder that does not exist is no link and passes this test.
  if (writes && fs::is_symlink(fs::symlink_status(dir, ec))) return Error{kOutsideWorkspace};
  return dir;
}

Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_in_workspace(
    CommandContext& ctx, const std::string& file) {
  std::filesystem::path root = configured_root(ctx);
  std::filesystem::path path(file);
  MVL_TRY(files::check_not_program_folder(path));
  if (!is_within_root(root, path)) return Error{"Path outside workspace"};
  // The root returned is the one the file was checked against, so a caller can use the pair
  // without loading the configuration again.
  return std::make_pair(std::move(root), std::move(path));
}

}  // namespace mvl
