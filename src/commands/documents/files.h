#pragma once
// Commands of plain file access for the front end. Paths are taken as
// passed; the two-root guard of documents/file_access.h accepts a path
// strictly inside the workspace root or the sync folder ("outside_workspace").
// Nothing here records activity, versions or events.
//
//   read_local_file(path)            sync  -> the file's text;
//                                             "outside_workspace"
//   write_local_file(path, content, expected?)
//                                    sync  -> null; "outside_workspace",
//                                             "bad_file_path"; missing parent
//                                             folders are created; the write
//                                             is atomic. With `expected` (the
//                                             text the caller read) only while
//                                             the file still holds it, else
//                                             "file_changed_on_disk"
//   delete_local_file(path)          sync  -> null (also when nothing is
//                                             there); "outside_workspace"; a
//                                             folder is refused
//   read_html_file(path)             sync  -> the page's text;
//                                             "Only .html files allowed",
//                                             "outside_workspace",
//                                             "html_too_big" (> 5 MiB)
//   open_external(path)              sync  -> null; "outside_workspace" (the
//                                             workspace root only); an
//                                             executable file or a ".desktop"
//                                             entry opens its folder instead
//   open_url(url)                    sync  -> null; "open_url: scheme not
//                                             allowed — only http, https,
//                                             mailto are permitted (got: …)"
//   list_local_files                 async -> [LocalTeam] of the knowledge
//                                             mirror, then the sync folder
//
// Every path command also answers "control_character_in_path",
// "name_too_long", "link_refused" (a link out of the root), "dangling_link"
// and "not_a_regular_file"; writes and deletes "state_folder_protected" for
// the program's own `.mervoline` folders. Any other failure is the I/O
// error's or the opener's own text.

#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/file_access.h"

namespace mvl {

void register_files_commands(CommandTable& table);

Result<std::string> read_local_file_command(CommandContext& ctx, const std::string& path);
Status write_local_file_command(CommandContext& ctx, const std::string& path,
                                const std::string& content,
                                const std::optional<std::string>& expected);
Status delete_local_file_command(CommandContext& ctx, const std::string& path);
Result<std::string> read_html_file_command(CommandContext& ctx, const std::string& path);
Status open_external(CommandContext& ctx, const std::string& path);
Status open_url(CommandContext& ctx, const std::string& url);
Result<std::vector<LocalTeam>> list_local_files_command(CommandContext& ctx);

}  // namespace mvl
