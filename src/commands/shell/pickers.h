#pragma once
// The folder pickers: the system's folder dialog through the context's
// `FolderDialog` (a headless program has none: "no window system").
// Asynchronous: each call waits for the user on a task of the pool.
//
//   pick_folder     async -> the chosen folder's path, or null when the user
//                            cancelled; "channel closed" when the dialog went
//                            away without an answer. Changes nothing.
//   pick_workspace  async -> the chosen folder's path, made the workspace
//                            through `set_workspace` (saved, then
//                            "workspace-changed" with the path), or null when
//                            cancelled (nothing changes, nothing is emitted);
//                            "not_a_folder", the save's error text, or the
//                            dialog's errors as above

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"

namespace mvl {

void register_pickers_commands(CommandTable& table);

Result<std::optional<std::string>> pick_folder(CommandContext& ctx);
Result<std::optional<std::string>> pick_workspace(CommandContext& ctx);

}  // namespace mvl
