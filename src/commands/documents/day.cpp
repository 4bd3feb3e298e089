/*
 * Gathers one user's day from the workspace: the identity gives the names to match, pending
 * digests add their undecided facts and task suggestions, and build_day_items combines them. Facts
 * the user has already read are dropped afterwards, from the `since` part only. The command runs
 * this on the blocking pool, while the tray count calls the same builder directly, so both follow
 * the same rules.
 */
#include "commands/documents/day.h"

#include <system_error>

#include "core/text.h"
#include "curation/review.h"
#include "knowledge/news.h"
#include "workspace/collections.h"
#include "workspace/config.h"
#include "workspace/front_matter_edit.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

std::vector<DayDigest> pending_digests(const fs::path& root) {
  std::vector<DayDigest> out;
  for (const DigestProposal& proposal : list_digest_proposals(root)) {
    DayDigest digest{proposal.id, proposal.project, proposal.created_secs, 0, {}};
    digest.undecided_facts =
        keep_unseen_facts(proposal.reply.facts, proposal.decisions.facts).size();
    const auto& suggestions = proposal.reply.status_suggestions;
    // The index stored is the position in the full suggestion list, not among the undecided ones.
    // With three suggestions and the first decided, the loop visits 1 and 2; if only the last is
    // "task_done", the digest holds index 2.
    for (std::size_t i : unseen_indices(0, suggestions.size(), proposal.decisions.suggestions)) {
      if (suggestions[i].kind == "task_done")
        digest.task_done.push_back({i, suggestions[i].path, suggestions[i].reason});
    }
    out.push_back(std::move(digest));
  }
  return out;
}

}  // namespace

DayOverview build_day_overview(const fs::path& root, const std::optional<Identity>& identity,
                               std::int64_t since, std::int64_t now) {
  DayContext context;
  std::optional<std::string> me;
  if (identity) {
    // A name of nothing but white space counts as missing and the e-mail address takes its place.
    // A usable name is kept untrimmed.
    const bool named = identity->name && !trim_whitespace(*identity->name).empty();
    me = named ? *identity->name : identity->email;
    context.signed_in = true;
    context.identity_id = identity->id;
    context.assignee_names = assignee_names(me, identity->email);
    context.aliases = identity_aliases(me, identity->email);
  }
  context.since = since;
  context.now = now;
  // local_day takes an unsigned time, so a negative `now` is clamped to 0; the cast alone would
  // turn -1 into a huge value.
  context.today = local_day(now < 0 ? 0 : static_cast<std::uint64_t>(now));
  DayOverview overview = build_day_items(root, context, pending_digests(root));
  // Read marks are kept per user: id 42 becomes "u42", and a signed-out user shares the key
  // "local".
  const std::string user = identity ? "u" + std::to_string(identity->id) : std::string("local");
  drop_read_facts(overview.since, root, user);
  overview.me = me;
  return overview;
}

DayCounts tray_day_counts(const fs::path& root, std::int64_t now) {
  return day_counts(build_day_overview(root, get_identity(), now, now));
}

Result<DayOverview> daily_overview(CommandContext& ctx, const std::optional<std::int64_t>& since) {
  const AppConfig config = ctx.config.load();
  std::error_code ec;
  // With the error code overload a folder that cannot be examined counts as absent instead of
  // throwing.
  if (config.workspace_root.empty() || !fs::is_directory(config.workspace_root, ec))
    return DayOverview{};
  const std::optional<Identity> identity = get_identity();
  const std::int64_t now = static_cast<std::int64_t>(ctx.clock.unix_secs().value_or(0));
  const fs::path root = config.workspace_root;
  const std::int64_t from = since.value_or(0);
  // The task captures copies, so it does not depend on this call's locals or on the context.
  Result<DayOverview> done = run_blocking(ctx.pool, [root, identity, from, now] {
    return build_day_overview(root, identity, from, now);
  });
  if (!done.ok()) return std::move(done).take_error();
  return std::move(done).value();
}

void register_day_commands(CommandTable& table) {
  table.add("daily_overview", CommandKind::async, daily_overview,
            arg<std::optional<std::int64_t>>("sinceSecs"));
}

}  // namespace mvl
