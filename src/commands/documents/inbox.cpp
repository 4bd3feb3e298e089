/*
 * Moves captured notes out of the inbox, to the trash, into a project's task list or into its
 * shared knowledge, and takes such a filing back. A filing yields a NoteReceipt, which is returned
 * to the caller and also stored in the activity log as the argument of undo_note. That command
 * reverses the filing from the receipt alone and closes the log entry that carries the same
 * receipt. Commands that change existing notes emit the files-changed event after their work has
 * succeeded.
 */
#include "commands/documents/inbox.h"

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/errors.h"
#include "core/exclusive_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "curation/fact_files.h"
#include "curation/inbox_counts.h"
#include "documents/activity.h"
#include "documents/comments.h"
#include "files/root.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUndoNote = "undo_note";

// A clock that fails counts as 0, the start of 1970, so filing goes on without a time.
std::uint64_t now_secs(CommandContext& ctx) { return ctx.clock.unix_secs().value_or(0); }

// Used both to log a filing and to find its entry again on undo, so both sides build the same
// value. A receipt that cannot be turned into JSON is stored as null.
json::Value undo_args(const NoteReceipt& receipt) {
  Result<json::Value> value = json::to_value(receipt);
  json::Value args = json::Value::object();
  args["receipt"] = value.ok() ? std::move(value).value() : json::Value();
  return args;
}

// Call it once the note has been filed: the title is taken from the note's path in the trash,
// which the receipt holds only then.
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
  MVL_ASSIGN_OR_RETURN(const fs::path note,
                       capture_inbox_note(root, text, url, ctx.clock.unix_millis().value_or(0)));
  return path_text(note);
}

Result<std::vector<InboxItem>> list_inbox(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  return list_inbox_notes(root);
}

Result<InboxCounts> inbox_counts(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  return collect_inbox_counts(ctx, root);
}

Status discard_inbox_item(CommandContext& ctx, const std::string& path) {
  MVL_TRY(trash_inbox_note(configured_root(ctx), path, now_secs(ctx)));
  events::emit(ctx.events, events::kFilesChanged);
  return ok_status();
}

Result<NoteReceipt> note_to_task(CommandContext& ctx, const std::string& path,
                                 const std::string& project) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(NoteReceipt receipt, file_note_as_task(root, path, project, now_secs(ctx)));
  log_note_activity(ctx, receipt, "note_task", path_text(root / project / "TASKS.md"),
                    receipt.column);
  events::emit(ctx.events, events::kFilesChanged);
  return receipt;
}

