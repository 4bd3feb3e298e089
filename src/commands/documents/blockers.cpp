/*
 * Adds one list line to a project's `_project.md` and can take that same line out again. Both
 * directions resolve and check the path, read the whole text, compute the new text and write it
 * back before they touch the activity log or emit the event. The receipt ties them together:
 * append returns it and logs it as the undo's argument, and undo needs it to find what to remove.
 */
#include "commands/documents/blockers.h"

#include <system_error>

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "documents/activity.h"
#include "files/root.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The name must be a single folder name: "a/b" and ".." are both refused. A leading slash would
// otherwise make the path operator drop the root.
Result<fs::path> project_md_path(const fs::path& root, const std::string& project) {
  if (project.empty() || project.find('/') != std::string::npos ||
      project.find('\\') != std::string::npos || project.starts_with('.')) {
    return Error{"bad_project_name"};
  }
  const fs::path path = root / project / "_project.md";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Error{"no_project_file: " + project};
  MVL_TRY(check_write_target(root, path));
  return path;
}

// Wraps the receipt under the argument name registered for the undo. Append logs this value and
// undo looks the entry up with it, so both have to build it here to agree.
json::Value undo_args(const BlockerReceipt& receipt) {
  Result<json::Value> value = json::to_value(receipt);
  json::Value args = json::Value::object();
  args["receipt"] = value.ok() ? std::move(value).value() : json::Value();
  return args;
}

}  // namespace

Result<BlockerReceipt> append_project_blocker(CommandContext& ctx, const std::string& project,
                                              const std::string& text) {
  MVL_ASSIGN_OR_RETURN(fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(fs::path path, project_md_path(root, project));
  MVL_ASSIGN_OR_RETURN(std::string cleaned, clean_blocker_text(text));
  const std::string line = "- " + cleaned;
  MVL_ASSIGN_OR_RETURN(std::string current, files::read_text(root, path));
  MVL_ASSIGN_OR_RETURN(BlockerAppend changed, append_blocker_line(current, line));
  MVL_TRY(files::write_file(root, path, changed.text));

  // Both flags come from append_blocker_line and reach remove_blocker_line through the receipt.
  BlockerReceipt receipt{project, line, changed.created, changed.newline_added};
  append_activity(ctx, ActivityNote{"blocker_add", cleaned, project, path_text(path), std::nullopt,
                                    make_undo("undo_project_blocker", undo_args(receipt))});
  events::emit(ctx.events, events::kFilesChanged);
  return receipt;
}

Status undo_project_blocker(CommandContext& ctx, const BlockerReceipt& receipt) {
  MVL_ASSIGN_OR_RETURN(fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(fs::path path, project_md_path(root, receipt.project));
  MVL_ASSIGN_OR_RETURN(std::string current, files::read_text(root, path));
  MVL_ASSIGN_OR_RETURN(std::string restored, remove_blocker_line(current, receipt));
  // Once this write succeeds the undo stands: the result of marking the log entry is discarded.
  MVL_TRY(files::write_file(root, path, restored));
  (void)mark_activity_undone(ctx, "undo_project_blocker", undo_args(receipt));
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

void register_blockers_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("append_project_blocker", K::sync, append_project_blocker, arg<Text>("project"),
            arg<Text>("text"));
  table.add("undo_project_blocker", K::sync, undo_project_blocker, arg<BlockerReceipt>("receipt"));
}

}  // namespace mvl
