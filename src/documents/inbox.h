#pragma once
// The inbox: `_inbox` directly under the workspace root, one Markdown note
// per captured thought, and the filing of a note as a task or its return
// from `.trash`.
//
// Note file: "<ms>-<slug>.md" (the capture time in Unix milliseconds and
// `file_slug` of the first line, cut to 50 characters; "<ms>-<slug>-<n>.md",
// n = 1, 2, ... when taken) holding
//   ---\nstate: captured\ncaptured_at: <secs>\n[resource: <url>\n]---\n<text>
// with the text exactly as typed and no final line end.
//
// Trash: a note moved away is named "<stem>-<secs>.md" in `<root>/.trash`
// ("<stem>-<secs>-<n>.md" when taken).
//
// Files are never overwritten: a note is created only when its name is free
// (O_EXCL) and every rename into `.trash` or back into `_inbox` refuses an
// existing target (RENAME_NOREPLACE). When a probed name is taken by the
// time of the write or rename, the next counter is tried.
//
// The body of a note is what follows its front matter block: the text after
// the line that closes the block (the first later line beginning with "---",
// as `parse_front_matter` reads it), or the whole text without a block.
//
// Plain functions, callable from any thread; the commands around them
// (commands/documents/inbox.h) log activity and emit events. Errors are the
// texts listed in that topic's header, or the I/O error's text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exclusive_write.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// One entry of the inbox listing.
struct InboxItem {
  std::string path;
  std::string title;
  std::string snippet;
  std::int64_t captured_at = 0;
  std::optional<std::string> resource;
};

constexpr auto json_record(InboxItem*) {
  using R = InboxItem;
  using namespace json::fields;
  return record("InboxItem", required("path", &R::path), required("title", &R::title),
                required("snippet", &R::snippet), required("captured_at", &R::captured_at),
                nullable("resource", &R::resource));
}

// What one filing did; the argument of its undo. Absent fields are null.
struct NoteReceipt {
  std::string kind;  // "task" or "knowledge"
  std::string project;
  std::string note;     // the inbox path as passed
  std::string trashed;  // the note's path in .trash
  std::optional<std::string> column;
  std::optional<std::string> line;
  std::optional<std::string> file;
  std::optional<std::string> hash;

  bool operator==(const NoteReceipt&) const = default;
};

constexpr auto json_record(NoteReceipt*) {
  using R = NoteReceipt;
  using namespace json::fields;
  return record("NoteReceipt", required("kind", &R::kind), required("project", &R::project),
                required("note", &R::note), required("trashed", &R::trashed),
                nullable("column", &R::column), nullable("line", &R::line),
                nullable("file", &R::file), nullable("hash", &R::hash));
}

// A note as read for filing.
struct InboxNote {
  std::string body;  // trimmed
  std::optional<std::string> resource;
  std::optional<std::string> captured;  // local date "%Y-%m-%d"
};

// ---------------------------------------------------------------------------
// Files that are never overwritten (see also core/exclusive_write.h)

// Moves `from` into `folder` under the first free name of `name_at(0)`,
// `name_at(1)`, ...: a name with an entry is skipped, and a rename refused
// because the name was taken meanwhile tries the next one. `before_move`
// runs between the probe and each rename (a test's hook). The new path.
Result<std::filesystem::path> move_to_free_name(
    const std::filesystem::path& from, const std::filesystem::path& folder,
    const std::function<std::string(unsigned)>& name_at,
    const std::function<void(const std::filesystem::path&)>& before_move = {});
// As above, beneath `root` (which holds `from` and `folder`): the rename goes
// through the file module (files/root.h), never through a link out of it.
Result<std::filesystem::path> move_to_free_name(
    const std::filesystem::path& root, const std::filesystem::path& from,
    const std::filesystem::path& folder, const std::function<std::string(unsigned)>& name_at,
    const std::function<void(const std::filesystem::path&)>& before_move = {});

// ---------------------------------------------------------------------------
// Capture and listing

