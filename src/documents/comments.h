#pragma once
// Comments on workspace documents: one JSON file per comment in the
// document's comment folder, `<project>/comments/<slug>__<8 hex>/<id>.json`,
// where the project is the document's top-level workspace folder, the slug
// is `file_slug` of its project-relative path before the last "." and the
// hex digits begin `blake3_hex` of the whole relative path. Files whose
// names hold ".conflict-" (copies the project sync leaves) are never listed.
// Comment files are written through a temporary sibling and a rename.
//
// A comment's id is "<created_at>-<author id>-<counter>-<slug of the text,
// 40 characters at most>"; the counter is the registered `CommentCounter`,
// counting from 0 at each start. No lock: every operation reads or writes
// one whole file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

struct Comment {
  std::string id;
  std::int64_t author_id = 0;
  std::string author_name;
  std::string text;
  std::string status;           // "active" or "resolved"
  std::int64_t created_at = 0;  // Unix milliseconds
  std::int64_t updated_at = 0;
  std::optional<std::string> anchor;
  std::optional<std::string> resolved_by;
  std::string md_rel_path;
};

constexpr auto json_record(Comment*) {
  using R = Comment;
  using namespace json::fields;
  return record("Comment", required("id", &R::id), required("author_id", &R::author_id),
                required("author_name", &R::author_name), required("text", &R::text),
                required("status", &R::status), required("created_at", &R::created_at),
                required("updated_at", &R::updated_at), nullable("anchor", &R::anchor),
                nullable("resolved_by", &R::resolved_by),
                defaulted("md_rel_path", &R::md_rel_path));
}

// The signed-in user as the portal client caches it (`identity.json` in the
// application configuration folder); only the fields comments use.
struct CommentIdentity {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  std::int64_t team_id = 0;
};

constexpr auto json_record(CommentIdentity*) {
  using R = CommentIdentity;
  using namespace json::fields;
  return record("Identity", required("id", &R::id), required("email", &R::email),
                nullable("name", &R::name), required("team_id", &R::team_id).alias("teamId"));
}

// The process's comment counter. Added by the documents subsystem.
struct CommentCounter {
  std::atomic<std::uint64_t> next{0};
};

inline constexpr const char* kInvalidCommentId = "Invalid comment id";

// The cached identity, or none when there is no valid `identity.json`.
std::optional<CommentIdentity> read_cached_identity();

// The name shown for a user: the trimmed name when not empty, else e-mail.
std::string display_name(const CommentIdentity& identity);

// Folds Polish letters, keeps letters, digits, "-" and "_", joins the
// words with "-", lower-cased; "task" when nothing is left.
std::string file_slug(std::string_view text);

// (project folder, project-relative path) of a document, or none when it
// does not lie in a top-level folder of the workspace.
std::optional<std::pair<std::filesystem::path, std::string>> split_project_path(
    const std::filesystem::path& workspace_root, const std::filesystem::path& document);

std::filesystem::path comments_dir(const std::filesystem::path& project, std::string_view rel_path);

Status check_comment_id(std::string_view id);

Comment new_comment(std::int64_t author_id, std::string author_name, std::string text,
                    std::optional<std::string> anchor, std::string rel_path, std::int64_t now_ms,
                    std::uint64_t counter);

Status save_comment(const std::filesystem::path& project, std::string_view rel_path,
                    const Comment& comment);

// Oldest first (stable by `created_at`); unreadable files are left out.
std::vector<Comment> list_comments(const std::filesystem::path& project, std::string_view rel_path);

Result<Comment> set_comment_resolved(const std::filesystem::path& project,
                                     std::string_view rel_path, std::string_view id, bool resolved,
                                     std::optional<std::string> resolver, std::int64_t now_ms);

// A missing comment is no error.
Status delete_comment_file(const std::filesystem::path& project, std::string_view rel_path,
                           std::string_view id);

}  // namespace mvl
