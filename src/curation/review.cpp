/*
 * Applies the user's verdicts on pending digest proposals: facts become knowledge files, journal
 * entries go into journal.md, and status suggestions are only recorded. A decision loads the
 * proposal afresh, checks it is still open, changes the outside file first and saves the proposal
 * last, so a recorded verdict follows work already done. Fact and journal decisions take the
 * review mutex and then the project file lock; the suggestion functions instead rely on a guard
 * the caller holds. Facts are addressed by a key derived from their statement, suggestions by
 * their position in the reply. Pruning uses the same decisions and their times to tell which
 * proposals are finished.
 */
#include "curation/review.h"

#include <algorithm>
#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "curation/projects.h"
#include "curation/state_files.h"
#include "distill/journal.h"
#include "documents/history.h"
#include "documents/inbox.h"
#include "files/edit.h"
#include "files/root.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSummaryChars = 200;

// Recomputes the key of each statement, as no key is read from the fact itself. The first match
// wins, so facts with equal keys share one decision. The pointer refers into `reply.facts` and
// stays valid only while that list is not changed; changing `decisions` does not affect it.
Fact* find_fact(DigestProposal& proposal, std::string_view key) {
  for (Fact& fact : proposal.reply.facts) {
    if (fact_key(fact.statement) == key) return &fact;
  }
  return nullptr;
}

// The subtraction is unsigned, so a creation time ahead of `now` must give 0. With created 500 and
// now 400 a plain difference would wrap to a huge age and make a new proposal look expired.
std::uint64_t age_of(const DigestProposal& proposal, std::uint64_t now) {
  return now > proposal.created_secs ? now - proposal.created_secs : 0;
}

// A fact is open while its key is missing from the decisions; a rejection closes it just as a keep
// does. False for a proposal without facts.
bool has_open_fact(const DigestProposal& proposal) {
  return std::any_of(proposal.reply.facts.begin(), proposal.reply.facts.end(),
                     [&](const Fact& fact) {
                       return !proposal.decisions.facts.contains(fact_key(fact.statement));
                     });
}

// Decisions are keyed by the decimal index, so the order of `status_suggestions` must not change
// once one is decided. Three suggestions with "0" and "2" decided leave one open.
std::uint64_t open_suggestions(const DigestProposal& proposal) {
  std::uint64_t open = 0;
  for (std::size_t i = 0; i < proposal.reply.status_suggestions.size(); ++i) {
    open += proposal.decisions.suggestions.contains(std::to_string(i)) ? 0 : 1;
  }
  return open;
}

// Either verdict, "accepted" or "rejected", closes the entry, and a proposal without a journal
// text has nothing to wait for.
bool journal_open(const DigestProposal& proposal) {
  return proposal.reply.journal.has_value() && !proposal.decisions.journal.has_value();
}

fs::path journal_path(const fs::path& root) { return root / "journal.md"; }

// The journal text; "# Dziennik\n" when there is none yet. An existing
// journal that cannot be read as text is never replaced: its error.
Result<std::string> read_journal(const fs::path& root) {
  std::error_code ec;
  // `symlink_status` looks at the link itself, so a link whose target is gone still counts as an
  // existing journal and goes to `read_text` instead of being taken for a missing one.
  if (!fs::exists(fs::symlink_status(journal_path(root), ec))) return std::string("# Dziennik\n");
  return files::read_text(root, journal_path(root));
}

}  // namespace

// ---------------------------------------------------------------------------
// Facts

std::optional<std::pair<std::string, std::string>> proposal_fact(const fs::path& root,
                                                                 std::string_view id,
                                                                 std::string_view key) {
  // A proposal that cannot be loaded and a key that matches no fact both give none; callers cannot
  // tell them apart here.
  Result<StoredProposal> stored = load_digest_proposal(root, id);
  if (!stored.ok()) return std::nullopt;
  const Fact* fact = find_fact(stored.value().proposal, key);
  if (!fact) return std::nullopt;
  return std::make_pair(stored.value().proposal.project, one_line(fact->statement));
}

