/*
 * Filters a list of agent sessions down to those of one project. A session passes the cheap id
 * check first, then the lookup of linked roots by its folder, and only when that finds no match
 * the comparison of canonical paths. The order of the input is kept, and repeated sessions are not
 * merged.
 */
#include "agent/project_sessions.h"

#include <algorithm>
#include <chrono>

#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> modified_secs(const fs::path& file) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch need not be the Unix one, so the time is converted to the system clock
  // before its seconds are counted.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count would wrap to a huge unsigned number, so it is reported as unknown.
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

}  // namespace

bool is_agent_session_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::vector<ProjectSession> next_project_session(const ProjectRef& project,
                                                 const fs::path& workspace_root,
                                                 const std::vector<LinkedRoot>& linked_roots,
                                                 const std::vector<SessionFile>& sessions) {
  std::vector<ProjectSession> kept;
  for (const SessionFile& session : sessions) {
    if (!is_agent_session_id(session.id)) continue;
    const std::vector<std::string> owners =
        linked_roots_for_path(workspace_root, linked_roots, session.cwd);
    const bool linked = std::find(owners.begin(), owners.end(), project.name) != owners.end();
    if (!linked && !path_starts_with(canonical_or_same(session.cwd), project.folder)) continue;
    kept.push_back({session, modified_secs(session.path)});
  }
  return kept;
}

}  // namespace mvl
