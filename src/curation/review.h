#pragma once
// The review of pending digest proposals: deciding and undoing the
// proposed facts (one at a time, or all open facts in one batch), dropping
// a fact's corrected card, the journal entry, the status suggestions, and
// the listing, counting, pruning and deleting of whole proposals.
//
// Every change of a proposal file happens under the one `ReviewLock` (a
// registered state): load, change, save, release; nothing is kept in
// memory between calls. Readers take no lock. The journal is replaced under
// `HistoryLock` taken inside the review lock (the watcher takes only the
// history lock, so the order cannot deadlock). Errors are the texts the
// review commands pass on: "proposal_gone", "unknown_decision: <x>",
// "fact_decided", "fact_not_in_proposal", "entry_decided", "empty_entry",
// "nothing_to_undo", "journal_entry_changed", "suggestion_gone",
// "suggestion_decided", the fact-file errors and I/O texts.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "curation/fact_files.h"
#include "curation/proposal_records.h"
#include "curation/proposals.h"
#include "documents/history_lock.h"

namespace mvl {

inline constexpr std::uint64_t kFactReviewWindowSecs = 1209600;  // 14 days
inline constexpr std::uint64_t kSettledProposalSecs = 86400;

struct ReviewLock {
  std::mutex mutex;
};

// Held for a review step whose check and act must not be split (the
// status suggestions: the decision is checked, the workspace changed and
// the decision recorded under one hold).
class ReviewGuard {
 public:
  explicit ReviewGuard(ReviewLock& lock) : guard_(lock.mutex) {}

