#pragma once
// The day overview of the Today view (documents/day_overview.h) with the
// user's identity, the pending digests and the read marks of knowledge.
//
//   daily_overview(sinceSecs?) (async) -> DayOverview; sinceSecs absent or
//        null counts as 0. Without an existing workspace folder the empty
//        overview (today "", every list empty). Errors: only the pool's
//        description of a failed blocking task.
//
// The tray's status line counts today's items with `tray_day_counts`.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/day_overview.h"
#include "portal/identity.h"

namespace mvl {

void register_day_commands(CommandTable& table);

// The whole overview for `identity` (none: signed out) at `now`; today is
// the local date of `now`. Never fails.
DayOverview build_day_overview(const std::filesystem::path& root,
                               const std::optional<Identity>& identity, std::int64_t since,
                               std::int64_t now);

// The distinct items of `now` (and how many are overdue) for the cached
// identity, with since = now.
DayCounts tray_day_counts(const std::filesystem::path& root, std::int64_t now);

Result<DayOverview> daily_overview(CommandContext& ctx, const std::optional<std::int64_t>& since);

}  // namespace mvl