Result<FactDecision> decide_proposal_fact(ReviewStates& states, const fs::path& root,
                                          std::string_view id, std::string_view key,
                                          std::string_view decision, std::string_view origin,
                                          const std::optional<std::string>& batch,
                                          const FactCapture& capture) {
  MVL_ASSIGN_OR_RETURN(
      DecidedFact decided,
      decide_and_describe_fact(states, root, id, key, decision, origin, batch, capture));
  // Moved explicitly because a member of a local is not moved out by a plain return.
  return std::move(decided.decision);
}

// The order is check, write the file, share it, record, save. Since saving comes last, a stored
// decision names a file that was already written, and an error on the way leaves the proposal file
// as it was.
Result<DecidedFact> decide_and_describe_fact(ReviewStates& states, const fs::path& root,
                                             std::string_view id, std::string_view key,
                                             std::string_view decision, std::string_view origin,
                                             const std::optional<std::string>& batch,
                                             const FactCapture& capture) {
  // Tested before any lock is taken, so an unknown word costs no waiting and touches no file.
  if (decision != "reject" && decision != "share" && decision != "keep") {
    return Error{"unknown_decision: " + std::string(decision)};
  }
  // The mutex comes before the project file lock, here and in the other functions that take both;
  // keep that order. Both are held until return, so the check for an earlier decision and the save
  // cannot be split.
  std::lock_guard guard(states.review.mutex);
  // One decision at a time across processes as well: deciding twice at once
  // finds the first decision made.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, states.ids
                                                  ? load_digest_proposal(root, id, *states.ids)
                                                  : load_digest_proposal(root, id));
  DigestProposal& proposal = stored.proposal;
  // Checked before the fact is looked up, and with its own error code: `keep_all_facts` relies on
  // that code to skip a fact decided meanwhile instead of stopping.
  if (proposal.decisions.facts.contains(std::string(key)))
    return Error{"fact_decided", ErrorCode::fact_decided};
  const Fact* fact = find_fact(proposal, key);
  if (!fact) return Error{"fact_not_in_proposal"};
  std::optional<std::string> file;
  // A rejection writes nothing, and its decision is stored with no file name.
  if (decision != "reject") {
    MVL_ASSIGN_OR_RETURN(std::string name,
                         write_session_fact_file(states.labels, root, proposal, *fact,
                                                 capture.captured, capture.author, origin));
    // Sharing works on the file written just above, under the name that call returned, so it
    // cannot come first. `name` is moved away only afterwards.
    if (decision == "share") {
      MVL_TRY(share_fact_file(states.lists, root, proposal.project, name, name, capture.at));
    }
    file = std::move(name);
  }
  FactDecision stored_decision{std::string(decision), std::move(file), capture.at,
                               std::string(origin), batch};
  // Copied, not moved, because the same decision is returned below.
  proposal.decisions.facts[std::string(key)] = stored_decision;
  MVL_TRY(save_digest_proposal(stored.file, proposal));
  // `fact` is still valid here: only the decisions changed since it was found.
  return DecidedFact{std::move(stored_decision), proposal.project, one_line(fact->statement)};
}

Status undo_fact_decision(ReviewLock& lock, const fs::path& root, std::string_view id,
                          std::string_view key) {
  std::lock_guard guard(lock.mutex);
  // One decision at a time across processes as well: deciding twice at once
  // finds the first decision made.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  auto it = stored.proposal.decisions.facts.find(std::string(key));
  // Nothing to undo is a success, and the proposal file is not rewritten.
  if (it == stored.proposal.decisions.facts.end()) return ok_status();
  // The file goes before the decision, because the decision is what tells which file to remove. If
  // the removal fails, the stored decision stays and the undo can be tried again.
  MVL_TRY(remove_fact_file(root, stored.proposal.project, it->second));
  stored.proposal.decisions.facts.erase(it);
  return save_digest_proposal(stored.file, stored.proposal);
}