 private:
  std::lock_guard<std::mutex> guard_;
};

// The states a fact decision writes with.
struct ReviewStates {
  ReviewLock& review;
  KnowledgeListsLock& lists;
  SessionLabelCache& labels;
  ProposalIdCache* ids = nullptr;  // when given, a fact decision finds its proposal through it
};

// Who decides and when: the local capture date "%Y-%m-%d", the signed-in
// user's name (or e-mail), the Unix seconds of the decision.
struct FactCapture {
  std::string captured;
  std::optional<std::string> author;
  std::uint64_t at = 0;
};

// The answer of keep-all: its batch id "b<secs>" and the facts it kept.
struct BatchReceipt {
  std::string batch;
  std::uint64_t count = 0;
};

constexpr auto json_record(BatchReceipt*) {
  using R = BatchReceipt;
  using namespace json::fields;
  return record("BatchReceipt", required("batch", &R::batch), required("count", &R::count));
}

// ---------------------------------------------------------------------------
// Facts

// The proposal's project and the fact's statement on one line, or none.
std::optional<std::pair<std::string, std::string>> proposal_fact(const std::filesystem::path& root,
                                                                 std::string_view id,
                                                                 std::string_view key);

// Decides one fact ("keep", "share" or "reject"): keep writes the private
// fact file, share moves it on into the shared folder. The stored decision.
Result<FactDecision> decide_proposal_fact(ReviewStates& states, const std::filesystem::path& root,
                                          std::string_view id, std::string_view key,
                                          std::string_view decision, std::string_view origin,
                                          const std::optional<std::string>& batch,
                                          const FactCapture& capture);

// The same, with the proposal's project and the fact's statement on one
// line (what `proposal_fact` gives), found in the same read of the proposal.
struct DecidedFact {
  FactDecision decision;
  std::string project;
  std::string statement;
};
Result<DecidedFact> decide_and_describe_fact(ReviewStates& states,
                                             const std::filesystem::path& root, std::string_view id,
                                             std::string_view key, std::string_view decision,
                                             std::string_view origin,
                                             const std::optional<std::string>& batch,
                                             const FactCapture& capture);

// Removes a decision and the file it wrote; success when undecided.
Status undo_fact_decision(ReviewLock& lock, const std::filesystem::path& root, std::string_view id,
                          std::string_view key);

// Keeps every open fact of every proposal, newest proposal first, under
// the batch "b<capture.at>"; facts decided in between are skipped.
Result<BatchReceipt> keep_all_facts(ReviewStates& states, const std::filesystem::path& root,
                                    const FactCapture& capture);

// Removes every decision of the batch (and its files) across proposals.
Result<std::uint64_t> undo_fact_batch(ReviewLock& lock, const std::filesystem::path& root,
                                      std::string_view batch);

// Drops the card from an open fact's `corrects` and `corrected`.
Status drop_correction(ReviewLock& lock, const std::filesystem::path& root, std::string_view id,
                       std::string_view key, std::string_view card);

// ---------------------------------------------------------------------------
// Whole proposals

std::vector<DigestProposal> list_digest_proposals(const std::filesystem::path& root);
// Deletes every pending file whose proposal has the id; never fails.
void delete_digest_proposal(const std::filesystem::path& root, std::string_view id);

struct OpenCounts {
  std::uint64_t work = 0;   // undecided suggestions and journal entries
  std::uint64_t facts = 0;  // undecided facts of proposals within 14 days
};
OpenCounts digest_open_counts(const std::filesystem::path& root, std::uint64_t now);

// Deletes the proposals that wait for nothing (facts older than 14 days
// count as settled) and were quiet for more than a day; their number.
std::uint64_t prune_decided_proposals(ReviewLock& lock, const std::filesystem::path& root,
                                      std::uint64_t now);
// The same, from one read of the folder: `kept` gets the proposals that
// stay, newest first (as `load_digest_proposals` lists them).
std::uint64_t load_and_prune_proposals(ReviewLock& lock, const std::filesystem::path& root,
                                       std::uint64_t now, std::vector<StoredProposal>& kept);

// ---------------------------------------------------------------------------
// The journal entry

// The proposal's project and its journal text on one line (200 characters).
std::optional<std::pair<std::string, std::string>> journal_summary(
    const std::filesystem::path& root, std::string_view id);

// Accepts (inserting "## <date> — digest: <project>\n\n<text>\n" below the
// journal's header block; the date is the local date of the proposal's
// creation) or rejects the journal entry.
Status decide_journal(ReviewLock& lock, const std::filesystem::path& root, std::string_view id,
                      bool accept, const std::optional<std::string>& edited, std::uint64_t now,
                      HistoryLock* history);

// Replaces journal.md through ".journal.md.tmp", recording the versions
// before and after (stamped `now`); holds the history lock when given.
Status write_journal_file(const std::filesystem::path& root, std::string_view text,
                          HistoryLock* history, std::uint64_t now);

// Takes the last accepted entry out of journal.md again (exactly that text,
// else "journal_entry_changed" and nothing changes) and clears the decision.
Status undo_journal_decision(ReviewLock& lock, const std::filesystem::path& root,
                             std::string_view id, HistoryLock* history, std::uint64_t now);

// ---------------------------------------------------------------------------
// Status suggestions

Result<std::pair<std::string, StatusSuggestion>> digest_suggestion(
    const std::filesystem::path& root, std::string_view id, std::uint64_t index);
std::optional<std::string> suggestion_decision(const std::filesystem::path& root,
                                               std::string_view id, std::uint64_t index);
std::optional<Applied> suggestion_applied(const std::filesystem::path& root, std::string_view id,
                                          std::uint64_t index);

// Records "accepted" (with what it changed) or "rejected"; the caller holds
// the review lock across its check, its change and this record.
Status decide_suggestion(const ReviewGuard& held, const std::filesystem::path& root,
                         std::string_view id, std::uint64_t index, bool accept, std::uint64_t now,
                         const std::optional<Applied>& applied);
Status clear_suggestion_decision(const ReviewGuard& held, const std::filesystem::path& root,
                                 std::string_view id, std::uint64_t index);

// Whether a status may be put back: none when it is back already, the
// previous status when it still is the suggested one, else
// "no_previous_status" / "status_changed".
Result<std::optional<std::string>> check_status_undo(const std::optional<std::string>& previous,
                                                     const std::optional<std::string>& current,
                                                     std::string_view suggested);

}  // namespace mvl
