#pragma once
// The pending digest proposals of a workspace, one `<id>.json` file each in
// `.mervoline/memory/pending-digest` (curation/state_files.h).
//
// A proposal is found by the `id` inside its file, never by the file name.
// Loading takes no lock and never fails: unreadable or unparsable files are
// skipped. Whoever changes a proposal holds the review lock
// (curation/review.h) around loading it, changing it and saving it.

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "curation/proposal_records.h"

namespace mvl {

struct StoredProposal {
  std::filesystem::path file;
  DigestProposal proposal;
};

// Every readable proposal, newest `created_secs` first (stable: equal times
// keep the folder's listing order).
std::vector<StoredProposal> load_digest_proposals(const std::filesystem::path& workspace);

// The first (newest) proposal with the id, or "proposal_gone".
Result<StoredProposal> load_digest_proposal(const std::filesystem::path& workspace,
                                            std::string_view id);

// Writes the proposal pretty-printed through its "tmp" sibling and a rename,
// creating missing folders; on failure the file is unchanged.
Status save_digest_proposal(const std::filesystem::path& file, const DigestProposal& proposal);

}  // namespace mvl
