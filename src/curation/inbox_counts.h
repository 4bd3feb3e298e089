#pragma once
// The numbers behind the inbox badge: what waits for the user's review in the
// workspace's own files (inbox notes, distilled journal proposals, open digest
// work and returned knowledge, open digest facts) and what the portal last
// told the portal client (reports to send, decision requests to answer).
//
// Nothing here fails: a source that cannot be read counts 0. The local counts
// only read files and take no lock; the portal counts read the registered
// `PortalInboxCache` (portal/reports.h) and never wait for the network. Called
// by the `inbox_counts` command, the tray refresher and the background
// overview.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"

namespace mvl {

// The counts of the workspace's own files.
struct LocalInboxCounts {
  std::uint64_t notes = 0;        // entries of the inbox listing
  std::uint64_t journal = 0;      // pending journal proposals
  std::uint64_t digest_work = 0;  // open digest work plus returned knowledge
  std::uint64_t facts_open = 0;   // undecided digest facts of the last 14 days
  bool operator==(const LocalInboxCounts&) const = default;
};

// The badge record; `work` leaves `facts_open` out.
struct InboxCounts {
  std::uint64_t notes = 0;
  std::uint64_t journal = 0;
  std::uint64_t digest_work = 0;
  std::uint64_t facts_open = 0;
  std::uint64_t pm_reports = 0;
  std::uint64_t decisions = 0;
  std::uint64_t work = 0;
  bool operator==(const InboxCounts&) const = default;
};

constexpr auto json_record(InboxCounts*) {
  using R = InboxCounts;
  using namespace json::fields;
  return record("InboxCounts", required("notes", &R::notes), required("journal", &R::journal),
                required("digest_work", &R::digest_work), required("facts_open", &R::facts_open),
                required("pm_reports", &R::pm_reports), required("decisions", &R::decisions),
                required("work", &R::work));
}

// The four local counts at Unix time `now`; `aliases` pick the returned
// knowledge that is the user's.
LocalInboxCounts local_inbox_counts(const std::filesystem::path& root,
                                    const std::vector<std::string>& aliases, std::uint64_t now);

// All seven counts of the workspace `root`, the portal's from the cache.
InboxCounts collect_inbox_counts(CommandContext& ctx, const std::filesystem::path& root);

}  // namespace mvl
