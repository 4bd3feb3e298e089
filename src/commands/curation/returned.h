#pragma once
// Knowledge handed back by the team (curation/returned.h). Synchronous;
// every command needs an existing workspace ("no_workspace") and a project
// named by one folder name directly in it ("unknown_project").
//
//   list_returned()                               -> [ReturnedItem] newest first
//   dismiss_returned(project, kind, relPath, at)  -> null; emits "curation-changed"
//   keep_returned_private(project, relPath)       -> the private file's name;
//                      logs "returned_keep" (undo promote_fact {project, file,
//                      asName}); emits "files-changed", "curation-changed"
//   task_from_returned(project, kind, relPath, at, reason) -> null; adds
//                      "Popraw <relPath> — kurator: <reason>" to the first
//                      open column unless the board has the file's link and
//                      "kurator:" already; logs "returned_task"; dismisses
//                      the entry; emits "curation-changed"
//
// Errors: "no_workspace", "unknown_project", "not_fact_file",
// "bad_file_path", "no_tasks_file", the board's errors ("Nie znaleziono
// kolumny '<column>'") and I/O texts.

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "curation/returned.h"

namespace mvl {

void register_returned_commands(CommandTable& table);

// The project's folder: a name without "/" or "\" naming a folder inside the
// workspace, else "unknown_project".
Result<std::filesystem::path> returned_project_dir(const std::filesystem::path& root,
                                                   const std::string& project);

Result<std::vector<ReturnedItem>> list_returned(CommandContext& ctx);
Status dismiss_returned(CommandContext& ctx, KnowledgeListsLock& lists, const std::string& project,
                        const std::string& kind, const std::string& rel_path,
                        const std::string& at);
Result<std::string> keep_returned_private(CommandContext& ctx, const std::string& project,
                                          const std::string& rel_path);
Status task_from_returned(CommandContext& ctx, KnowledgeListsLock& lists,
                          const std::string& project, const std::string& kind,
                          const std::string& rel_path, const std::string& at,
                          const std::string& reason);

}  // namespace mvl
