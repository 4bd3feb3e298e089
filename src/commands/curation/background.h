#pragma once
// The background analysis panel. Asynchronous (reads the workspace's state
// files, its inbox and proposals).
//
//   background_overview()  -> BackgroundOverview {
//       status: BackgroundStatus {last_scan_secs, last_digest_secs,
//               live_projects, curated_projects, digest_enabled,
//               scan_enabled, work, facts_open, digest_failed,
//               digest_running, digest_nothing, today_items, overdue_items},
//       next_digest_secs,           the next digest (Unix seconds; 0 unknown)
//       digest_hour: 18,
//       digest_every_hours,         the interval; null when it is 24
//       projects: [ProjectCurationStatus {name, path, curation,
//               last_digest_secs, failed|null, retry_secs, nothing}],
//       sources: [AgentSource {name, path, found, supported}] }
//
// Without a workspace folder: an all-zero status (switches false), no
// projects; `sources` is read from the home folder all the same. `work` is
// inbox notes + journal proposals + open digest work + portal reports to
// read + open decision requests; open facts count apart. Changes nothing.
// Errors: none of its own.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/json_record.h"
#include "curation/background_status.h"
#include "curation/digest_schedule.h"

namespace mvl {

struct BackgroundOverview {
  BackgroundStatus status;
  std::uint64_t next_digest_secs = 0;
  std::uint32_t digest_hour = kDigestHour;
  std::optional<std::uint64_t> digest_every_hours;
  std::vector<ProjectCurationStatus> projects;
  std::vector<AgentSource> sources;
};

constexpr auto json_record(BackgroundOverview*) {
  using R = BackgroundOverview;
  using namespace json::fields;
  return record("BackgroundOverview", required("status", &R::status),
                required("next_digest_secs", &R::next_digest_secs),
                required("digest_hour", &R::digest_hour),
                nullable("digest_every_hours", &R::digest_every_hours),
                required("projects", &R::projects), required("sources", &R::sources));
}

void register_background_commands(CommandTable& table);

BackgroundOverview background_overview(CommandContext& ctx);

}  // namespace mvl
