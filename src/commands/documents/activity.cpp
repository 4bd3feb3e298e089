/*
 * Answers `activity_list` by passing the configured root and the caller's optional limit straight
 * to `list_activity`, which alone decides how an absent limit is read.
 */
#include "commands/documents/activity.h"

#include "commands/guards.h"

namespace mvl {

std::vector<Activity> activity_list(CommandContext& ctx,
                                    const std::optional<std::uint64_t>& limit) {
  return list_activity(configured_root(ctx), limit);
}

void register_activity_commands(CommandTable& table) {
  table.add("activity_list", CommandKind::sync, activity_list,
            arg<std::optional<std::uint64_t>>("limit"));
}

}  // namespace mvl
