#pragma once
// A project's first curation: the agent sessions of its last 30 days read
// and condensed (distill/bootstrap_material.h), summarised batch by batch
// by a read-only claude run with the curator's period prompt, the batch
// replies merged (by a last claude run, else locally) into one
// start-of-project proposal, stored as the pending digest proposal
// `<project>-history-d<day>.json` for the review, and the sessions of the
// last two days handed to the daily digest from their current end.
//
// One first curation runs at a time in the process: the registered state
// `BootstrapProgress` (curation/bootstrap_progress.h) holds the running
// mark and the last progress report; the command claims it with
// `BootstrapRun`.
//
// The claude runs work in a private folder of the application data folder
// (`curation-digest`, mode 0700), or in a private temporary folder of their
// own when that cannot be made; never in the shared temporary folder, where
// another user could leave agent settings for claude to pick up.
//
// Errors are texts: "no_sessions", "home_missing", "history_unreadable",
// "claude_not_found" and the run's texts, I/O texts. Blocking; run on a
// task of the pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "curation/bootstrap_progress.h"
#include "curation/fact_files.h"
#include "curation/proposal_records.h"
#include "curation/review.h"
#include "curation/state_files.h"
#include "distill/bootstrap_material.h"
#include "os/tempdir.h"

namespace mvl {

inline constexpr const char* kBootstrapRunning = "bootstrap_running";
inline constexpr const char* kNoSessions = "no_sessions";
inline constexpr const char* kHistoryUnreadable = "history_unreadable";

inline constexpr std::size_t kPeriodFactLimit = 8;
inline constexpr std::size_t kPeriodTaskLimit = 3;
inline constexpr std::size_t kMergeFactLimit = 12;
inline constexpr std::size_t kMergeTaskLimit = 5;
inline constexpr int kBatchAttempts = 2;
// Sessions written within this many seconds are handed to the daily digest.
inline constexpr std::uint64_t kLedgerHandOverSecs = 172800;

// What a first curation did.
struct BootstrapOutcome {
  std::uint64_t sessions = 0;   // sessions read
  std::uint64_t fragments = 0;  // fragments cut from them
  std::uint64_t chosen = 0;     // fragments within the budget
  std::uint64_t batches = 0;    // batches sent (at most 4)
  std::uint64_t facts = 0;      // facts of the merged reply
  std::uint64_t tasks = 0;      // "task_add" suggestions of the merged reply
  std::uint64_t failed = 0;     // batches whose reply could not be read

  bool operator==(const BootstrapOutcome&) const = default;
};

constexpr auto json_record(BootstrapOutcome*) {
  using R = BootstrapOutcome;
  using namespace json::fields;
  return record("BootstrapOutcome", required("sessions", &R::sessions),
                required("fragments", &R::fragments), required("chosen", &R::chosen),
                required("batches", &R::batches), required("facts", &R::facts),
                required("tasks", &R::tasks), required("failed", &R::failed));
}

// (stage, done, total) of one step.
using BootstrapProgressFn = std::function<void(std::string_view, std::size_t, std::size_t)>;
// One read-only curator run in the working folder: the reply text.
using CuratorRunFn =
    std::function<Result<std::string>(const std::filesystem::path&, std::string_view)>;

// The shared states and services a first curation uses.
struct BootstrapServices {
  ReviewLock& review;
  DigestLedgerLock& ledger;
  SessionLabelCache& labels;
  CuratorRunFn run;
  std::optional<std::uint64_t> now;  // Unix seconds; none when the clock cannot be read
};

// The first curation over the given sessions (oldest first) of the project
// `rel_path` inside `root`. Progress: "reading" before each session,
// "summarising" before each batch and once with done = total, "finishing"
// before the merge when a batch reply was kept.
Result<BootstrapOutcome> bootstrap_curation(const std::filesystem::path& root,
                                            std::string_view rel_path,
                                            const std::vector<BootstrapSession>& sessions,
                                            std::string_view hint, BootstrapServices& services,
                                            const std::filesystem::path& work_dir,
                                            const BootstrapProgressFn& progress);

// The local merge of batch replies: journals joined by a blank line, facts
// once per key best first (at most 12), task suggestions once per kind and
// path (at most five additions), the last project status at the end.
DigestReply merge_batch_replies(const std::vector<DigestReply>& replies);

// The compact candidates array the merge prompt carries (keys sorted).
std::string bootstrap_candidates_json(const std::vector<DigestReply>& replies);

// "<project with '/' as '_'>-history-d<day>".
std::string bootstrap_proposal_id(std::string_view rel_path, std::uint64_t now);

// Stores the merged reply as the day's history proposal under the review
// lock; a proposal of the same id keeps its decisions and its decided facts.
Status save_bootstrap_proposal(ReviewLock& review, SessionLabelCache& labels,
                               const std::filesystem::path& root, std::string_view rel_path,
                               const DigestReply& merged, std::uint64_t now);

// Sets the digest ledger offset of every session written within the last
// 48 hours (all of them without a clock) to its file's size. Never fails.
void pool_recent_bootstrap_sessions(DigestLedgerLock& ledger, const std::filesystem::path& root,
                                    std::string_view rel_path,
                                    const std::vector<BootstrapSession>& sessions,
                                    std::optional<std::uint64_t> now);

// The claude runs' working folder (see above). The temporary folder, when
// one is made, lives as long as `scratch`.
Result<std::filesystem::path> bootstrap_work_dir(std::optional<TempDir>& scratch);

// The whole first curation of a command: the description seeded from the
// hint ("files-changed" when the file changed), the sessions collected
// ("home_missing", "no_sessions"), the curation with progress reports
// stored in the slot and sent as "bootstrap-progress", "curation-changed"
// on success. The caller holds the running mark.
Result<BootstrapOutcome> bootstrap_project(CommandContext& ctx, BootstrapProgress& progress,
                                           const std::filesystem::path& root,
                                           const std::filesystem::path& project_dir,
                                           const std::string& rel_path, const std::string& hint);

}  // namespace mvl
