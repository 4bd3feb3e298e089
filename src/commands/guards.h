#pragma once
// The guards every command topic applies to the paths it is given, and the
// helper that runs a command's blocking work. Each body reads the
// configuration afresh; the workspace root is its `workspace_root`.
//
//   "no_workspace"        the root must be an existing folder and is not
//   "outside_workspace"   a path must be the root or lie inside it, by
//                         components (`is_within_root`, workspace/guard.h),
//                         and does not; for a command that writes, also when
//                         the nearest existing ancestor of the target, links
//                         resolved, lies outside the resolved root
//
// Used by the topics under commands/ only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/context.h"
#include "app/task_pool.h"
#include "core/result.h"
#include "workspace/guard.h"

namespace mvl {

inline constexpr const char* kNoWorkspace = "no_workspace";

// The configured workspace root, whatever it is.
std::filesystem::path configured_root(CommandContext& ctx);

// The context clock's whole seconds since 1970 (0 before it).
std::int64_t unix_now(CommandContext& ctx);

// The configured workspace root when it is an existing folder, else
// "no_workspace".
Result<std::filesystem::path> require_workspace(CommandContext& ctx);

// Whether `path` is the workspace root itself (by components) or lies
// inside it (`is_within_root`).
bool is_root_or_within(const std::filesystem::path& root, const std::filesystem::path& path);

// `path` when it is the configured root or lies inside it, else
// "outside_workspace".
Result<std::filesystem::path> path_in_workspace(CommandContext& ctx, const std::string& path);

// The configured root and `file` when the file lies inside the root (by
// components), else "Path outside workspace" (the documents' margin and
// their knowledge candidates answer this text, not "outside_workspace").
Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_in_workspace(
    CommandContext& ctx, const std::string& file);

// For a command that writes into `target` (the root or a path inside it):
// the nearest existing ancestor of the target, links resolved, must be the
// resolved root or lie inside it; "outside_workspace" otherwise.
Status check_workspace_write(const std::filesystem::path& root,
                             const std::filesystem::path& target);

// The parent folder when the path's last component is exactly
// "_project.md", else the path itself.
std::filesystem::path project_dir_of(std::string_view path);

// The project folder of a `project` argument (a folder or its
// `_project.md`), guarded; `writes` adds the check of the resolved folder.
Result<std::filesystem::path> guarded_project(CommandContext& ctx, const std::string& project,
                                              bool writes);

// Runs `work` as a blocking task of the pool and waits for it; a task that
// fails answers "<command> task failed: <description>".
template <typename T>
Result<T> blocking(CommandContext& ctx, std::string_view command, std::function<Result<T>()> work) {
  Result<Result<T>> done = run_blocking(ctx.pool, std::move(work));
  if (!done.ok()) return done.error_record().prefixed(std::string(command) + " task failed: ");
  return std::move(done).value();
}

}  // namespace mvl
