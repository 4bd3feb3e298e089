#pragma once
// Comments on workspace documents (documents/comments.h). Synchronous;
// `filePath` is the document's absolute path ("outside_workspace" when it
// does not lie inside the workspace).
//
//   read_comments(filePath)                        -> [Comment] oldest first
//   add_comment(filePath, text, anchor?)           -> Comment; needs the
//       cached identity ("sign_in_to_comment"); "empty_comment"
//   resolve_comment(filePath, commentId, resolved) -> Comment
//   delete_comment(filePath, commentId)            -> null; a missing
//                                                     comment is no error
//
// Errors also: "comments_outside_project" (not in a top-level folder),
// "Invalid comment id" (checked first), I/O and JSON error texts.

#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/comments.h"

namespace mvl {

void register_comments_commands(CommandTable& table);

Result<std::vector<Comment>> read_comments(CommandContext& ctx, const std::string& file_path);
Result<Comment> add_comment(CommandContext& ctx, const std::string& file_path,
                            const std::string& text, const std::optional<std::string>& anchor);
Result<Comment> resolve_comment(CommandContext& ctx, const std::string& file_path,
                                const std::string& comment_id, bool resolved);
Status delete_comment(CommandContext& ctx, const std::string& file_path,
                      const std::string& comment_id);

}  // namespace mvl
