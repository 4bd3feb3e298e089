#include "curation/proposals.h"

#include <algorithm>
#include <system_error>

#include "core/file_read.h"
#include "curation/state_files.h"

namespace mvl {

namespace fs = std::filesystem;

std::vector<StoredProposal> load_digest_proposals(const fs::path& workspace) {
  std::vector<StoredProposal> out;
  std::error_code ec;
  fs::directory_iterator it(pending_digest_dir(workspace), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".json") continue;
    Result<std::string> text = read_file_text(file);
    if (!text.ok()) continue;
    Result<DigestProposal> proposal = read_proposal_text(text.value());
    if (!proposal.ok()) continue;
    out.push_back(StoredProposal{file, std::move(proposal).value()});
  }
  std::stable_sort(out.begin(), out.end(), [](const StoredProposal& a, const StoredProposal& b) {
    return a.proposal.created_secs > b.proposal.created_secs;
  });
  return out;
}

Result<StoredProposal> load_digest_proposal(const fs::path& workspace, std::string_view id) {
  for (StoredProposal& stored : load_digest_proposals(workspace)) {
    if (stored.proposal.id == id) return std::move(stored);
  }
  return Error{"proposal_gone"};
}

Status save_digest_proposal(const fs::path& file, const DigestProposal& proposal) {
  MVL_ASSIGN_OR_RETURN(std::string text, write_proposal_file_text(proposal));
  return write_tmp_rename(file, text);
}

}  // namespace mvl
