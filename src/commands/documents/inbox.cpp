#include "commands/documents/inbox.h"

#include <chrono>

#include "app/event_names.h"
#include "commands/guards.h"
#include "documents/activity.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUndoNote = "undo_note";

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t now_secs(CommandContext& ctx) { return ctx.clock.unix_secs().value_or(0); }

json::Value undo_args(const NoteReceipt& receipt) {
  Result<json::Value> value = json::to_value(receipt);
  json::Value args = json::Value::object();
  args["receipt"] = value.ok() ? std::move(value).value() : json::Value();
  return args;
}

void log_note_activity(CommandContext& ctx, const NoteReceipt& receipt, std::string kind,
                       std::string target, std::optional<std::string> detail) {
  append_activity(ctx, ActivityNote{std::move(kind), filed_note_title(fs::path(receipt.trashed)),
                                    receipt.project, std::move(target), std::move(detail),
                                    make_undo(kUndoNote, undo_args(receipt))});
}

}  // namespace

Result<std::string> capture_note(CommandContext& ctx, const std::string& text,
                                 const std::optional<std::string>& url) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const fs::path note, capture_inbox_note(root, text, url, now_ms()));
  return path_text(note);
}

Result<std::vector<InboxItem>> list_inbox(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  return list_inbox_notes(root);
}

Status discard_inbox_item(CommandContext& ctx, const std::string& path) {
  MVL_TRY(trash_inbox_note(configured_root(ctx), path, now_secs(ctx)));
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

Result<NoteReceipt> note_to_task(CommandContext& ctx, const std::string& path,
                                 const std::string& project) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(NoteReceipt receipt,
                       file_note_as_task(root, path, project, now_secs(ctx)));
  log_note_activity(ctx, receipt, "note_task", path_text(root / project / "TASKS.md"),
                    receipt.column);
  events::emit(ctx.events, events::kFilesChanged);
  return receipt;
}

Status undo_note(CommandContext& ctx, const NoteReceipt& receipt) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_TRY(undo_filed_note(root, receipt));
  (void)mark_activity_undone(ctx, kUndoNote, undo_args(receipt));
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

void register_inbox_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("capture_note", K::sync, capture_note, arg<Text>("text"),
            arg<std::optional<Text>>("url"));
  table.add("list_inbox", K::async, list_inbox);
  table.add("discard_inbox_item", K::sync, discard_inbox_item, arg<Text>("path"));
  table.add("note_to_task", K::sync, note_to_task, arg<Text>("path"), arg<Text>("project"));
  table.add("undo_note", K::sync, undo_note, arg<NoteReceipt>("receipt"));
}

}  // namespace mvl
