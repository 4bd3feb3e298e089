/*
 * Forwards plain file requests from the front end to the file access functions and hands openings
 * to the system opener. Each path command loads the configuration anew, so a changed root applies
 * from the next call. The path and URL rules are applied before the opener is reached.
 */
#include "commands/documents/files.h"

#include "documents/file_access.h"

namespace mvl {

Result<std::string> read_local_file_command(CommandContext& ctx, const std::string& path) {
  return read_local_file(ctx.config.load(), path);
}

Status write_local_file_command(CommandContext& ctx, const std::string& path,
                                const std::string& content,
                                const std::optional<std::string>& expected) {
  // Presence decides, not content: an empty `expected` still asks for the comparison, against an
  // empty text. Only an absent one overwrites without comparing.
  if (expected) return write_local_file_if_unchanged(ctx.config.load(), path, content, *expected);
  return write_local_file(ctx.config.load(), path, content);
}

Status delete_local_file_command(CommandContext& ctx, const std::string& path) {
  return delete_local_file(ctx.config.load(), path);
}

Result<std::string> read_html_file_command(CommandContext& ctx, const std::string& path) {
  return read_html_file(ctx.config.load(), path);
}

Status open_external(CommandContext& ctx, const std::string& path) {
  // The opener gets the returned target, not the path passed in, since the two can differ: for an
  // executable file the target is its folder.
  MVL_ASSIGN_OR_RETURN(const std::filesystem::path target,
                       external_open_target(ctx.config.load(), path));
  return ctx.opener.open_path(target);
}

Status open_url(CommandContext& ctx, const std::string& url) {
  // The check must stay ahead of the opener, because nothing else here restricts the scheme.
  MVL_TRY(check_open_url(url));
  return ctx.opener.open_url(url);
}

Result<std::vector<LocalTeam>> list_local_files_command(CommandContext& ctx) {
  return list_knowledge_files(ctx.config.load());
}

void register_files_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("read_local_file", K::sync, read_local_file_command, arg<Text>("path"));
  table.add("write_local_file", K::sync, write_local_file_command, arg<Text>("path"),
            arg<Text>("content"), arg<std::optional<Text>>("expected"));
  table.add("delete_local_file", K::sync, delete_local_file_command, arg<Text>("path"));
  table.add("read_html_file", K::sync, read_html_file_command, arg<Text>("path"));
  table.add("open_external", K::sync, open_external, arg<Text>("path"));
  table.add("open_url", K::sync, open_url, arg<Text>("url"));
  table.add("list_local_files", K::async, list_local_files_command);
}

}  // namespace mvl
