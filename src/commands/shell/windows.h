#pragma once
// Commands over the program's windows, answered by the desktop through the
// context's window host (a headless program has no windows). Synchronous.
//
//   take_pending_view -> "today" | "inbox" | null; the view the tray asked
//                        the dashboard to show, cleared by the call; never fails
//   switch_view(view) -> null; "home" shows the `dashboard` web view of
//                        `main` and hides `editor`, "files" the reverse;
//                        "Unknown view: <view>", "dashboard webview not found",
//                        "editor webview not found"

#include <optional>
#include <string>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"

namespace mvl {

void register_windows_commands(CommandTable& table);

std::optional<std::string> take_pending_view(CommandContext& ctx);
Status switch_view(CommandContext& ctx, const std::string& view);

}  // namespace mvl
