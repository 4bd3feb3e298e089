/*
 * Reads, adds, resolves and deletes the comments of one document, given its absolute path.
 * `locate` turns that path into a project folder and a path relative to it, the pair by which the
 * storage functions find the comments. The three commands that change something also pass the
 * comments folder through check_workspace_write before storage is called; reading skips that step.
 * Checks run from the request's own values towards the disk, and their order decides which error
 * the caller sees.
 */
#include "commands/documents/comments.h"

#include "commands/guards.h"
#include "core/limits.h"
#include "core/text.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideProject = "comments_outside_project";

// A clock that gives no time yields 0, so a comment is still stored, stamped with the epoch.
std::int64_t now_ms(CommandContext& ctx) {
  return static_cast<std::int64_t>(ctx.clock.unix_millis().value_or(0));
}

struct Document {
  fs::path root;
  fs::path project;
  std::string rel_path;
};

// The root test comes before the split so that a path outside the workspace gets its own error
// code, and kOutsideProject is left for paths inside the root that belong to no project.
Result<Document> locate(CommandContext& ctx, const std::string& file_path) {
  const fs::path root = configured_root(ctx);
  if (!is_within_root(root, fs::path(file_path)))
    return Error{"outside_workspace", ErrorCode::outside_workspace};
  auto split = split_project_path(root, fs::path(file_path));
  if (!split) return Error{kOutsideProject};
  return Document{root, std::move(split->first), std::move(split->second)};
}

}  // namespace

Result<std::vector<Comment>> read_comments(CommandContext& ctx, const std::string& file_path) {
  MVL_ASSIGN_OR_RETURN(Document doc, locate(ctx, file_path));
  return list_comments(doc.project, doc.rel_path);
}

Result<Comment> add_comment(CommandContext& ctx, const std::string& file_path,
                            const std::string& text, const std::optional<std::string>& anchor) {
  const fs::path root = configured_root(ctx);
  if (!is_within_root(root, fs::path(file_path)))
    return Error{"outside_workspace", ErrorCode::outside_workspace};
  // The size limit applies to the text as sent, before trimming, so surrounding white space counts
  // towards it.
  if (std::string refused = check_text_size(text); !refused.empty()) return Error{refused};
  const std::string trimmed(trim_whitespace(text));
  if (trimmed.empty()) return Error{"empty_comment"};
  // Adding needs an identity because the comment carries its author's id and display name.
  std::optional<CommentIdentity> me = read_cached_identity();
  if (!me) return Error{"sign_in_to_comment"};
  MVL_ASSIGN_OR_RETURN(Document doc, locate(ctx, file_path));
  const fs::path dir = comments_dir(doc.project, doc.rel_path);
  // The folder is derived from the path, so it is tested against the root separately from the
  // document itself.
  if (!is_within_root(root, dir)) return Error{"outside_workspace", ErrorCode::outside_workspace};
  MVL_TRY(check_workspace_write(root, dir));
  // fetch_add returns the value before the increment, so with the counter registered two comments
  // made in the same millisecond still get different numbers, such as 4 and 5. Without it the
  // number is 0.
  CommentCounter* counter = ctx.states.find<CommentCounter>();
  const std::uint64_t n = counter != nullptr ? counter->next.fetch_add(1) : 0;
  Comment comment =
      new_comment(me->id, display_name(*me), trimmed, anchor, doc.rel_path, now_ms(ctx), n);
  MVL_TRY(save_comment(doc.project, doc.rel_path, comment));
  return comment;
}

Result<Comment> resolve_comment(CommandContext& ctx, const std::string& file_path,
                                const std::string& comment_id, bool resolved) {
  MVL_TRY(check_comment_id(comment_id));
  const fs::path root = configured_root(ctx);
  if (!is_within_root(root, fs::path(file_path)))
    return Error{"outside_workspace", ErrorCode::outside_workspace};
  // Unlike adding, resolving works without an identity: the resolver is then left empty. It is
  // passed on in the same way when `resolved` is false and the comment is reopened.
  std::optional<std::string> resolver;
  if (std::optional<CommentIdentity> me = read_cached_identity()) resolver = display_name(*me);
  MVL_ASSIGN_OR_RETURN(Document doc, locate(ctx, file_path));
  MVL_TRY(check_workspace_write(root, comments_dir(doc.project, doc.rel_path)));
  return set_comment_resolved(doc.project, doc.rel_path, comment_id, resolved, std::move(resolver),
                              now_ms(ctx));
}

Status delete_comment(CommandContext& ctx, const std::string& file_path,
                      const std::string& comment_id) {
  // The id is checked before the path is looked at, so a bad id is reported even for a document
  // outside the workspace.
  MVL_TRY(check_comment_id(comment_id));
  MVL_ASSIGN_OR_RETURN(Document doc, locate(ctx, file_path));
  MVL_TRY(check_workspace_write(doc.root, comments_dir(doc.project, doc.rel_path)));
  return delete_comment_file(doc.project, doc.rel_path, comment_id);
}

void register_comments_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("read_comments", K::sync, read_comments, arg<Text>("filePath"));
  table.add("add_comment", K::sync, add_comment, arg<Text>("filePath"), arg<Text>("text"),
            arg<std::optional<Text>>("anchor"));
  table.add("resolve_comment", K::sync, resolve_comment, arg<Text>("filePath"),
            arg<Text>("commentId"), arg<bool>("resolved"));
  table.add("delete_comment", K::sync, delete_comment, arg<Text>("filePath"),
            arg<Text>("commentId"));
}

}  // namespace mvl