// Takes no lock itself: `decide_proposal_fact` takes the review mutex for each fact, and a
// `std::mutex` must not be locked twice by one thread. For the same reason a caller must not hold
// the review lock. Other decisions can therefore happen between two facts.
Result<BatchReceipt> keep_all_facts(ReviewStates& states, const fs::path& root,
                                    const FactCapture& capture) {
  // The id comes from the decision time alone: `at` = 1700000000 gives "b1700000000". It is stored
  // in each decision, which is how `undo_fact_batch` finds them.
  BatchReceipt receipt{"b" + std::to_string(capture.at), 0};
  for (const StoredProposal& stored : load_digest_proposals(root)) {
    std::vector<std::string> keys;
    for (const Fact& fact : stored.proposal.reply.facts) {
      std::string key = fact_key(fact.statement);
      if (stored.proposal.decisions.facts.contains(key)) continue;
      // Facts with equal keys are one decision, so a key is tried and counted once.
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(std::move(key));
    }
    for (const std::string& key : keys) {
      Result<FactDecision> decided = decide_proposal_fact(states, root, stored.proposal.id, key,
                                                          "keep", "bulk", receipt.batch, capture);
      if (decided.ok()) {
        ++receipt.count;
      } else if (decided.code() != ErrorCode::fact_decided) {
        // Any other error ends the run. Facts kept before it are already saved under the batch id;
        // they are not rolled back.
        return std::move(decided).take_error();
      }
    }
  }
  return receipt;
}

Result<std::uint64_t> undo_fact_batch(ReviewLock& lock, const fs::path& root,
                                      std::string_view batch) {
  std::lock_guard guard(lock.mutex);
  // One decision at a time across processes as well: deciding twice at once
  // finds the first decision made.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  std::uint64_t removed = 0;
  for (StoredProposal& stored : load_digest_proposals(root)) {
    auto& facts = stored.proposal.decisions.facts;
    bool changed = false;
    for (auto it = facts.begin(); it != facts.end();) {
      // An absent batch never equals a given one, so facts decided singly are left alone, even if
      // `batch` is an empty string.
      if (it->second.batch != batch) {
        ++it;
        continue;
      }
      MVL_TRY(remove_fact_file(root, stored.proposal.project, it->second));
      // `erase` gives the next element, so the iterator is advanced only in the branch that skips.
      it = facts.erase(it);
      changed = true;
      ++removed;
    }
    // One save per proposal after all its matches; proposals without a match are not rewritten.
    if (changed) MVL_TRY(save_digest_proposal(stored.file, stored.proposal));
  }
  return removed;
}

Status drop_correction(ReviewLock& lock, const fs::path& root, std::string_view id,
                       std::string_view key, std::string_view card) {
  std::lock_guard guard(lock.mutex);
  // One decision at a time across processes as well: deciding twice at once
  // finds the first decision made.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  // Only an open fact may change, because a decided one may already have been written to a
  // knowledge file with its corrections.
  if (stored.proposal.decisions.facts.contains(std::string(key)))
    return Error{"fact_decided", ErrorCode::fact_decided};
  Fact* fact = find_fact(stored.proposal, key);
  if (!fact) return Error{"fact_not_in_proposal"};
  // The card is held twice, as an id in `corrects` and as a whole card in `corrected`; both must
  // lose it to stay in step. An id that is in neither removes nothing and still succeeds.
  std::erase(fact->corrects, std::string(card));
  std::erase_if(fact->corrected, [&](const SphereCard& c) { return c.id == card; });
  return save_digest_proposal(stored.file, stored.proposal);
}

// ---------------------------------------------------------------------------
// Whole proposals

std::vector<DigestProposal> list_digest_proposals(const fs::path& root) {
  std::vector<DigestProposal> out;
  for (StoredProposal& stored : load_digest_proposals(root))
    out.push_back(std::move(stored.proposal));
  return out;
}

