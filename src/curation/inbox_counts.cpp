/*
 * Puts together the numbers behind the inbox badge. One step counts what the workspace's files
 * hold; the other adds the cached portal numbers to it and forms the total.
 */
#include "curation/inbox_counts.h"

#include "curation/returned.h"
#include "curation/review.h"
#include "distill/proposals.h"
#include "documents/inbox.h"
#include "portal/identity.h"
#include "portal/reports.h"

namespace mvl {

LocalInboxCounts local_inbox_counts(const std::filesystem::path& root,
                                    const std::vector<std::string>& aliases, std::uint64_t now) {
  LocalInboxCounts counts;
  const Result<std::vector<InboxItem>> notes = list_inbox_notes(root);
  counts.notes = notes.ok() ? notes.value().size() : 0;
  counts.journal = count_pending_proposals(root);
  const OpenCounts open = digest_open_counts(root, now);
  counts.digest_work = open.work + collect_returned_items(root, aliases).size();
  counts.facts_open = open.facts;
  return counts;
}

InboxCounts collect_inbox_counts(CommandContext& ctx, const std::filesystem::path& root) {
  // Without a clock reading `now` is 0, and the counts are still made.
  const LocalInboxCounts local =
      local_inbox_counts(root, my_aliases(), ctx.clock.unix_secs().value_or(0));
  const PortalCounts portal = cached_portal_inbox_counts(ctx, root);
  InboxCounts counts;
  counts.notes = local.notes;
  counts.journal = local.journal;
  counts.digest_work = local.digest_work;
  counts.facts_open = local.facts_open;
  counts.pm_reports = portal.pending_reports;
  counts.decisions = portal.open_decisions;
  // Open facts are reported beside the total: 2 notes, 1 journal entry, 3 digest items, 1 report,
  // 0 decisions and 5 open facts give 7.
  counts.work =
      counts.notes + counts.journal + counts.digest_work + counts.pm_reports + counts.decisions;
  return counts;
}

}  // namespace mvl
