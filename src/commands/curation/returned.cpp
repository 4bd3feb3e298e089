/*
 * Handles shared knowledge that came back to its author: listing it, dismissing an entry, making
 * the file private again, or turning the entry into a board task. The commands that change
 * something first resolve the workspace and the project folder through returned_project_dir, and
 * emit their events after the change has succeeded. Making a file private and adding a task are
 * also written to the activity log.
 */
#include "commands/curation/returned.h"

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/file_read.h"
#include "curation/projects.h"
#include "documents/activity.h"
#include "documents/comments.h"
#include "documents/task_board.h"
#include "files/root.h"
#include "portal/identity.h"
#include "workspace/document_head.h"
#include "workspace/guard.h"
#include "workspace/paths.h"
#include "workspace/tasks.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Strips repeated endings, so "a.md.md" becomes "a"; text without the ending is returned as it is.
std::string without_md(std::string text) {
  while (text.ends_with(".md")) text.resize(text.size() - 3);
  return text;
}

}  // namespace

// Resolves a project name to an existing folder inside the workspace. Every refusal gives the same
// "unknown_project", so the caller cannot tell a bad name from a missing folder.
Result<fs::path> returned_project_dir(const fs::path& root, const std::string& project) {
  Result<fs::path> dir = project_folder(root, project);
  if (!dir.ok() || project == "..") return Error{"unknown_project"};
  std::error_code ec;
  // The containment test comes first, so the disk is not asked about a folder outside the root.
  // The error_code overload turns a failed lookup into "not a directory".
  if (!is_within_root(root, dir.value()) || !fs::is_directory(dir.value(), ec)) {
    return Error{"unknown_project"};
  }
  return dir;
}

Result<std::vector<ReturnedItem>> list_returned(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  // The aliases tell the collector which names count as the current user.
  return collect_returned_items(root, my_aliases());
}

Status dismiss_returned(CommandContext& ctx, KnowledgeListsLock& lists, const std::string& project,
                        const std::string& kind, const std::string& rel_path,
                        const std::string& at) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const fs::path dir, returned_project_dir(root, project));
  // A failure returns here, so the page is not told to reload a list that did not change.
  MVL_TRY(dismiss_returned_entry(lists, dir, kind, rel_path, at));
  events::emit(ctx.events, events::kCurationChanged);
  return ok_status();
}

Result<std::string> keep_returned_private(CommandContext& ctx, const std::string& project,
                                          const std::string& rel_path) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const fs::path dir, returned_project_dir(root, project));
  // The private folder is checked as a write target before the file is moved out of the shared
  // ones, so a refusal leaves the file where it was.
  MVL_TRY(check_write_target(root, private_fact_dir(dir)));
  MVL_ASSIGN_OR_RETURN(const fs::path target, unshare_knowledge_file(dir, rel_path));
  // The name is read from the returned target, not from rel_path, so the answer and the undo refer
  // to the file as it is now stored.
  const std::string file = path_text(target.filename());
  const std::size_t slash = rel_path.rfind('/');
  // Keeps the last path segment without its ending: "x/y/note.md" gives "note", and a path without
  // a slash is used whole.
  const std::string title =
      without_md(slash == std::string::npos ? rel_path : rel_path.substr(slash + 1));
  // The undo shares the file again under its old name; the name carries
  // its ".md" so that the undo finds the file.
  append_activity(ctx,
                  ActivityNote{"returned_keep", title, project, path_text(target), std::nullopt,
                               make_undo("promote_fact", json::Value{{"project", project},
                                                                     {"file", file},
                                                                     {"asName", title + ".md"}})});
  events::emit(ctx.events, events::kFilesChanged);
  events::emit(ctx.events, events::kCurationChanged);
  return file;
}

// Adds a task for the returned entry, then dismisses the entry. The order matters: if the board
// cannot be written, the entry stays listed and the call can be repeated.
Status task_from_returned(CommandContext& ctx, KnowledgeListsLock& lists,
                          const std::string& project, const std::string& kind,
                          const std::string& rel_path, const std::string& at,
                          const std::string& reason) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const fs::path dir, returned_project_dir(root, project));
  Result<std::string> board = files::read_text(dir, dir / "TASKS.md");
  if (!board.ok()) return Error{"no_tasks_file"};
  // Used when the board has no open column; otherwise the first column not counted as done
  // replaces it.
  std::string column = "To do";
  for (const TaskColumn& c : parse_tasks(board.value())) {
    if (!is_done_column(c.title)) {
      column = c.title;
      break;
    }
  }
  const std::string link = without_md(rel_path);
  // Lets a call repeated after a failed dismissal skip the board and go on to dismissing. The link
  // is compared without its ending: "k/a.md" is searched as "[[k/a]]", and the text "kurator:"
  // must be on the board as well.
  const bool added_already = board.value().find("[[" + link + "]]") != std::string::npos &&
                             board.value().find("kurator:") != std::string::npos;
  if (!added_already) {
    // Filled by position, with reason before at, the reverse of this function's parameters. Both
    // are strings, so a swap would compile.
    const ReturnedEntry entry{kind, rel_path, reason, at, std::nullopt, std::nullopt, std::nullopt};
    const std::string text = returned_task_text(entry);
    MVL_TRY(add_task_to_board(root, dir, column, text, link, false));
    // Reached only once the board is written. The column takes the fifth place, and the empty last
    // one means that this entry offers no undo, unlike "returned_keep".
    append_activity(ctx, ActivityNote{"returned_task", text, project, path_text(dir / "TASKS.md"),
                                      column, std::nullopt});
  }
  // Also runs when the task was already there, so the entry leaves the list either way.
  MVL_TRY(dismiss_returned_entry(lists, dir, kind, rel_path, at));
  events::emit(ctx.events, events::kCurationChanged);
  return ok_status();
}

void register_returned_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("list_returned", K::sync, list_returned);
  table.add("dismiss_returned", K::sync, dismiss_returned, state<KnowledgeListsLock>("lists"),
            arg<Text>("project"), arg<Text>("kind"), arg<Text>("relPath"), arg<Text>("at"));
  table.add("keep_returned_private", K::sync, keep_returned_private, arg<Text>("project"),
            arg<Text>("relPath"));
  // Here "at" precedes "reason", matching the handler's parameters and not the order inside
  // ReturnedEntry.
  table.add("task_from_returned", K::sync, task_from_returned, state<KnowledgeListsLock>("lists"),
            arg<Text>("project"), arg<Text>("kind"), arg<Text>("relPath"), arg<Text>("at"),
            arg<Text>("reason"));
}

}  // namespace mvl
