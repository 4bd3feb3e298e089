#pragma once
// The slash commands offered in an agent's terminal tab
// (agent/slash_commands.h).
//
//   list_slash_commands(cwd?)  async -> [{name, description}, ...] sorted by
//                              the names' bytes; never fails. Built-in
//                              descriptions follow `ui_locale` ("pl" when
//                              unset).

#include <optional>
#include <string>
#include <vector>

#include "agent/slash_commands.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"

namespace mvl {

void register_slash_commands(CommandTable& table);

Result<std::vector<SlashCommandInfo>> list_slash_commands_command(
    CommandContext& ctx, const std::optional<std::string>& cwd);

}  // namespace mvl
