#pragma once
// The digest's state files in `<workspace>/.mervoline/memory`: the ledger
// of digested transcript lengths, the pending proposals, the projects whose
// last digest found nothing, the failure and last-digest maps, and the pool
// of sessions waiting for a project's digest.
//
// Every write replaces a whole file through `write_tmp_rename`, so readers
// see the old or the new content. Readers never fail: a missing,
// unreadable or unparsable file reads as empty (0 for `last_digest_secs`).
// The maps and the pool are written compact. Locks: the ledger has its own
// (`DigestLedgerLock`, a registered state) and, like a pool's additions,
// the file's lock across processes (files/edit.h); the proposal files are
// guarded by the review lock (curation/review.h); nothing else is locked.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "curation/proposal_records.h"
#include "files/state_file.h"  // write_tmp_rename

namespace mvl {

std::filesystem::path digest_memory_dir(const std::filesystem::path& workspace);
std::filesystem::path digest_ledger_path(const std::filesystem::path& workspace);
std::filesystem::path pending_digest_dir(const std::filesystem::path& workspace);
std::filesystem::path digest_nothing_path(const std::filesystem::path& workspace);
std::filesystem::path digest_failures_path(const std::filesystem::path& workspace);
std::filesystem::path digest_last_path(const std::filesystem::path& workspace);
// `digest-pool/<project>.json`, the name used unchanged.
std::filesystem::path digest_pool_file(const std::filesystem::path& workspace,
                                       std::string_view project);

// Serialises the read-change-write of the digest ledger.
struct DigestLedgerLock {
  std::mutex mutex;
};

// The digested length of a session's transcript for a project: the key
// "<project>\0<sid>", else the bare "<sid>", else 0.
std::uint64_t digest_ledger_offset(const std::filesystem::path& workspace, std::string_view project,
                                   std::string_view sid);
// Sets "<project>\0<sid>" to the offset under the lock.
Status set_digest_ledger_offset(DigestLedgerLock& lock, const std::filesystem::path& workspace,
                                std::string_view project, std::string_view sid,
                                std::uint64_t offset);

using DigestTimes = std::map<std::string, std::uint64_t>;
using DigestFailures = std::map<std::string, DigestFailure>;

DigestTimes load_digest_nothing(const std::filesystem::path& workspace);
// A produced proposal removes the project's entry; nothing produced sets
// it to now. True when the map changed (the caller saves only then).
bool mark_digest_nothing(DigestTimes& nothing, std::string_view project, bool produced,
                         std::uint64_t now);
Status save_digest_nothing(const std::filesystem::path& workspace, const DigestTimes& nothing);

DigestFailures load_digest_failures(const std::filesystem::path& workspace);
// One more failure under the key: count + 1 (1 when new), the error's first
// non-blank line trimmed, cut to 160 characters and "…" ("unknown_error"
// when there is none).
void record_digest_failure(DigestFailures& failures, std::string_view key, std::string_view error,
                           std::uint64_t at);
Status save_digest_failures(const std::filesystem::path& workspace, const DigestFailures& failures);

DigestTimes load_digest_last(const std::filesystem::path& workspace);
Status save_digest_last(const std::filesystem::path& workspace, const DigestTimes& last);
// The largest time of `digest-last.json`; 0 when there is none.
std::uint64_t last_digest_secs(const std::filesystem::path& workspace);

std::vector<PoolEntry> load_digest_pool(const std::filesystem::path& workspace,
                                        std::string_view project);
// Appends the session unless its sid is pooled already; rewrites the pool.
Status add_to_digest_pool(const std::filesystem::path& workspace, std::string_view project,
                          std::string_view sid, const std::filesystem::path& transcript);
Status save_digest_pool(const std::filesystem::path& workspace, std::string_view project,
                        const std::vector<PoolEntry>& pool);
// Deletes the pool file; success when there is none.
Status clear_digest_pool(const std::filesystem::path& workspace, std::string_view project);

}  // namespace mvl