// Writes the note as a file in the private folder, shares it from there, and moves the original to
// the trash last. Until that final move the note is still in the inbox, so the failures handled
// below remove what was made and leave the note to be filed again.
Result<NoteReceipt> note_to_knowledge(CommandContext& ctx, KnowledgeListsLock& lists,
                                      const std::string& path, const std::string& project) {
  std::optional<std::string> author;
  if (const std::optional<CommentIdentity> me = read_cached_identity()) {
    // A missing name, or one of blanks only, falls back to the email address.
    author = me->name && !trim_whitespace(*me->name).empty() ? *me->name : me->email;
  }
  const std::uint64_t now = now_secs(ctx);
  const std::string today = local_date(static_cast<std::int64_t>(now)).value_or("1970-01-01");
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const InboxNote note, read_inbox_note(root, path));
  MVL_ASSIGN_OR_RETURN(const fs::path dir, project_dir_by_name(root, project));
  const fs::path private_dir = private_fact_dir(dir);
  const fs::path public_dir = shared_fact_dir(dir);
  std::error_code ec;
  // Beneath the workspace, never through a link out of it.
  MVL_TRY(files::make_folders(root, private_dir));

  std::string slug = slugify(first_non_blank_line(note.body));
  // A first line with nothing usable for a slug would leave the file name without a title part, so
  // a fixed word stands in.
  if (slug.empty()) slug = "notatka";
  // The note's own capture date wins over today, both in the file name and in the content.
  const std::string date = note.captured.value_or(today);
  const std::string content = knowledge_note_content(date, author, note.resource, note.body);

  // The first name free in both folders; a name taken meanwhile in the
  // private folder tries the next one.
  std::string name;
  // For the slug "plan" the names tried are <date>-plan.md, <date>-plan-1.md, <date>-plan-2.md and
  // so on.
  for (unsigned counter = 0;; ++counter) {
    name = counter == 0 ? date + "-" + slug + ".md"
                        : date + "-" + slug + "-" + std::to_string(counter) + ".md";
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name.
    if (fs::exists(fs::symlink_status(private_dir / name, ec)) ||
        fs::exists(fs::symlink_status(public_dir / name, ec))) {
      continue;
    }
    Status created = files::create_new_file(root, private_dir / name, content);
    if (created.ok()) break;
    // If the name exists now, another writer took it after the test above and the loop goes on. If
    // it does not, the creation failed for another reason, and trying more names would not end.
    if (!fs::exists(fs::symlink_status(private_dir / name, ec)))
      return std::move(created).take_error();
  }
  // The name must be free in the public folder too, because the file keeps it when shared. On
  // failure the private file is removed again; the result of that removal is ignored so that the
  // caller gets the sharing error.
  if (Status shared = share_fact_file(lists, root, project, name, name, now); !shared.ok()) {
    (void)files::remove_file(root, private_dir / name);
    return std::move(shared).take_error();
  }
  // The receipt's hash is taken from the file as it lies in the shared folder, not from the
  // content built above.
  MVL_ASSIGN_OR_RETURN(const std::string written, files::read_text(root, public_dir / name));
  Result<fs::path> trashed = trash_inbox_note(root, path, now);
  // Were the shared file kept when the note cannot be trashed, the note would exist twice and a
  // second try would file it again. Both the file and its entry in the list are taken back.
  if (!trashed.ok()) {
    (void)files::remove_file(root, public_dir / name);
    unlist_shared_by_me(lists, dir, "knowledge/" + name);
    return std::move(trashed).take_error();
  }
  NoteReceipt receipt{"knowledge",  project,      path, path_text(trashed.value()),
                      std::nullopt, std::nullopt, name, note_content_hash(written)};
  log_note_activity(ctx, receipt, "note_knowledge", path_text(public_dir / name), std::nullopt);
  events::emit(ctx.events, events::kFilesChanged);
  return receipt;
}

// The filing is reversed first; if that fails, the log entry stays open and no event is sent. The
// list of shared files is touched only when a knowledge file was removed, since a task filing has
// no entry there.
Status undo_note(CommandContext& ctx, KnowledgeListsLock& lists, const NoteReceipt& receipt) {
  MVL_ASSIGN_OR_RETURN(const fs::path root, require_workspace(ctx));
  MVL_ASSIGN_OR_RETURN(const bool removed_knowledge, undo_filed_note(root, receipt));
  if (removed_knowledge) {
    unlist_shared_by_me(lists, root / receipt.project, "knowledge/" + receipt.file.value_or(""));
  }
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
  table.add("inbox_counts", K::async, inbox_counts);
  table.add("discard_inbox_item", K::sync, discard_inbox_item, arg<Text>("path"));
  table.add("note_to_task", K::sync, note_to_task, arg<Text>("path"), arg<Text>("project"));
  table.add("note_to_knowledge", K::sync, note_to_knowledge, state<KnowledgeListsLock>("lists"),
            arg<Text>("path"), arg<Text>("project"));
  // The log stores this command name through kUndoNote and its argument under "receipt"; both must
  // match what is registered here.
  table.add("undo_note", K::sync, undo_note, state<KnowledgeListsLock>("lists"),
            arg<NoteReceipt>("receipt"));
}

}  // namespace mvl
