/*
 * Stores each comment as a JSON file in a folder derived from the document's path inside its
 * project. split_project_path gives the project and relative path the other functions take,
 * comments_dir turns that path into a folder name, and new_comment builds the record that
 * save_comment writes. Listing, resolving and deleting find files by the same derived names, so a
 * change to the naming would lose sight of comments already stored. File access is relative to a
 * files::Root opened on the project.
 */
#include "documents/comments.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/unicode.h"
#include "files/edit.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The comments folder of a document, relative to its project.
std::string comments_rel(std::string_view rel_path) {
  // Takes just the last component of comments_dir under a dummy root, so the slug and hash rule
  // exists in one place.
  return "comments/" + path_text(comments_dir(fs::path("/"), rel_path).filename());
}

std::string comment_rel(std::string_view rel_path, std::string_view id) {
  return comments_rel(rel_path) + "/" + std::string(id) + ".json";
}

// Comment files live beneath the project folder (no link itself) with no
// link on the way.
Status write_comment(const fs::path& project, std::string_view rel_path, std::string_view id,
                     const Comment& comment) {
  // Serialising comes first, so a failure there leaves no new folder behind.
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(comment));
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(project));
  MVL_TRY(held.make_folders(comments_rel(rel_path), files::Links::none));
  // A temporary of a write killed half way is not left for good.
  (void)held.remove_stale_temps(comments_rel(rel_path));
  return held.create_new(comment_rel(rel_path, id), text, files::WriteOptions::no_links());
}

}  // namespace

// No config folder, an unreadable file and JSON of the wrong shape all give nullopt; the caller
// learns only that no identity is available.
std::optional<CommentIdentity> read_cached_identity() {
  std::optional<fs::path> dir = app_config_dir();
  if (!dir) return std::nullopt;
  Result<std::string> text = read_file_text(*dir / "identity.json");
  if (!text.ok()) return std::nullopt;
  Result<CommentIdentity> identity = json::read_text<CommentIdentity>(*text);
  if (!identity.ok()) return std::nullopt;
  return std::move(identity).value();
}

// A name of nothing but whitespace counts as missing. A usable name is returned as stored, without
// trimming.
std::string display_name(const CommentIdentity& identity) {
  if (identity.name && !trim_whitespace(*identity.name).empty()) {
    return *identity.name;
  }
  return identity.email;
}

std::string file_slug(std::string_view text) {
  const std::string folded = fold_polish_keep_case(text);
  std::string spaced;
  std::size_t pos = 0;
  while (pos < folded.size()) {
    const char32_t c = unicode::decode_next(folded, pos);
    if (unicode::is_alphanumeric(c) || c == '-' || c == '_' || unicode::is_whitespace(c)) {
      unicode::append_utf8(spaced, c);
    } else {
      spaced += ' ';
    }
  }
  std::string joined;
  for (std::string_view word : split_whitespace(spaced)) {
    if (word.empty()) continue;
    if (!joined.empty()) joined += '-';
    joined += word;
  }
  std::string out;
  pos = 0;
  while (pos < joined.size()) unicode::append_lower(out, unicode::decode_next(joined, pos));
  return out.empty() ? "task" : out;
}

// Compares whole path components, so "/ws2/a" is not beneath "/ws". For root "/ws" and document
// "/ws/Alpha/docs/a.md" it gives "/ws/Alpha" and "docs/a.md". Components are compared as spelled,
// so both paths must come in the same form.
std::optional<std::pair<fs::path, std::string>> split_project_path(const fs::path& workspace_root,
                                                                   const fs::path& document) {
  auto r = workspace_root.begin();
  auto d = document.begin();
  for (; r != workspace_root.end(); ++r, ++d) {
    if (d == document.end() || *r != *d) return std::nullopt;
  }
  // An empty root would pass the loop without a comparison and match any document; a document
  // equal to the root names no project.
  if (workspace_root.empty() || d == document.end()) return std::nullopt;
  const fs::path project = workspace_root / *d;
  std::error_code ec;
  if (!fs::is_directory(project, ec)) return std::nullopt;
  fs::path rest;
  for (++d; d != document.end(); ++d) rest /= *d;
  std::string rel = path_text(rest);
  // comments_dir hashes this string byte by byte, so one separator form is needed for a document
  // to keep one folder.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  // The document is the project folder itself, which has no relative path to hang comments on.
  if (rel.empty()) return std::nullopt;
  return std::pair{project, rel};
}

// The slug leaves out the extension and flattens folders, so "docs/a.md" and "docs/a.txt" share
// "docs-a". The first 8 hex digits of the hash over the full relative path tell them apart.
fs::path comments_dir(const fs::path& project, std::string_view rel_path) {
  const std::size_t dot = rel_path.rfind('.');
  const std::string slug =
      file_slug(dot == std::string_view::npos ? rel_path : rel_path.substr(0, dot));
  return project / "comments" / (slug + "__" + blake3_hex(rel_path).substr(0, 8));
}

