/*
 * Carries notes through their life on disk: captured as Markdown files in `_inbox`, listed with a
 * title and snippet, then moved to `.trash` or filed as a task line on a project's board, and
 * brought back when a filing is undone. Note paths given by a caller pass `inbox_note_path` before
 * use. Filing returns a receipt, and `undo_filed_note` checks its values against the disk before
 * it moves anything. Where two files must change together, the note moves first and is moved back
 * if the second step fails. Names are claimed by creates and renames that refuse to overwrite, so
 * existing files are kept.
 */
#include "documents/inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/limits.h"
#include "core/text.h"
#include "core/unicode.h"
#include "documents/comments.h"
#include "files/edit.h"
#include "files/root.h"
#include "workspace/convention.h"
#include "workspace/guard.h"
#include "workspace/paths.h"
#include "workspace/tasks.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// These limits are applied with `take_chars`, after the slug or snippet has been built.
constexpr std::size_t kSlugChars = 50;
constexpr std::size_t kSnippetChars = 120;
// Shared by the task line and `filed_note_title`.
constexpr std::size_t kTaskChars = 200;

// Looks at the entry itself and not at a link's target, so a dangling link still counts as a taken
// name.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The components of a path, '\' read as '/', nothing resolved.
std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  // The leading separator is kept as a component of its own, so "/w/a" and "w/a" do not compare
  // equal.
  bool absolute = !text.empty() && (text.front() == '/' || text.front() == '\\');
  for (char c : text) {
    if (c == '/' || c == '\\') {
      // Empty and "." components are dropped, so "/w//_inbox/./a.md" equals "/w/_inbox/a.md"; ".."
      // is kept and later fails the comparison.
      if (!current.empty() && current != ".") parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty() && current != ".") parts.push_back(current);
  if (absolute) parts.insert(parts.begin(), "/");
  return parts;
}

// Whether `path` names an entry directly in `folder` with a name that
// passes `name_ok`; component-wise, ".." compared as it stands.
bool directly_in(const fs::path& folder, std::string_view path, bool (*name_ok)(std::string_view)) {
  std::vector<std::string> parts = components(path);
  if (parts.empty()) return false;
  const std::string name = unicode::lossy_utf8(parts.back());
  parts.pop_back();
  // Everything before the name must equal the folder exactly. For `/w/_inbox`, "/w/_inbox/a.md"
  // passes, while "/w/_inbox/sub/a.md" and "/w/_inbox/../a.md" leave one component too many.
  if (parts != components(folder.string())) return false;
  return name_ok(name);
}

// The leading-dot test refuses hidden files as well as "." and "..".
bool plain_note_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && !name.starts_with('.') && is_md_name(name);
}

bool plain_trash_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && !name.starts_with('.') && name != "..";
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // `std::from_chars` accepts a minus sign but no plus sign, so "+5" needs this step to give 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number in range: "12a", " 12" and an overflowing value all give
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// No front matter and a missing key look the same to the caller; a key that is present with an
// empty value gives "".
std::optional<std::string> scalar(const std::optional<FrontMatter>& fm, const std::string& key) {
  if (!fm) return std::nullopt;
  auto it = fm->scalars.find(key);
  if (it == fm->scalars.end()) return std::nullopt;
  return it->second;
}

// The views point into `text`, which must outlive them. There is always at least one line, and a
// final line end adds an empty one: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace

// Uses the machine's time zone, so the same second can fall on different dates on two machines. A
// time that cannot be turned into a calendar date gives nothing.
std::optional<std::string> local_date(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return std::nullopt;
  return std::string(buf);
}

// ---------------------------------------------------------------------------

