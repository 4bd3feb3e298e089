/*
 * Gathers one snapshot for the background analysis panel from the configuration, the workspace's
 * files and the profile folder. Whatever is unavailable keeps its default, so the answer always
 * has the same shape.
 */
#include "commands/curation/background.h"

#include <filesystem>
#include <system_error>

#include "curation/digest.h"
#include "curation/inbox_counts.h"
#include "os/folders.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool folder_exists(const fs::path& root) {
  std::error_code ec;
  return !root.empty() && fs::is_directory(root, ec);
}

}  // namespace

BackgroundOverview background_overview(CommandContext& ctx) {
  const AppConfig config = ctx.config.load();
  const fs::path& root = config.workspace_root;
  const std::uint64_t now = ctx.clock.unix_secs().value_or(0);
  BackgroundOverview overview;

  if (folder_exists(root)) {
    DigestStatusInputs in;
    in.digest_enabled = config.curation_digest;
    // Either switch turns scanning on: with the digest off and the friction log on, scan_enabled
    // is still true.
    in.scan_enabled = config.curation_digest || config.friction_log;
    const InboxCounts counts = collect_inbox_counts(ctx, root);
    in.work = counts.work;
    in.facts_open = counts.facts_open;
    // Without a registered flag, digest_running keeps its default.
    if (const CuratorAgentFlag* curator = ctx.states.find<CuratorAgentFlag>()) {
      in.digest_running = curator->running.load();
    }
    // Checked again because the folder can vanish while the counts are collected.
    if (folder_exists(root)) overview.status = digest_status(root, in);
  }
  // Runs without a workspace too, then with the default last digest time.
  overview.next_digest_secs =
      next_digest_secs(now, config.digest_interval_hours, overview.status.last_digest_secs);
  if (config.digest_interval_hours != kDailyDigestInterval) {
    overview.digest_every_hours = config.digest_interval_hours;
  }
  if (folder_exists(root)) overview.projects = read_digest_last(root);
  if (std::optional<fs::path> home = profile_dir()) overview.sources = agent_session_dirs(*home);
  return overview;
}

void register_background_commands(CommandTable& table) {
  table.add("background_overview", CommandKind::async, background_overview);
}

}  // namespace mvl
