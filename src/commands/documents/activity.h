#pragma once
// The activity log of the workspace (documents/activity.h). Synchronous.
//
//   activity_list(limit?: u64) -> [Activity] newest first, "undone_at" on
//                                 reverted entries; at most min(limit,
//                                 5000), 500 without limit; never fails

#include <cstdint>
#include <optional>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "documents/activity.h"

namespace mvl {

void register_activity_commands(CommandTable& table);

std::vector<Activity> activity_list(CommandContext& ctx, const std::optional<std::uint64_t>& limit);

}  // namespace mvl