// Renames `from` beneath `root` to the first free name in `folder` (both
// inside the root), never through a link out of it.
Result<fs::path> move_to_free_name(const fs::path& root, const fs::path& from,
                                   const fs::path& folder,
                                   const std::function<std::string(unsigned)>& name_at,
                                   const std::function<void(const fs::path&)>& before_move) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
  MVL_ASSIGN_OR_RETURN(const std::string from_rel, files::relative_inside(root, from));
  MVL_ASSIGN_OR_RETURN(const std::string folder_rel, files::relative_inside(root, folder));
  // `name_at` has to give a different name for each counter, or this loop would not end once a
  // name is taken.
  for (unsigned counter = 0;; ++counter) {
    const fs::path target = folder / name_at(counter);
    // Only a shortcut past names known to be taken; the rename below, which refuses to replace, is
    // what settles a race.
    if (entry_exists(target)) continue;
    // Runs before each attempt, so it may be called more than once, and for a target that then
    // turns out to be taken.
    if (before_move) before_move(target);
    Status moved = held.rename(from_rel, folder_rel + "/" + name_at(counter), files::Replace::no);
    if (moved.ok()) return target;
    // A name taken since the check moves on to the next counter; any other error ends the search.
    if (moved.code() != ErrorCode::exists) return std::move(moved).take_error();
  }
}

Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& folder,
                                   const std::function<std::string(unsigned)>& name_at,
                                   const std::function<void(const fs::path&)>& before_move) {
  for (unsigned counter = 0;; ++counter) {
    const fs::path target = folder / name_at(counter);
    if (entry_exists(target)) continue;
    if (before_move) before_move(target);
    // `RENAME_NOREPLACE` makes the check and the move one step in the kernel. Both paths must be
    // on one file system, since a rename does not copy; otherwise the error is returned.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno != EEXIST) return os_error(errno);
  }
}