// Walks the files directly and goes on after a match, so several files holding the same id are all
// tried. A file that cannot be read or parsed is passed over and stays.
void delete_digest_proposal(const fs::path& root, std::string_view id) {
  for (const fs::path& file : files::entry_paths(root, pending_digest_dir(root))) {
    Result<std::string> text = files::read_text(root, file, kMaxTextFileBytes, files::Links::none);
    if (!text.ok()) continue;
    Result<DigestProposal> proposal = read_proposal_text(text.value());
    if (!proposal.ok() || proposal.value().id != id) continue;
    (void)files::remove_file(root, file);
  }
}

OpenCounts digest_open_counts(const fs::path& root, std::uint64_t now) {
  OpenCounts counts;
  for (const StoredProposal& stored : load_digest_proposals(root)) {
    const DigestProposal& p = stored.proposal;
    counts.work += open_suggestions(p) + (journal_open(p) ? 1 : 0);
    // Work is added before this test, so old proposals still count for suggestions and the journal
    // and lose only their facts. The limit is inclusive: an age of 1209600 seconds still counts,
    // 1209601 does not.
    if (age_of(p, now) > kFactReviewWindowSecs) continue;
    for (const Fact& fact : p.reply.facts) {
      counts.facts += p.decisions.facts.contains(fact_key(fact.statement)) ? 0 : 1;
    }
  }
  return counts;
}

namespace {

// Whether the proposal waits for nothing (facts older than 14 days count as
// settled) and was quiet for more than a day.
bool settled_and_quiet(const DigestProposal& p, std::uint64_t now) {
  // Only facts expire. An open journal entry or suggestion keeps the proposal however old it is.
  // The comparison includes the limit, matching `digest_open_counts`, so a fact still counted
  // there is never treated as settled here.
  const bool waits = (age_of(p, now) <= kFactReviewWindowSecs && has_open_fact(p)) ||
                     journal_open(p) || open_suggestions(p) > 0;
  if (waits) return false;
  std::optional<std::uint64_t> last;
  auto later = [&](std::optional<std::uint64_t> at) {
    if (at && (!last || *at > *last)) last = at;
  };
  for (const auto& [key, decision] : p.decisions.facts) later(decision.at);
  later(p.decisions.journal_at);
  later(p.decisions.suggestions_at);
  // Quiet time runs from the latest decision, or from creation when nothing was decided. With the
  // last decision at 5000 the proposal stays through 91400 and may go from 91401, which leaves a
  // day in which a decision can still be undone.
  const std::uint64_t quiet_since = last.value_or(p.created_secs);
  return (now > quiet_since ? now - quiet_since : 0) > kSettledProposalSecs;
}

}  // namespace

std::uint64_t prune_decided_proposals(ReviewLock& lock, const fs::path& root, std::uint64_t now) {
  std::vector<StoredProposal> kept;
  return load_and_prune_proposals(lock, root, now, kept);
}

std::uint64_t load_and_prune_proposals(ReviewLock& lock, const fs::path& root, std::uint64_t now,
                                       std::vector<StoredProposal>& kept) {
  // Held over both the reading and the removing, so no decision made under this lock can land in a
  // proposal already judged as settled.
  std::lock_guard guard(lock.mutex);
  std::uint64_t pruned = 0;
  // Whatever the caller had in `kept` is dropped; it holds only this run's proposals.
  kept.clear();
  for (StoredProposal& stored : load_digest_proposals(root)) {
    if (!settled_and_quiet(stored.proposal, now)) {
      kept.push_back(std::move(stored));
      continue;
    }
    (void)files::remove_file(root, stored.file);
    ++pruned;
  }
  return pruned;
}

// ---------------------------------------------------------------------------
// The journal entry

