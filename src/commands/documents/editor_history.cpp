/*
 * Serves the version history and the assistant chat of one edited file. Every command first goes
 * through `hold_editor_file`, which checks the path and derives where its history and chat are
 * stored, then hands both to the matching storage function. `editor_save` is the exception in
 * shape: it validates once, then writes the file and records the version on two threads, and
 * reports each result separately. Versions carry a source from a fixed list and a time taken from
 * the context's clock.
 */
#include "commands/documents/editor_history.h"

#include <algorithm>
#include <array>
#include <thread>

#include "core/limits.h"
#include "documents/file_access.h"

namespace mvl {

namespace {

// Keeps the held path together with the locations derived from it. Callers store it in a local, so
// whatever `held` owns lasts until the storage call has returned.
struct HeldEditorFile {
  HeldLocalPath held;
  EditorPaths paths;
};

// Reading commands pass through here too, so they obey the same writable-path rules as those that
// change something. The locations are computed before `held` is moved into the result, because
// they are built from its root and relative path.
Result<HeldEditorFile> hold_editor_file(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(HeldLocalPath held, hold_local_path(ctx.config.load(), path, true));
  MVL_ASSIGN_OR_RETURN(EditorPaths paths, editor_paths(held.root, held.rel));
  return HeldEditorFile{std::move(held), std::move(paths)};
}

// The comparison is exact and case-sensitive: "ai.apply" passes, "AI.apply" does not. A new kind
// of version has to be added to this list before it can be recorded or saved.
bool known_source(std::string_view source) {
  static constexpr std::array<std::string_view, 4> kSources{"user.save", "ai.apply", "ai.reject",
                                                            "user.revert"};
  return std::find(kSources.begin(), kSources.end(), source) != kSources.end();
}

// Falls back to 0 when the clock gives no time.
std::uint64_t now_ms(CommandContext& ctx) { return ctx.clock.unix_millis().value_or(0); }

}  // namespace

Result<std::vector<EditorHistoryEntry>> editor_history_load(CommandContext& ctx,
                                                            const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const HeldEditorFile file, hold_editor_file(ctx, path));
  return load_editor_history(file.held.root, file.paths);
}

Result<EditorRecordOutcome> editor_history_record(CommandContext& ctx, const std::string& path,
                                                  const std::string& text,
                                                  const std::string& source,
                                                  const std::string& label,
                                                  const std::string& writer) {
  // The source is tested before the path is resolved, so an unknown one is refused without any
  // file access.
  if (!known_source(source)) return Error{kInvalidSource};
  MVL_ASSIGN_OR_RETURN(const HeldEditorFile file, hold_editor_file(ctx, path));
  return record_editor_version(file.held.root, file.paths,
                               EditorRecord{text, source, label, writer, now_ms(ctx)});
}

Result<EditorSaveOutcome> editor_save(CommandContext& ctx, const std::string& path,
                                      const std::string& text, const std::string& expected_sha256,
                                      const std::string& source, const std::string& label,
                                      const std::string& writer) {
  if (!known_source(source)) return Error{kInvalidSource};
  // Source, size and path are all checked before the thread starts. Otherwise one half could go
  // through while the other is refused for a fault in the request itself.
  if (std::string refused = check_text_size(text, kMaxEditorVersionBytes); !refused.empty())
    return Error{refused};
  // Only the verdict matters here: the held path is released at the end of this statement, and
  // both steps below resolve the path again for themselves.
  MVL_TRY(hold_editor_file(ctx, path));
  // The write and the record touch different files under different locks:
  // they run side by side, each waiting on its own disk flush.
  Result<EditorRecordOutcome> recorded = Error{""};
  // The lambda captures by reference, so the arguments and `recorded` must outlive the thread, and
  // `recorded` must not be read until the join.
  std::thread recording(
      [&] { recorded = editor_history_record(ctx, path, text, source, label, writer); });
  // Runs on the calling thread and replaces the file only while its digest still matches what the
  // caller expects.
  const Status written = write_local_file_if_digest(ctx.config.load(), path, text, expected_sha256);
  // The join comes before anything is returned; destroying a joinable std::thread would end the
  // program.
  recording.join();
  EditorSaveOutcome saved;
  // A failed step does not fail the call. If the file changed on disk but the record succeeded,
  // the answer has written = false and a write error next to the outcome and id of the recorded
  // version, so the text is still in the history.
  saved.written = written.ok();
  if (!written.ok()) saved.write_error = written.error();
  if (recorded.ok()) {
    saved.outcome = recorded.value().outcome;
    saved.id = recorded.value().id;
  } else {
    saved.record_error = recorded.error();
  }
  return saved;
}

Result<std::string> editor_history_version(CommandContext& ctx, const std::string& path,
                                           const std::string& id) {
  MVL_ASSIGN_OR_RETURN(const HeldEditorFile file, hold_editor_file(ctx, path));
  return read_editor_version(file.held.root, file.paths, id);
}

Result<std::string> editor_history_restore(CommandContext& ctx, const std::string& path,
                                           const std::string& id, const std::string& before_label,
                                           const std::string& restored_label,
                                           const std::string& writer) {
  MVL_ASSIGN_OR_RETURN(const HeldEditorFile file, hold_editor_file(ctx, path));
  // One request carries both labels and a single time, so the state before the restore and the
  // restored one share the same clock reading.
  return restore_editor_version(
      file.held.root, file.paths,
      EditorRestore{id, before_label, restored_label, writer, now_ms(ctx)});
}

Result<std::string> editor_chat_read(CommandContext& ctx, const std::string& path) {
  MVL_ASSIGN_OR_RETURN(const HeldEditorFile file, hold_editor_file(ctx, path));
  return read_editor_chat(file.held.root, file.paths);
}

Status editor_chat_write(CommandContext& ctx, const std::string& path, const std::string& content) {
  MVL_ASSIGN_OR_RETURN(const HeldEditorFile file, hold_editor_file(ctx, path));
  return write_editor_chat(file.held.root, file.paths, content);
}

void register_editor_history_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("editor_history_load", K::async, editor_history_load, arg<Text>("path"));
  table.add("editor_history_record", K::async, editor_history_record, arg<Text>("path"),
            arg<Text>("text"), arg<Text>("source"), arg<Text>("label"), arg<Text>("writer"));
  // The six arguments are all strings, so the compiler would not notice two swapped names; their
  // order has to follow the handler's parameters.
  table.add("editor_save", K::async, editor_save, arg<Text>("path"), arg<Text>("text"),
            arg<Text>("expectedSha256"), arg<Text>("source"), arg<Text>("label"),
            arg<Text>("writer"));
  table.add("editor_history_version", K::async, editor_history_version, arg<Text>("path"),
            arg<Text>("id"));
  table.add("editor_history_restore", K::async, editor_history_restore, arg<Text>("path"),
            arg<Text>("id"), arg<Text>("beforeLabel"), arg<Text>("restoredLabel"),
            arg<Text>("writer"));
  table.add("editor_chat_read", K::async, editor_chat_read, arg<Text>("path"));
  table.add("editor_chat_write", K::async, editor_chat_write, arg<Text>("path"),
            arg<Text>("content"));
}

}  // namespace mvl
