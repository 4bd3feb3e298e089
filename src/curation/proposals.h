#pragma once
// The pending digest proposals of a workspace, one `<id>.json` file each in
// `.mervoline/memory/pending-digest` (curation/state_files.h).
//
// A proposal is found by the `id` inside its file, never by the file name.
// Loading takes no lock and never fails: unreadable or unparsable files are
// skipped. Whoever changes a proposal holds the review lock
// (curation/review.h) around loading it, changing it and saving it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

// What the look-up by id learned of each pending file: its status when it
// was read (size, inode, modification and change times) and the id and
// creation time inside it (no id when it could not be read as a proposal).
// A registered state of the curation subsystem, held only by
// `load_digest_proposal` below, which reads a file again when its status
// differs, or when it changed within two seconds before it was read (file
// times are coarse).
struct ProposalIdCache {
  struct Seen {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::int64_t read_ns = 0;
    std::optional<std::string> id;
    std::uint64_t created_secs = 0;
  };
  std::mutex mutex;
  std::map<std::string, Seen> files;  // by the file's path
};

// The same answer as the look-up above, opening only the files whose status
// changed since the cache last saw them, and the one it answers with.
Result<StoredProposal> load_digest_proposal(const std::filesystem::path& workspace,
                                            std::string_view id, ProposalIdCache& cache);

// Writes the proposal pretty-printed through its "tmp" sibling and a rename,
// creating missing folders; on failure the file is unchanged.
Status save_digest_proposal(const std::filesystem::path& file, const DigestProposal& proposal);

}  // namespace mvl