std::optional<std::pair<std::string, std::string>> journal_summary(const fs::path& root,
                                                                   std::string_view id) {
  Result<StoredProposal> stored = load_digest_proposal(root, id);
  if (!stored.ok()) return std::nullopt;
  const DigestProposal& p = stored.value().proposal;
  // A proposal without a journal text gives its project and an empty string; none means only that
  // it could not be loaded. The text is flattened first, so the limit applies to the line as
  // shown.
  return std::make_pair(p.project,
                        take_chars(one_line(p.reply.journal.value_or("")), kSummaryChars));
}

Status write_journal_file(const fs::path& root, std::string_view text, HistoryLock* history,
                          std::uint64_t now) {
  // Starts without a mutex so that a null `history` simply runs unlocked. When given, the lock
  // spans both version records and the write, so nothing else under that lock falls between them.
  // Failing to record a version does not stop the write; only the write's own error is returned.
  std::unique_lock<std::mutex> hold;
  if (history) hold = std::unique_lock(history->mutex);
  const fs::path journal = journal_path(root);
  (void)record_file_version(root, journal, now);
  MVL_TRY(files::write_file(root, journal, text));
  (void)record_file_version(root, journal, now);
  return ok_status();
}

Status decide_journal(ReviewLock& lock, const fs::path& root, std::string_view id, bool accept,
                      const std::optional<std::string>& edited, std::uint64_t now,
                      HistoryLock* history) {
  std::lock_guard guard(lock.mutex);
  // One decision at a time across processes as well: deciding twice at once
  // finds the first decision made.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  DigestProposal& p = stored.proposal;
  // A rejection blocks as well as an acceptance: changing one's mind needs `undo_journal_decision`
  // first.
  if (p.decisions.journal) return Error{"entry_decided"};
  if (accept) {
    std::string text(edited ? trim_whitespace(*edited) : std::string_view());
    // An absent or blank edit falls back to the proposed text: "  " is trimmed to nothing and the
    // proposal's own entry is used. A non-blank edit is enough by itself, even if the proposal has
    // no journal text.
    if (text.empty()) {
      if (!p.reply.journal) return Error{"empty_entry"};
      text = *p.reply.journal;
    }
    const std::string date =
        local_date(static_cast<std::int64_t>(p.created_secs)).value_or(std::string());
    const std::string entry = "## " + date + " \u2014 digest: " + p.project + "\n\n" + text + "\n";
    MVL_ASSIGN_OR_RETURN(const std::string journal, read_journal(root));
    // Despite its name, `journal_insert_offset` is used here for the whole new journal text, which
    // replaces the file. A journal that could not be read has already returned its error above.
    MVL_TRY(write_journal_file(root, journal_insert_offset(journal, entry), history, now));
    // The exact text, heading included, is kept because undo searches the journal for precisely
    // these characters.
    p.decisions.journal_entries.push_back(entry);
    p.decisions.journal = "accepted";
  } else {
    p.decisions.journal = "rejected";
  }
  // Set for both verdicts; `settled_and_quiet` counts the quiet day from it.
  p.decisions.journal_at = now;
  return save_digest_proposal(stored.file, p);
}

Status undo_journal_decision(ReviewLock& lock, const fs::path& root, std::string_view id,
                             HistoryLock* history, std::uint64_t now) {
  std::lock_guard guard(lock.mutex);
  // One decision at a time across processes as well: deciding twice at once
  // finds the first decision made.
  MVL_ASSIGN_OR_RETURN(const files::ProjectFileLock deciding,
                       files::ProjectFileLock::acquire(root));
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  DigestProposal& p = stored.proposal;
  // Only an accepted entry changed journal.md. A rejected or undecided one skips to clearing the
  // fields and succeeds.
  if (p.decisions.journal == "accepted") {
    if (p.decisions.journal_entries.empty()) return Error{"nothing_to_undo"};
    const std::string& entry = p.decisions.journal_entries.back();
    // An unreadable journal becomes an empty text, in which the entry is not found, so it ends as
    // "journal_entry_changed" with nothing written.
    std::string journal = files::read_text(root, journal_path(root)).value_or(std::string());
    const std::size_t at = journal.find(entry);
    if (at == std::string::npos) return Error{"journal_entry_changed"};
    journal.erase(at, entry.size());
    MVL_TRY(write_journal_file(root, journal, history, now));
    // Dropped only after the journal was written, and after the last use of `entry`, which refers
    // to this very element.
    p.decisions.journal_entries.pop_back();
  }
  p.decisions.journal.reset();
  p.decisions.journal_at.reset();
  return save_digest_proposal(stored.file, p);
}

