#pragma once
// Commands of the editor page's version history and assistant chat of one
// file (documents/editor_history.h). `path` is the edited file's absolute
// path: accepted by the two-root guard of documents/file_access.h and
// writable there ("outside_workspace", "state_folder_protected", and the
// file module's path errors). All asynchronous; each takes the history
// folder's (or chat file's) lock across processes.
//
//   editor_history_load(path)              -> [EditorHistoryEntry] newest first
//   editor_history_record(path, text, source, label, writer)
//                                          -> {outcome, id}; "invalid_source"
//                                             unless source is "user.save",
//                                             "ai.apply", "ai.reject" or
//                                             "user.revert"
//   editor_save(path, text, expectedSha256, source, label, writer)
//                                          -> {written, writeError?, outcome?,
//                                             id?, recordError?}: an auto-save
//                                             in one call, the text sent once:
//                                             the text recorded as
//                                             editor_history_record does (also
//                                             when the write is refused), and
//                                             written over the file as
//                                             write_local_file does while the
//                                             file's SHA-256 is expectedSha256
//                                             ("file_changed_on_disk" else).
//                                             Each step's failure is its error
//                                             text; "invalid_source", a text
//                                             above its bound and the path's
//                                             refusal fail the call before
//                                             either
//   editor_history_version(path, id)       -> the version's text;
//                                             "unknown_version"
//   editor_history_restore(path, id, beforeLabel, restoredLabel, writer)
//                                          -> the text written back over the
//                                             file; "unknown_version"
//   editor_chat_read(path)                 -> the chat file's text ("" when none)
//   editor_chat_write(path, content)       -> null
//
// Other failures are the I/O error's text; "project_lock_timeout" when
// another writer holds the lock for 10 s.

#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/editor_history.h"

namespace mvl {

inline constexpr const char* kInvalidSource = "invalid_source";

// The answer of editor_save: whether the file was written (else the
// write's error), and the record's outcome (else its error).
struct EditorSaveOutcome {
  bool written = false;
  std::string write_error;
  std::string outcome;
  std::string id;
  std::string record_error;
};

constexpr auto json_record(EditorSaveOutcome*) {
  using R = EditorSaveOutcome;
  using namespace json::fields;
  return record("EditorSaveOutcome", required("written", &R::written),
                omit_empty("writeError", &R::write_error), omit_empty("outcome", &R::outcome),
                omit_empty("id", &R::id), omit_empty("recordError", &R::record_error));
}

void register_editor_history_commands(CommandTable& table);

Result<std::vector<EditorHistoryEntry>> editor_history_load(CommandContext& ctx,
                                                            const std::string& path);
Result<EditorRecordOutcome> editor_history_record(CommandContext& ctx, const std::string& path,
                                                  const std::string& text,
                                                  const std::string& source,
                                                  const std::string& label,
                                                  const std::string& writer);
Result<EditorSaveOutcome> editor_save(CommandContext& ctx, const std::string& path,
                                      const std::string& text, const std::string& expected_sha256,
                                      const std::string& source, const std::string& label,
                                      const std::string& writer);
Result<std::string> editor_history_version(CommandContext& ctx, const std::string& path,
                                           const std::string& id);
Result<std::string> editor_history_restore(CommandContext& ctx, const std::string& path,
                                           const std::string& id, const std::string& before_label,
                                           const std::string& restored_label,
                                           const std::string& writer);
Result<std::string> editor_chat_read(CommandContext& ctx, const std::string& path);
Status editor_chat_write(CommandContext& ctx, const std::string& path, const std::string& content);

}  // namespace mvl
