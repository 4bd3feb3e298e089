#pragma once
// The inbox of captured notes and their filing (documents/inbox.h).
// Synchronous; the workspace root comes from `require_workspace`
// ("no_workspace") except for discard_inbox_item, which takes the configured
// root as it is.
//
//   capture_note(text, url?)   -> the new note's path; "empty_note",
//                                 "_inbox poza workspace", "outside_workspace"
//   list_inbox (async)         -> [InboxItem], newest first
//   inbox_counts (async)       -> InboxCounts {notes, journal, digest_work,
//                                 facts_open, pm_reports, decisions, work}
//                                 (curation/inbox_counts.h); every missing
//                                 source counts 0
//   discard_inbox_item(path)   -> null; moves the note into .trash and emits
//                                 "files-changed"; "note_not_in_inbox",
//                                 "note_gone"
//   note_to_task(path, project) -> NoteReceipt; the note becomes a task of
//                                 the project's first open column and moves
//                                 into .trash; logs "note_task" with the undo
//                                 undo_note {receipt}; emits "files-changed"
//   note_to_knowledge(path, project) -> NoteReceipt; the note becomes a
//                                 knowledge note of the project, shared with
//                                 the team (`knowledge/`, listed as shared by
//                                 me); the note moves into .trash; logs
//                                 "note_knowledge"; emits "files-changed"
//   undo_note(receipt)         -> null; takes a filing back, closes its entry,
//                                 emits "files-changed"
//
// Errors of filing and undo (and those of share_fact_file,
// curation/fact_files.h): "note_not_in_inbox", "note_gone",
// "note_not_file", "empty_note", "bad_project_name", "unknown_project",
// "no_tasks_file", "no_open_column", "task_exists", "task_add_failed",
// "bad_trash_path", "note_not_in_trash", "note_name_taken",
// "bad_knowledge_file", "file_changed: knowledge/<file>", "nothing_to_undo",
// "task_changed", "unknown_action: <kind>", and I/O errors.

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "curation/fact_files.h"
#include "curation/inbox_counts.h"
#include "documents/inbox.h"

namespace mvl {

void register_inbox_commands(CommandTable& table);

Result<std::string> capture_note(CommandContext& ctx, const std::string& text,
                                 const std::optional<std::string>& url);
Result<std::vector<InboxItem>> list_inbox(CommandContext& ctx);
Result<InboxCounts> inbox_counts(CommandContext& ctx);
Status discard_inbox_item(CommandContext& ctx, const std::string& path);
Result<NoteReceipt> note_to_task(CommandContext& ctx, const std::string& path,
                                 const std::string& project);
Result<NoteReceipt> note_to_knowledge(CommandContext& ctx, KnowledgeListsLock& lists,
                                      const std::string& path, const std::string& project);
Status undo_note(CommandContext& ctx, KnowledgeListsLock& lists, const NoteReceipt& receipt);

}  // namespace mvl
