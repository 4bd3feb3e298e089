#pragma once
// The digest's status as the tray and the background overview read it:
// `BackgroundStatus` of a workspace and the agents' session folders of this
// machine. Reads only, never fails (missing files count as empty); any
// thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "workspace/config.h"

namespace mvl {

// The JSON form has the keys in field order; `mode` and `kwel_usable`
// travel with the record but are not written.
struct BackgroundStatus {
  std::uint64_t last_scan_secs = 0;
  std::uint64_t last_digest_secs = 0;
  std::uint64_t live_projects = 0;
  std::uint64_t curated_projects = 0;
  bool digest_enabled = false;
  bool scan_enabled = false;
  std::uint64_t work = 0;
  std::uint64_t facts_open = 0;
  std::uint64_t digest_failed = 0;
  bool digest_running = false;
  bool digest_nothing = false;
  std::uint64_t today_items = 0;
  std::uint64_t overdue_items = 0;

  BackgroundAnalysis mode = BackgroundAnalysis::kwel;
  bool kwel_usable = false;
};

constexpr auto json_record(BackgroundStatus*) {
  using R = BackgroundStatus;
  using namespace json::fields;
  return record(
      "BackgroundStatus", required("last_scan_secs", &R::last_scan_secs),
      required("last_digest_secs", &R::last_digest_secs),
      required("live_projects", &R::live_projects),
      required("curated_projects", &R::curated_projects),
      required("digest_enabled", &R::digest_enabled), required("scan_enabled", &R::scan_enabled),
      required("work", &R::work), required("facts_open", &R::facts_open),
      required("digest_failed", &R::digest_failed), required("digest_running", &R::digest_running),
      required("digest_nothing", &R::digest_nothing), required("today_items", &R::today_items),
      required("overdue_items", &R::overdue_items));
}

// What the status is computed from besides the workspace's files.
struct DigestStatusInputs {
  bool digest_enabled = false;
  bool scan_enabled = false;
  std::uint64_t work = 0;        // open review work
  std::uint64_t facts_open = 0;  // undecided facts (not part of `work`)
  bool digest_running = false;   // a curator run is under way
};

// The status of the workspace: the last session scan, the newest digest,
// the active and curated projects, the curated projects with a recorded
// failure, and `digest_nothing` when at least one curated project was
// digested and every digested curated project found nothing. The day's
// item counts stay 0.
BackgroundStatus digest_status(const std::filesystem::path& workspace,
                               const DigestStatusInputs& in);

struct AgentSource {
  std::string name;
  std::string path;
  bool found = false;
  bool supported = true;

  bool operator==(const AgentSource&) const = default;
};

constexpr auto json_record(AgentSource*) {
  using R = AgentSource;
  using namespace json::fields;
  return record("AgentSource", required("name", &R::name), required("path", &R::path),
                required("found", &R::found), required("supported", &R::supported));
}

// "Claude Code" in "~/.claude/projects" and "Codex" in "~/.codex/sessions",
// each found when that folder exists under `home`.
std::vector<AgentSource> agent_session_dirs(const std::filesystem::path& home);

}  // namespace mvl
