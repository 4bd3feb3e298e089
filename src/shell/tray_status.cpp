/*
 * Builds the status in layers from one loaded configuration: the basic part, then inbox counts if
 * the root is a folder, then whether the judgement service is usable; a source that is absent
 * leaves the earlier values standing.
 */
#include "shell/tray_status.h"

#include <filesystem>
#include <system_error>

#include "curation/inbox_counts.h"
#include "kwel/client.h"

namespace mvl {

BackgroundStatus tray_background_status(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  BackgroundStatus status = basic_background_status(config);
  std::error_code ec;
  if (!config.workspace_root.empty() && std::filesystem::is_directory(config.workspace_root, ec)) {
    const InboxCounts counts = collect_inbox_counts(ctx, config.workspace_root);
    status.work = counts.work;
    status.facts_open = counts.facts_open;
  }
  if (KwelState* kwel = ctx.states.find<KwelState>()) {
    status.kwel_usable = kwel_usable_now(*kwel, config, ctx.clock.unix_secs().value_or(0));
  }
  return status;
}

}  // namespace mvl