namespace {

// Moves a file beneath the root back to a name that must be free.
Status move_back(const fs::path& root, const fs::path& from, const fs::path& to) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
  MVL_ASSIGN_OR_RETURN(const std::string from_rel, files::relative_inside(root, from));
  MVL_ASSIGN_OR_RETURN(const std::string to_rel, files::relative_inside(root, to));
  // Never replaces: if something has taken the old name meanwhile, the file stays where it is and
  // the caller gets the error.
  return held.rename(from_rel, to_rel, files::Replace::no);
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view note_body(std::string_view text) {
  // The result is a view into `text`. "---\nstate: captured\n---\nBuy milk" gives "Buy milk"; a
  // text without an opening line, or without a closing one, is returned whole.
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return text;
  std::size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (text.substr(pos).starts_with("---")) {
      // A closing line that ends the text without a line end leaves an empty body.
      return lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return text;
}

std::vector<std::string> preview_lines(const std::vector<std::string_view>& lines, std::size_t n) {
  std::vector<std::string> out;
  for (std::string_view line : lines) {
    if (out.size() >= n) break;
    // Headings are skipped, so a "# Title" line does not reappear in the snippet; a plain first
    // line serves as both title and snippet.
    if (is_blank(line) || line.starts_with('#')) continue;
    out.emplace_back(line);
  }
  return out;
}

Result<fs::path> capture_inbox_note(const fs::path& root, std::string_view text,
                                    const std::optional<std::string>& url, std::uint64_t now_ms) {
  // Both refusals come before any folder is made, so a rejected note leaves no trace on disk.
  if (is_blank(text)) return Error{"empty_note"};
  if (std::string refused = check_text_size(text); !refused.empty()) return Error{refused};
  const fs::path inbox = root / "_inbox";
  if (!is_within_root(root, inbox)) return Error{"_inbox poza workspace"};
  // The inbox is made and written beneath the workspace with no link on
  // the way: a linked `_inbox` is never written into.
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
  MVL_TRY(held.make_folders("_inbox", files::Links::none));
  (void)held.remove_stale_temps("_inbox");

  // The slug comes from the first line alone, even when that line is blank; without a line end it
  // is the whole text.
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  const std::string slug = take_chars(file_slug(first), kSlugChars);
  const std::string ms = std::to_string(now_ms);

  // The name carries milliseconds and the front matter seconds: 1700000000123 gives
  // "1700000000123-<slug>.md" and `captured_at: 1700000000`.
  std::string content =
      "---\nstate: captured\ncaptured_at: " + std::to_string(now_ms / 1000) + "\n";
  if (url) {
    // One line whatever was passed: a line end in the address must not add
    // front matter keys.
    std::string resource;
    push_without_control_chars(*url, resource);
    content += "resource: " + resource + "\n";
  }
  content += "---\n";
  // The text is stored as passed. If it begins with "---" itself, that still belongs to the body,
  // because `note_body` stops at the closing line added just above.
  content += text;

  for (unsigned counter = 0;; ++counter) {
    const std::string name = counter == 0 ? ms + "-" + slug + ".md"
                                          : ms + "-" + slug + "-" + std::to_string(counter) + ".md";
    const fs::path path = inbox / name;
    if (entry_exists(path)) continue;
    if (!is_within_root(root, path))
      return Error{"outside_workspace", ErrorCode::outside_workspace};
    // Creates only if the name is free, so two captures in the same millisecond with the same
    // first line cannot overwrite each other.
    Status written = held.create_new("_inbox/" + name, content, files::WriteOptions::no_links());
    if (written.ok()) return path;
    // If the name exists by now, another writer won it and the next counter is tried; if not, the
    // failure is real and trying again would loop forever.
    if (!entry_exists(path)) return std::move(written).take_error();  // not a lost race
  }
}

Result<std::vector<InboxItem>> list_inbox_notes(const fs::path& root) {
  const fs::path inbox = root / "_inbox";
  std::vector<InboxItem> items;
  // A workspace without an inbox has no notes, which is not an error.
  if (!is_folder_path(inbox)) return items;
  // The notes are read beneath the inbox folder, which is no link; a note
  // that is a link is passed over.
  MVL_ASSIGN_OR_RETURN(const files::Root workspace, files::Root::open(root));
  MVL_ASSIGN_OR_RETURN(const files::Root folder, workspace.sub("_inbox", files::Links::none));
  MVL_ASSIGN_OR_RETURN(const std::vector<files::Entry> entries, folder.list());
  for (const files::Entry& entry : entries) {
    const std::string& raw = entry.name;
    if (!entry.is_plain_file()) continue;
    const std::string name = unicode::lossy_utf8(raw);
    if (!is_md_name(name) || name.starts_with('.')) continue;
    // Opened by the raw name, because the lossy one may differ from what is on disk.
    Result<std::string> read = folder.read_text(raw, kMaxTextFileBytes, files::Links::none);
    // One unreadable note is passed over so that the others are still listed.
    if (!read.ok()) continue;
    const std::string& text = *read;

    InboxItem item;
    item.path = path_text(root / "_inbox" / name);
    const std::optional<FrontMatter> fm = parse_front_matter(text);
    // A missing or malformed time becomes 0, which sorts the note after those with a positive
    // time.
    item.captured_at = parse_i64(scalar(fm, "captured_at").value_or("")).value_or(0);
    item.resource = scalar(fm, "resource");
    if (!item.resource) item.resource = scalar(fm, "source");

    const std::vector<std::string_view> lines = text_lines(note_body(text));
    auto first =
        std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !is_blank(l); });
    // A note with no text in its body takes its file name as title, without the ".md".
    if (first == lines.end()) {
      std::string_view title = name;
      while (title.ends_with(".md")) title.remove_suffix(3);
      item.title = std::string(title);
    } else {
      // "## Plan " becomes "Plan".
      std::string_view title = *first;
      while (title.starts_with('#')) title.remove_prefix(1);
      item.title = std::string(trim_whitespace(title));
    }
    std::string snippet;
    for (const std::string& line : preview_lines(lines, 2)) {
      if (!snippet.empty()) snippet += ' ';
      snippet += line;
    }
    item.snippet = take_chars(snippet, kSnippetChars);
    items.push_back(std::move(item));
  }
  // Newest first; the stable sort keeps notes of the same second in listing order.
  std::stable_sort(items.begin(), items.end(), [](const InboxItem& a, const InboxItem& b) {
    return a.captured_at > b.captured_at;
  });
  return items;
}

// Judges the path by its text alone and returns it as given; whether the note exists is left to
// the caller.
Result<fs::path> inbox_note_path(const fs::path& root, std::string_view path) {
  if (!directly_in(root / "_inbox", path, plain_note_name)) return Error{"note_not_in_inbox"};
  return fs::path(std::string(path));
}

