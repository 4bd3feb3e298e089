#pragma once
// The facts that pending knowledge digests proposed from one agent session,
// as the session's context panel (agent/session_context.h) lists them for
// review.
//
// Proposals are read newest first (curation/proposals.h). A fact counts
// when its `sid`, trimmed, is the session id. A fact the reviewer rejected
// is never listed; one with another decision always is, with that decision;
// an undecided one only while its proposal is at most 14 days old (every
// proposal counts as recent when the clock is unknown). A key listed once is
// not listed again, so the newest proposal wins. The score is the judgement
// service's `supported` value when its confidence is at least 0.7. Reads
// only; no lock; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/session_context.h"

namespace mvl {

// None when the workspace root is not an existing folder.
std::vector<FactCandidate> session_fact_candidates(const std::filesystem::path& workspace,
                                                   std::string_view session_id,
                                                   std::optional<std::uint64_t> now_secs);

}  // namespace mvl
