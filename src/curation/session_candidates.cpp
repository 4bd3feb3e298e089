/*
 * Gathers one session's facts from the loaded proposals into a list with a single entry per key. A
 * fact passes the session test, then the decision and age tests, then the duplicate test; what
 * remains is copied with its text trimmed. Decisions are found by `fact_key`, and age matters only
 * for facts that have none.
 */
#include "curation/session_candidates.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "curation/fact_files.h"
#include "curation/proposals.h"

namespace mvl {

namespace fs = std::filesystem;

std::vector<FactCandidate> session_fact_candidates(const fs::path& workspace,
                                                   std::string_view session_id,
                                                   std::optional<std::uint64_t> now_secs) {
  std::vector<FactCandidate> out;
  std::error_code ec;
  if (!fs::is_directory(workspace, ec)) return out;
  for (const StoredProposal& stored : load_digest_proposals(workspace)) {
    const DigestProposal& proposal = stored.proposal;
    // A creation time ahead of the clock counts as age 0 instead of wrapping to a huge one.
    const bool recent =
        !now_secs || (*now_secs > proposal.created_secs ? *now_secs - proposal.created_secs : 0) <=
                         kCandidateMaxAgeSecs;
    for (const Fact& fact : proposal.reply.facts) {
      if (trim_whitespace(fact.sid) != session_id) continue;
      std::string key = fact_key(fact.statement);
      std::optional<std::string> decision;
      auto decided = proposal.decisions.facts.find(key);
      if (decided != proposal.decisions.facts.end()) {
        if (decided->second.decision == "reject") continue;
        decision = decided->second.decision;
      } else if (!recent) {
        continue;
      }
      // Compares with listed facts only, so one skipped above doesn't block its key.
      if (std::any_of(out.begin(), out.end(),
                      [&](const FactCandidate& c) { return c.key == key; })) {
        continue;
      }
      std::optional<double> score;
      // A NaN or infinite value leaves the score empty rather than reaching the list.
      if (fact.kwel && fact.kwel->confidence >= kMinKwelConfidence &&
          std::isfinite(fact.kwel->supported)) {
        score = fact.kwel->supported;
      }
      out.push_back({proposal.id, std::move(key), std::string(trim_whitespace(fact.statement)),
                     std::string(trim_whitespace(fact.quote)), std::move(decision), score});
    }
  }
  return out;
}

}  // namespace mvl