Result<fs::path> trash_inbox_note(const fs::path& root, std::string_view path,
                                  std::uint64_t now_secs) {
  MVL_ASSIGN_OR_RETURN(const fs::path note, inbox_note_path(root, path));
  std::error_code ec;
  // The entry itself must be a regular file, so a link or a folder is refused here.
  if (!fs::is_regular_file(fs::symlink_status(note, ec))) return Error{"note_gone"};
  const fs::path trash = root / ".trash";
  {
    MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
    MVL_TRY(held.make_folders(".trash", files::Links::none));
  }
  std::string stem = unicode::lossy_utf8(note.stem().string());
  if (stem.empty()) stem = "note";
  const std::string secs = std::to_string(now_secs);
  // "plan.md" trashed at 1700000000 becomes "plan-1700000000.md", or "plan-1700000000-1.md" if
  // that is taken.
  return move_to_free_name(root, note, trash, [&](unsigned counter) {
    return counter == 0 ? stem + "-" + secs + ".md"
                        : stem + "-" + secs + "-" + std::to_string(counter) + ".md";
  });
}

// ---------------------------------------------------------------------------

std::string single_line(std::string_view text) {
  std::string spaced;
  push_without_control_chars(text, spaced);
  std::string out;
  // Runs of whitespace become one space and both ends are trimmed, so the result fits on one board
  // line or in one front matter value.
  for (std::string_view word : split_whitespace(spaced)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

InboxNote split_note(std::string_view text) {
  InboxNote note;
  const std::optional<FrontMatter> fm = parse_front_matter(text);
  std::optional<std::string> resource = scalar(fm, "resource");
  // `source` is read only when `resource` is absent; a `resource` that is present but blank still
  // hides it and leaves the note without one.
  if (!resource) resource = scalar(fm, "source");
  if (resource) {
    std::string one = single_line(*resource);
    if (!one.empty()) note.resource = std::move(one);
  }
  note.body = std::string(trim_whitespace(note_body(text)));
  return note;
}

Result<fs::path> project_dir_by_name(const fs::path& root, std::string_view name) {
  // The name must be a single component. The leading-dot test keeps out ".." and hidden folders
  // such as `.trash`.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.starts_with('.')) {
    return Error{"bad_project_name"};
  }
  const fs::path dir = root / std::string(name);
  std::error_code ec;
  // A folder counts as a project only when it holds `_project.md`.
  if (!fs::is_regular_file(dir / "_project.md", ec)) return Error{"unknown_project"};
  return dir;
}

Result<InboxNote> read_inbox_note(const fs::path& root, std::string_view path) {
  MVL_ASSIGN_OR_RETURN(const fs::path note_path, inbox_note_path(root, path));
  std::error_code ec;
  const fs::file_status st = fs::status(note_path, ec);
  if (!fs::exists(st)) return Error{"note_gone"};
  if (fs::is_directory(st)) return Error{"note_not_file"};
  Result<std::string> text =
      files::read_text(root, note_path, kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return Error{"note_gone"};
  InboxNote note = split_note(text.value());
  // A note with front matter but no text has nothing to file.
  if (note.body.empty()) return Error{"empty_note"};
  // Parsed again because `split_note` passes on only the resource and the body. An unreadable time
  // leaves `captured` unset and does not fail the read.
  const std::optional<FrontMatter> fm = parse_front_matter(text.value());
  if (std::optional<std::string> at = scalar(fm, "captured_at")) {
    if (std::optional<std::int64_t> secs = parse_i64(trim_whitespace(*at))) {
      note.captured = local_date(*secs);
    }
  }
  return note;
}

// The first 16 hex digits are 64 bits of the hash: enough to notice an edited file, which is what
// `undo_filed_note` uses it for.
std::string note_content_hash(std::string_view text) { return blake3_hex(text).substr(0, 16); }

std::string filed_note_title(const fs::path& trashed) {
  // Beneath the workspace of its `.trash` folder, never through a link.
  const fs::path workspace = trashed.parent_path().parent_path();
  Result<std::string> text =
      files::read_text(workspace, trashed, kMaxTextFileBytes, files::Links::none);
  // An unreadable file is treated as an empty note, so the title is then empty.
  const InboxNote note = split_note(text.ok() ? text.value() : std::string());
  return take_chars(note.body.substr(0, note.body.find('\n')), kTaskChars);
}

Result<NoteReceipt> file_note_as_task(const fs::path& root, std::string_view path,
                                      std::string_view project, std::uint64_t now_secs) {
  // Everything that can refuse the filing is checked before the note is moved, so these errors
  // leave both files alone.
  MVL_ASSIGN_OR_RETURN(const InboxNote note, read_inbox_note(root, path));
  MVL_ASSIGN_OR_RETURN(const fs::path dir, project_dir_by_name(root, project));
  const fs::path board_path = dir / "TASKS.md";
  Result<std::string> board = files::read_text(dir, board_path);
  if (!board.ok()) return Error{"no_tasks_file"};

  const std::vector<TaskColumn> columns = parse_tasks(board.value());
  // The task goes to the first column that is not a done column.
  auto open = std::find_if(columns.begin(), columns.end(),
                           [](const TaskColumn& c) { return !is_done_column(c.title); });
  if (open == columns.end()) return Error{"no_open_column"};

  std::string text = single_line(note.body);
  // A text of 250 characters keeps its first 200, loses trailing whitespace and gains "…".
  if (unicode::char_count(text) > kTaskChars) {
    text = std::string(trim_end_whitespace(take_chars(text, kTaskChars))) + "…";
  }
  // Added after the cut, so a long text cannot push the address out; skipped when the kept text
  // still contains it.
  if (note.resource && text.find(*note.resource) == std::string::npos) {
    text += " " + *note.resource;
  }
  const std::string line = "- [ ] " + text;
  for (std::string_view existing : text_lines(board.value())) {
    // Matches the exact unticked line in any column, ignoring whitespace at its end; the same task
    // ticked off does not match.
    if (trim_end_whitespace(existing) == line) return Error{"task_exists"};
  }
  // A trial run whose result is not written: it shows that the line can be inserted while the note
  // is still in the inbox.
  std::optional<std::string> changed = insert_task_line(board.value(), open->title, line);
  if (!changed) return Error{"task_add_failed"};

  // The note leaves the inbox before the board changes, so a failed move cannot leave a task on
  // the board for a note that is still waiting.
  MVL_ASSIGN_OR_RETURN(const fs::path trashed, trash_inbox_note(root, path, now_secs));
  // The board is rewritten under the project's lock across processes and
  // only as it stands now (another process or an agent may have changed it
  // since it was read): the line goes into the board as it is then.
  Result<bool> written = Error{"task_add_failed"};
  if (Result<files::Root> held = files::Root::open_unlinked(dir); held.ok()) {
    files::EditOptions options;
    options.project = dir;
    written = files::edit(
        *held, "TASKS.md",
        [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
          if (!current) return Error{"no_tasks_file"};
          // Repeated on the text read under the lock, since another process may have added the
          // same line in the meantime.
          for (std::string_view existing : text_lines(*current)) {
            if (trim_end_whitespace(existing) == line) return Error{"task_exists"};
          }
          // The column is found by the title chosen from the earlier read; the insertion is worked
          // out afresh, so other changes to the board are kept.
          std::optional<std::string> now = insert_task_line(*current, open->title, line);
          if (!now) return Error{"task_add_failed"};
          return now;
        },
        options);
  } else {
    written = std::move(held).take_error();
  }
  // The board was not changed, so the note goes back to its old name. The caller gets the board's
  // error, whether or not the move back works.
  if (!written.ok()) {
    (void)move_back(root, trashed, fs::path(std::string(path)));
    return std::move(written).take_error();
  }
  // The column and the exact line are what undo needs to find the task again; the two empty values
  // belong to the "knowledge" kind.
  return NoteReceipt{
      "task", std::string(project), std::string(path), path_text(trashed), open->title,
      line,   std::nullopt,         std::nullopt};
}

Result<bool> undo_filed_note(const fs::path& root, const NoteReceipt& receipt) {
  // The receipt comes back from the caller, so its paths are checked again like any other input.
  MVL_ASSIGN_OR_RETURN(const fs::path note_path, inbox_note_path(root, receipt.note));
  if (!directly_in(root / ".trash", receipt.trashed, plain_trash_name)) {
    return Error{"bad_trash_path"};
  }
  const fs::path trashed(receipt.trashed);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(trashed, ec))) return Error{"note_not_in_trash"};
  // A newer note under the old name must not be overwritten, so the undo is refused while
  // everything is still in place.
  if (entry_exists(note_path)) return Error{"note_name_taken"};
  MVL_ASSIGN_OR_RETURN(const fs::path dir, project_dir_by_name(root, receipt.project));

  std::optional<std::string> new_board;
  std::optional<fs::path> knowledge_file;
  if (receipt.kind == "knowledge") {
    const std::optional<std::string> file =
        receipt.file ? as_bare_md_name(*receipt.file) : std::nullopt;
    if (!file) return Error{"bad_knowledge_file"};
    const fs::path path = dir / "knowledge" / *file;
    Result<std::string> content = files::read_text(dir, path);
    // When the knowledge file cannot be read, for example because it is already deleted, the undo
    // goes on and only brings the note back.
    if (content.ok()) {
      // A file edited since it was filed, or a receipt without a hash, stops the undo, so later
      // work is not deleted.
      if (!receipt.hash || *receipt.hash != note_content_hash(content.value())) {
        return Error{"file_changed: knowledge/" + *file};
      }
      knowledge_file = path;
    }
  } else if (receipt.kind == "task") {
    if (!receipt.column || !receipt.line) return Error{"nothing_to_undo"};
    Result<std::string> board = files::read_text(dir, dir / "TASKS.md");
    if (!board.ok()) return Error{"no_tasks_file"};
    // Only worked out here and written after the note has moved; a line that cannot be removed
    // stops the undo before any change.
    new_board = remove_task_line(board.value(), *receipt.column, *receipt.line);
    if (!new_board) return Error{"task_changed"};
  } else {
    return Error{"unknown_action: " + receipt.kind};
  }

  {
    MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open(root));
    // The inbox folder may have been deleted since the note was filed.
    MVL_TRY(held.make_folders("_inbox", files::Links::none));
    (void)held.remove_stale_temps("_inbox");
  }
  // The note returns first: if the next step fails it goes back to the trash, and the task or
  // knowledge file still stands for it.
  MVL_TRY(move_back(root, trashed, note_path));

  if (new_board) {
    Status written = files::write_file(dir, dir / "TASKS.md", *new_board);
    if (!written.ok()) {
      (void)move_back(root, note_path, trashed);
      return std::move(written).take_error();
    }
  } else if (knowledge_file) {
    Status removed = files::remove_file(dir, *knowledge_file);
    if (!removed.ok()) {
      (void)move_back(root, note_path, trashed);
      return std::move(removed).take_error();
    }
    // True only when a knowledge file was removed; a task, or a knowledge file that was already
    // gone, ends in false.
    return true;
  }
  return false;
}

std::string knowledge_note_content(std::string_view date, const std::optional<std::string>& author,
                                   const std::optional<std::string>& resource,
                                   std::string_view body) {
  // Values pass through `single_line`, so a line break in one of them cannot start a new front
  // matter key.
  std::string text = "---\nkind: note\nvisibility: private\ncaptured: " + single_line(date) + "\n";
  // An author that is blank after cleaning is left out, so no empty key is written.
  if (author && !single_line(*author).empty()) text += "author: " + single_line(*author) + "\n";
  text += "origin: single\n";
  if (resource) text += "resource: " + single_line(*resource) + "\n";
  // The body is trimmed, set off by one blank line and ended by exactly one line end, whatever
  // spacing it came with.
  text += "---\n\n" + std::string(trim_whitespace(body)) + "\n";
  return text;
}

// The line is returned untrimmed as a view into `text`; a text with only blank lines gives an
// empty view.
std::string_view first_non_blank_line(std::string_view text) {
  for (std::string_view line : text_lines(text)) {
    if (!is_blank(line)) return line;
  }
  return {};
}

}  // namespace mvl
