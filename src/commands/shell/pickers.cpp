/*
 * Opens the system's folder dialog and returns the choice as text. Choosing a workspace builds on
 * the plain picker and then saves the choice.
 */
#include "commands/shell/pickers.h"

#include "commands/workspace/folders.h"
#include "workspace/paths.h"

namespace mvl {

Result<std::optional<std::string>> pick_folder(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const std::optional<std::filesystem::path> chosen,
                       ctx.dialogs.pick_folder());
  if (!chosen) return std::optional<std::string>{};
  return std::optional<std::string>{path_text(*chosen)};
}

Result<std::optional<std::string>> pick_workspace(CommandContext& ctx) {
  MVL_ASSIGN_OR_RETURN(const std::optional<std::string> chosen, pick_folder(ctx));
  // Cancelling ends here with null, before `set_workspace` could touch the current workspace.
  if (!chosen) return chosen;
  // A refused folder returns the error instead of the path.
  MVL_TRY(set_workspace(ctx, *chosen));
  return chosen;
}

void register_pickers_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("pick_folder", K::async, pick_folder);
  table.add("pick_workspace", K::async, pick_workspace);
}

}  // namespace mvl
