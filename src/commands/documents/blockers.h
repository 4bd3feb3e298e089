#pragma once
// The known blockers of a project's `_project.md` (documents/blockers.h).
// Synchronous. Both commands write the file through a temporary sibling and
// a rename and emit "files-changed" (null).
//
//   append_project_blocker(project, text) -> BlockerReceipt; logs
//       "blocker_add" with the undo undo_project_blocker {receipt}
//   undo_project_blocker(receipt)         -> null; closes that entry
//
// Errors: "no_workspace", "bad_project_name", "no_project_file: <project>",
// "empty_line", "line_exists", "section_gone", "line_changed", I/O errors.

#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/blockers.h"

namespace mvl {

void register_blockers_commands(CommandTable& table);

Result<BlockerReceipt> append_project_blocker(CommandContext& ctx, const std::string& project,
                                              const std::string& text);
Status undo_project_blocker(CommandContext& ctx, const BlockerReceipt& receipt);

}  // namespace mvl
