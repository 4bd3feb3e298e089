/*
 * Finds, loads and saves pending digest proposals, going by the id stored inside each file. The
 * list and both look-ups walk the same folder, skip what they cannot read or parse, and settle
 * equal ids the same way, so they agree on which proposal an id means. The plain look-up reads the
 * files each time; the cached one remembers statuses and ids under its mutex, reads the winner
 * afresh, and falls back to the plain one if that file no longer fits.
 */
#include "curation/proposals.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/file_read.h"
#include "core/json.h"
#include "curation/state_files.h"
#include "files/root.h"

namespace mvl {

namespace fs = std::filesystem;

std::vector<StoredProposal> load_digest_proposals(const fs::path& workspace) {
  std::vector<StoredProposal> out;
  for (const fs::path& file : files::entry_paths(workspace, pending_digest_dir(workspace))) {
    if (file.extension() != ".json") continue;
    Result<std::string> text =
        files::read_text(workspace, file, kMaxTextFileBytes, files::Links::none);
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
  // Only files that can hold the id are parsed: JSON text spells a string
  // either as the writer quotes it or with backslash-u escapes, so a file with
  // neither cannot be the proposal.
  const std::string literal = json::quote(id);
  std::optional<StoredProposal> best;
  for (const fs::path& file : files::entry_paths(workspace, pending_digest_dir(workspace))) {
    if (file.extension() != ".json") continue;
    Result<std::string> text =
        files::read_text(workspace, file, kMaxTextFileBytes, files::Links::none);
    if (!text.ok()) continue;
    if (text.value().find(literal) == std::string::npos &&
        text.value().find("\\u") == std::string::npos) {
      continue;
    }
    Result<DigestProposal> proposal = read_proposal_text(text.value());
    if (!proposal.ok() || proposal.value().id != id) continue;
    // The newest wins; of equal times the first listed, as in the list.
    if (!best || proposal.value().created_secs > best->proposal.created_secs) {
      best = StoredProposal{file, std::move(proposal).value()};
    }
  }
  if (!best) return Error{"proposal_gone"};
  return std::move(*best);
}

namespace {

// One number in nanoseconds, so that times can be compared and subtracted: 2 s and 5 ns give
// 2000000005.
std::int64_t stat_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// All four must match. The inode shows a file replaced by a rename, and the change time shows a
// write whose modification time was set back afterwards.
bool same_status(const ProposalIdCache::Seen& seen, const struct stat& st) {
  return seen.size == static_cast<std::uint64_t>(st.st_size) &&
         seen.inode == static_cast<std::uint64_t>(st.st_ino) &&
         seen.mtime_ns == stat_ns(st.st_mtim) && seen.ctime_ns == stat_ns(st.st_ctim);
}

}  // namespace

Result<StoredProposal> load_digest_proposal(const fs::path& workspace, std::string_view id,
                                            ProposalIdCache& cache) {
  constexpr std::int64_t kCoarseNs = 2'000'000'000;
  std::lock_guard guard(cache.mutex);
  // Built anew on each pass and then put in place of the old map, so files that have left the
  // folder drop out of the cache.
  std::map<std::string, ProposalIdCache::Seen> seen_now;
  std::optional<std::pair<fs::path, std::uint64_t>> best;
  for (const fs::path& file : files::entry_paths(workspace, pending_digest_dir(workspace))) {
    if (file.extension() != ".json") continue;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ProposalIdCache::Seen seen;
    const auto known = cache.files.find(file.native());
    // A remembered status counts only if the file had been quiet for two seconds when it was read.
    // Modified at 10 s and read at 11.5 s, it is read again, since a later write could carry the
    // same coarse time; read at 12 s or later, it is reused.
    if (known != cache.files.end() && same_status(known->second, st) &&
        known->second.read_ns - known->second.mtime_ns >= kCoarseNs) {
      seen = known->second;
    } else {
      // The status was taken before the read. A write landing between the two leaves the older
      // status in the cache, so the next look-up sees a difference and reads again.
      seen.size = static_cast<std::uint64_t>(st.st_size);
      seen.inode = static_cast<std::uint64_t>(st.st_ino);
      seen.mtime_ns = stat_ns(st.st_mtim);
      seen.ctime_ns = stat_ns(st.st_ctim);
      seen.read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
      if (Result<std::string> text =
              files::read_text(workspace, file, kMaxTextFileBytes, files::Links::none);
          text.ok()) {
        if (Result<DigestProposal> proposal = read_proposal_text(text.value()); proposal.ok()) {
          seen.id = proposal.value().id;
          seen.created_secs = proposal.value().created_secs;
        }
      }
    }
    // The newest wins; of equal times the first listed, as in the list.
    if (seen.id == id && (!best || seen.created_secs > best->second))
      best = {file, seen.created_secs};
    seen_now.emplace(file.native(), std::move(seen));
  }
  cache.files = std::move(seen_now);
  if (!best) return Error{"proposal_gone"};
  // The cache holds only id and time, so the whole proposal has to come from its file.
  Result<std::string> text =
      files::read_text(workspace, best->first, kMaxTextFileBytes, files::Links::none);
  Result<DigestProposal> proposal =
      text.ok() ? read_proposal_text(text.value()) : Result<DigestProposal>(text.error_record());
  // Changed since it was looked at: the full look-up decides.
  if (!proposal.ok() || proposal.value().id != id) {
    // The plain look-up takes no lock, so it can be called while the mutex is held.
    cache.files.clear();
    return load_digest_proposal(workspace, id);
  }
  return StoredProposal{best->first, std::move(proposal).value()};
}

Status save_digest_proposal(const fs::path& file, const DigestProposal& proposal) {
  // The text is complete before the disk is touched, so a failed conversion leaves the old file as
  // it is.
  MVL_ASSIGN_OR_RETURN(std::string text, write_proposal_file_text(proposal));
  return write_tmp_rename(file, text);
}

}  // namespace mvl