// The note text after its front matter block (see above).
std::string_view note_body(std::string_view text);

// The first `n` lines that are not blank and do not begin with '#'.
std::vector<std::string> preview_lines(const std::vector<std::string_view>& lines, std::size_t n);

// Writes a new note into `<root>/_inbox` (created when missing) captured at
// `now_ms`; the note's path. "empty_note", "_inbox poza workspace",
// "outside_workspace".
Result<std::filesystem::path> capture_inbox_note(const std::filesystem::path& root,
                                                 std::string_view text,
                                                 const std::optional<std::string>& url,
                                                 std::uint64_t now_ms);

// The notes of `<root>/_inbox`, newest `captured_at` first (stable); empty
// without the folder.
Result<std::vector<InboxItem>> list_inbox_notes(const std::filesystem::path& root);

// `path` when its parent is `<root>/_inbox` (by components, ".." never
// resolved) and its name is a plain ".md" name; else "note_not_in_inbox".
Result<std::filesystem::path> inbox_note_path(const std::filesystem::path& root,
                                              std::string_view path);

// Moves a note of the inbox into `<root>/.trash`; the new path.
// "note_not_in_inbox", "note_gone".
Result<std::filesystem::path> trash_inbox_note(const std::filesystem::path& root,
                                               std::string_view path, std::uint64_t now_secs);

// ---------------------------------------------------------------------------
// Filing

// Control characters become spaces, white space runs one space, trimmed.
std::string single_line(std::string_view text);

// Body (trimmed) and resource (`resource`, else `source`, on one line) of a
// note's text; no `captured`.
InboxNote split_note(std::string_view text);

// `<root>/<name>` when the name is plain and the folder holds `_project.md`.
// "bad_project_name", "unknown_project".
Result<std::filesystem::path> project_dir_by_name(const std::filesystem::path& root,
                                                  std::string_view name);

// A note of the inbox read for filing. "note_not_in_inbox", "note_gone",
// "note_not_file", "empty_note".
Result<InboxNote> read_inbox_note(const std::filesystem::path& root, std::string_view path);

// The first 16 hex digits of the BLAKE3 hash of the text.
std::string note_content_hash(std::string_view text);

// The title of a filing's activity entry: the first body line of the
// trashed note, at most 200 characters (empty when unreadable).
std::string filed_note_title(const std::filesystem::path& trashed);

// Files a note as a task in the first open column of the project's board,
// then moves the note into `.trash`. When the board cannot be written the
// note goes back to the inbox. "no_tasks_file", "no_open_column",
// "task_exists", "task_add_failed" and the errors above.
Result<NoteReceipt> file_note_as_task(const std::filesystem::path& root, std::string_view path,
                                      std::string_view project, std::uint64_t now_secs);

// Takes a filing back when what it wrote is unchanged: the note returns to
// its inbox path and the task line or the knowledge file is removed (a
// knowledge file deleted by hand meanwhile is no obstacle). True when a
// knowledge file was removed. "note_not_in_inbox",
// "bad_trash_path", "note_not_in_trash", "note_name_taken",
// "bad_knowledge_file", "file_changed: knowledge/<file>", "nothing_to_undo",
// "no_tasks_file", "task_changed", "unknown_action: <kind>".
Result<bool> undo_filed_note(const std::filesystem::path& root, const NoteReceipt& receipt);

// The knowledge note filed from an inbox note: front matter (kind note,
// private, the date, the author and resource when given, origin single),
// an empty line and the body.
std::string knowledge_note_content(std::string_view date, const std::optional<std::string>& author,
                                   const std::optional<std::string>& resource,
                                   std::string_view body);

// The first line of the text that is not blank, untrimmed; empty when none.
std::string_view first_non_blank_line(std::string_view text);

// The local date of a Unix time as "%Y-%m-%d"; none outside the calendar.
std::optional<std::string> local_date(std::int64_t secs);

}  // namespace mvl
