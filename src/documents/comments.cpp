#include "documents/comments.h"

#include <algorithm>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/unicode.h"
#include "os/folders.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

fs::path comment_file(const fs::path& project, std::string_view rel_path, std::string_view id) {
  return comments_dir(project, rel_path) / (std::string(id) + ".json");
}

Status write_comment(const fs::path& path, const Comment& comment) {
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(comment));
  return write_atomic(path, text);
}

}  // namespace

std::optional<CommentIdentity> read_cached_identity() {
  std::optional<fs::path> dir = app_config_dir();
  if (!dir) return std::nullopt;
  Result<std::string> text = read_file_text(*dir / "identity.json");
  if (!text.ok()) return std::nullopt;
  Result<CommentIdentity> identity = json::read_text<CommentIdentity>(*text);
  if (!identity.ok()) return std::nullopt;
  return std::move(identity).value();
}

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

std::optional<std::pair<fs::path, std::string>> split_project_path(const fs::path& workspace_root,
                                                                   const fs::path& document) {
  auto r = workspace_root.begin();
  auto d = document.begin();
  for (; r != workspace_root.end(); ++r, ++d) {
    if (d == document.end() || *r != *d) return std::nullopt;
  }
  if (workspace_root.empty() || d == document.end()) return std::nullopt;
  const fs::path project = workspace_root / *d;
  std::error_code ec;
  if (!fs::is_directory(project, ec)) return std::nullopt;
  fs::path rest;
  for (++d; d != document.end(); ++d) rest /= *d;
  std::string rel = path_text(rest);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.empty()) return std::nullopt;
  return std::pair{project, rel};
}

fs::path comments_dir(const fs::path& project, std::string_view rel_path) {
  const std::size_t dot = rel_path.rfind('.');
  const std::string slug = file_slug(dot == std::string_view::npos ? rel_path : rel_path.substr(0, dot));
  return project / "comments" / (slug + "__" + blake3_hex(rel_path).substr(0, 8));
}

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
  std::error_code ec;
  fs::create_directories(comments_dir(project, rel_path), ec);
  if (ec) return Error{io_error_to_string(ec)};
  return write_comment(comment_file(project, rel_path, comment.id), comment);
}

std::vector<Comment> list_comments(const fs::path& project, std::string_view rel_path) {
  std::vector<Comment> out;
  std::error_code ec;
  fs::directory_iterator it(comments_dir(project, rel_path), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = path_text(it->path().filename());
    if (!name.ends_with(".json") || name.find(".conflict-") != std::string::npos) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    Result<std::string> text = read_file_text(it->path());
    if (!text.ok()) continue;
    Result<Comment> comment = json::read_text<Comment>(*text);
    if (comment.ok()) out.push_back(std::move(comment).value());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Comment& a, const Comment& b) { return a.created_at < b.created_at; });
  return out;
}

Result<Comment> set_comment_resolved(const fs::path& project, std::string_view rel_path,
                                     std::string_view id, bool resolved,
                                     std::optional<std::string> resolver, std::int64_t now_ms) {
  const fs::path file = comment_file(project, rel_path, id);
  MVL_ASSIGN_OR_RETURN(std::string text, read_file_text(file));
  MVL_ASSIGN_OR_RETURN(Comment comment, json::read_text<Comment>(text));
  comment.status = resolved ? "resolved" : "active";
  comment.resolved_by = resolved ? std::move(resolver) : std::nullopt;
  comment.updated_at = now_ms;
  MVL_TRY(write_comment(file, comment));
  return comment;
}

Status delete_comment_file(const fs::path& project, std::string_view rel_path, std::string_view id) {
  const fs::path file = comment_file(project, rel_path, id);
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  if (ec) return ok_status();
  if (!fs::remove(file, ec) && ec) return Error{io_error_to_string(ec)};
  return ok_status();
}

}  // namespace mvl
