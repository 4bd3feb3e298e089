/*
 * Builds a status snapshot of the digest for a workspace, and lists agent session folders with
 * whether each exists under a home folder. digest_status copies the caller's inputs, loads the
 * stored records by project name, then matches them against the projects now listed.
 */
#include "curation/background_status.h"

#include <algorithm>
#include <system_error>

#include "curation/projects.h"
#include "curation/state_files.h"
#include "distill/scanner.h"
#include "workspace/documents.h"

namespace mvl {

namespace fs = std::filesystem;

BackgroundStatus digest_status(const fs::path& workspace, const DigestStatusInputs& in) {
  BackgroundStatus s;
  s.digest_enabled = in.digest_enabled;
  s.scan_enabled = in.scan_enabled;
  s.work = in.work;
  s.facts_open = in.facts_open;
  s.digest_running = in.digest_running;
  s.last_scan_secs = friction_last_scan(workspace);
  const DigestTimes last = load_digest_last(workspace);
  const DigestTimes nothing = load_digest_nothing(workspace);
  const DigestFailures failures = load_digest_failures(workspace);
  // Covers every stored record, even of a project no longer listed, unlike the counts below.
  for (const auto& [project, secs] : last) s.last_digest_secs = std::max(s.last_digest_secs, secs);
  bool any_digested = false;
  bool all_nothing = true;
  for (const ProjectEntry& project : list_projects(workspace)) {
    ++s.live_projects;
    // A project with curation off counts as live only; its failures and digests are ignored.
    if (!project_curation_on(project.path)) continue;
    ++s.curated_projects;
    if (failures.contains(project.name)) ++s.digest_failed;
    if (last.contains(project.name)) {
      any_digested = true;
      if (!nothing.contains(project.name)) all_nothing = false;
    }
  }
  // all_nothing starts true, so any_digested keeps a workspace without digests from reporting
  // "nothing".
  s.digest_nothing = any_digested && all_nothing;
  return s;
}

std::vector<AgentSource> agent_session_dirs(const fs::path& home) {
  std::error_code ec;
  const auto source = [&](std::string name, const char* display, const fs::path& folder) {
    // With `ec`, a failed lookup gives false instead of throwing.
    return AgentSource{std::move(name), display, fs::is_directory(home / folder, ec), true};
  };
  return {source("Claude Code", "~/.claude/projects", fs::path(".claude") / "projects"),
          source("Codex", "~/.codex/sessions", fs::path(".codex") / "sessions")};
}

}  // namespace mvl
