#pragma once
// Commands that change the front matter of a project's `_project.md` or of
// one Markdown file (documents/front_matter_edit.h). Each answers null on
// success. Errors in the order they are tested; an I/O error is the
// operating system's text. Validation comes before any file access.
//
//   set_project_status(path, status)     "invalid project status" (planning,
//                                        active, on-hold, done, archived);
//                                        "outside_workspace" (the root itself
//                                        is accepted); read/write errors
//   set_project_sharing(path, value)     "invalid sharing value" (private,
//                                        team); "outside_workspace"; read
//                                        errors; the configuration writer's
//                                        error; write errors. "team" also
//                                        writes the selected team's `team_id`
//   set_project_curation(project, enabled)
//                                        "outside_workspace" (also for the
//                                        root itself); read/write errors;
//                                        emits "files-changed"
//   set_file_status(path, status)        as apply_file_status; records a
//                                        "file_status" activity whose undo
//                                        sets the previous status (none when
//                                        the previous one was no file status),
//                                        or closes the entry it undoes
//
// No activity is recorded but by set_file_status; no other event is emitted.

#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"

namespace mvl {

void register_front_matter_commands(CommandTable& table);

Status set_project_status(CommandContext& ctx, const std::string& path, const std::string& status);
Status set_project_sharing(CommandContext& ctx, const std::string& path, const std::string& value);
Status set_project_curation(CommandContext& ctx, const std::string& project, bool enabled);
Status set_file_status(CommandContext& ctx, const std::string& path, const std::string& status);

}  // namespace mvl
