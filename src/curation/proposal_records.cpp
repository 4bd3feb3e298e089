/*
 * Makes day tags by whole division, so 86399 gives "d0" and 86400 "d1", and converts proposals to
 * and from JSON.
 */
#include "curation/proposal_records.h"

namespace mvl {

std::string digest_day_tag(std::uint64_t secs) { return "d" + std::to_string(secs / 86400); }

Result<std::string> write_proposal_file_text(const DigestProposal& proposal) {
  return json::write_pretty(proposal);
}

Result<DigestProposal> read_proposal_text(std::string_view text) {
  return json::read_text<DigestProposal>(text);
}

}  // namespace mvl