// ---------------------------------------------------------------------------
// Status suggestions

Result<std::pair<std::string, StatusSuggestion>> digest_suggestion(const fs::path& root,
                                                                   std::string_view id,
                                                                   std::uint64_t index) {
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  const auto& list = stored.proposal.reply.status_suggestions;
  // The index comes from an earlier read by the caller, so it is checked against the list as
  // stored now.
  if (index >= list.size()) return Error{"suggestion_gone"};
  return std::make_pair(stored.proposal.project, list[index]);
}

// None stands for undecided as well as for a proposal that could not be loaded.
std::optional<std::string> suggestion_decision(const fs::path& root, std::string_view id,
                                               std::uint64_t index) {
  Result<StoredProposal> stored = load_digest_proposal(root, id);
  if (!stored.ok()) return std::nullopt;
  const auto& map = stored.value().proposal.decisions.suggestions;
  const auto it = map.find(std::to_string(index));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<Applied> suggestion_applied(const fs::path& root, std::string_view id,
                                          std::uint64_t index) {
  Result<StoredProposal> stored = load_digest_proposal(root, id);
  if (!stored.ok()) return std::nullopt;
  const auto& map = stored.value().proposal.decisions.applied;
  const auto it = map.find(std::to_string(index));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The guard parameter is unused at run time; it makes the caller show that it holds a review lock.
// Locking here again would block on the same mutex. An earlier decision for the index is
// overwritten without an error, so the caller checks for one first.
Status decide_suggestion(const ReviewGuard& /*held*/, const fs::path& root, std::string_view id,
                         std::uint64_t index, bool accept, std::uint64_t now,
                         const std::optional<Applied>& applied) {
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  DigestProposal& p = stored.proposal;
  if (index >= p.reply.status_suggestions.size()) return Error{"suggestion_gone"};
  const std::string key = std::to_string(index);
  p.decisions.suggestions[key] = accept ? "accepted" : "rejected";
  // A rejection changed nothing in the workspace, so only an acceptance stores what it applied.
  if (accept && applied) p.decisions.applied[key] = *applied;
  p.decisions.suggestions_at = now;
  return save_digest_proposal(stored.file, p);
}

Status clear_suggestion_decision(const ReviewGuard& /*held*/, const fs::path& root,
                                 std::string_view id, std::uint64_t index) {
  MVL_ASSIGN_OR_RETURN(StoredProposal stored, load_digest_proposal(root, id));
  const std::string key = std::to_string(index);
  // The verdict and its applied record go together, so a later `suggestion_applied` finds nothing
  // to put back. An index without a decision erases nothing and is still a success.
  stored.proposal.decisions.suggestions.erase(key);
  stored.proposal.decisions.applied.erase(key);
  return save_digest_proposal(stored.file, stored.proposal);
}

Result<std::optional<std::string>> check_status_undo(const std::optional<std::string>& previous,
                                                     const std::optional<std::string>& current,
                                                     std::string_view suggested) {
  if (!previous) return Error{"no_previous_status"};
  // Tested before the suggested status, so the undo is a no-op when the previous and suggested
  // statuses are equal. With previous "open" and suggested "done": current "open" gives none,
  // "done" gives "open", and "blocked" or no status at all gives "status_changed", which protects
  // a later change.
  if (current == previous) return std::optional<std::string>();
  if (current && *current == suggested) return previous;
  return Error{"status_changed"};
}

}  // namespace mvl