// comment_rel puts the id into a path as it stands, so an id must be one component: not empty,
// without separators or "..". The functions below take the id as given; this check is a separate
// step for their caller.
Status check_comment_id(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos) {
    return Error{kInvalidCommentId};
  }
  return ok_status();
}

Comment new_comment(std::int64_t author_id, std::string author_name, std::string text,
                    std::optional<std::string> anchor, std::string rel_path, std::int64_t now_ms,
                    std::uint64_t counter) {
  Comment c;
  // Time 1700000000000, author 7, counter 2 and text "Fix the log" give
  // "1700000000000-7-2-fix-the-log". The counter separates comments by one author within a
  // millisecond. The slug is cut to 40 characters to bound the file name, and must be taken before
  // `text` is moved away below.
  c.id = std::to_string(now_ms) + "-" + std::to_string(author_id) + "-" + std::to_string(counter) +
         "-" + take_chars(file_slug(text), 40);
  c.author_id = author_id;
  c.author_name = std::move(author_name);
  c.text = std::move(text);
  c.status = "active";
  c.created_at = now_ms;
  c.updated_at = now_ms;
  c.anchor = std::move(anchor);
  c.md_rel_path = std::move(rel_path);
  return c;
}

Status save_comment(const fs::path& project, std::string_view rel_path, const Comment& comment) {
  return write_comment(project, rel_path, comment.id, comment);
}

// Gives an empty list when the project or its comments folder cannot be opened or listed. A single
// file that cannot be read or parsed is left out and the others are still returned.
std::vector<Comment> list_comments(const fs::path& project, std::string_view rel_path) {
  std::vector<Comment> out;
  Result<files::Root> held = files::Root::open_unlinked(project);
  if (!held.ok()) return out;
  Result<files::Root> folder = held->sub(comments_rel(rel_path), files::Links::none);
  if (!folder.ok()) return out;
  Result<std::vector<files::Entry>> entries = folder->list();
  if (!entries.ok()) return out;
  for (const files::Entry& entry : *entries) {
    const std::string& name = entry.name;
    if (!name.ends_with(".json") || name.find(".conflict-") != std::string::npos) continue;
    if (!entry.is_plain_file()) continue;
    Result<std::string> text = folder->read_text(name, kMaxTextFileBytes, files::Links::none);
    if (!text.ok()) continue;
    Result<Comment> comment = json::read_text<Comment>(*text);
    if (comment.ok()) out.push_back(std::move(comment).value());
  }
  // Comments with the same creation time keep the order in which the folder listing gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const Comment& a, const Comment& b) { return a.created_at < b.created_at; });
  return out;
}

Result<Comment> set_comment_resolved(const fs::path& project, std::string_view rel_path,
                                     std::string_view id, bool resolved,
                                     std::optional<std::string> resolver, std::int64_t now_ms) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(project));
  // Another process may change the comment meanwhile (a reply, the other
  // resolve): the change is made on the text as it stands when written.
  Comment changed;
  files::EditOptions options;
  options.write = files::WriteOptions::no_links();
  options.project = project;
  const auto change =
      [&](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
    // Reports a missing file as an error rather than creating it, so resolving does not bring back
    // a deleted comment.
    if (!current) return Error{os_error_text(ENOENT)};
    MVL_ASSIGN_OR_RETURN(Comment comment, json::read_text<Comment>(*current));
    comment.status = resolved ? "resolved" : "active";
    // Reopening clears the resolver, so an active comment names none. `resolver` is copied, not
    // moved, so the lambda gives the same result if it is run again.
    comment.resolved_by = resolved ? resolver : std::nullopt;
    comment.updated_at = now_ms;
    MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(comment));
    // Handed out only after serialising worked, and after the text was made from it, since the
    // move empties `comment`. The caller gets the version that went into the file.
    changed = std::move(comment);
    return std::optional<std::string>(std::move(text));
  };
  MVL_TRY(files::edit(held, comment_rel(rel_path, id), change, options));
  return changed;
}

Status delete_comment_file(const fs::path& project, std::string_view rel_path,
                           std::string_view id) {
  MVL_ASSIGN_OR_RETURN(const files::Root held, files::Root::open_unlinked(project));
  Status removed = held.remove(comment_rel(rel_path, id));
  // A comment that is already gone counts as deleted, so repeating a delete succeeds; other errors
  // are passed on.
  if (!removed.ok() && files::is_not_found(removed.error())) return ok_status();
  return removed;
}

}  // namespace mvl
