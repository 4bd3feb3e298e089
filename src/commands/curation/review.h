#pragma once
// The review of pending digest proposals (curation/review.h) and its two
// listings (curation/review_views.h). Every command but
// reject_digest_proposal needs an existing workspace ("no_workspace").
// Events carry no payload.
//
//   decide_session_fact(id, key, decision) -> FactDecision; logs "fact_<decision>"
//                          (undo undo_session_fact {id, key}); emits
//                          "curation-changed", and "files-changed" for share
//   undo_session_fact(id, key)            -> null; emits both events
//   keep_all_session_facts()              -> BatchReceipt {batch, count}; logs
//                          "facts_keep_all" (undo undo_session_batch {batch})
//                          when count > 0
//   undo_session_batch(batch)             -> number of decisions removed
//   drop_fact_correction(id, key, card)   -> null; nothing logged
//   decide_digest_journal(id, accept, body?) -> null; logs "journal_accept" /
//                          "journal_reject" (undo undo_digest_journal {id});
//                          "files-changed" too when accepting
//   undo_digest_journal(id)               -> null
//   decide_digest_suggestion(id, index, accept) -> null; applies an accepted
//                          suggestion (task_add, task_done, file_status,
//                          project_status) and records it; logs
//                          "suggestion_accept" / "suggestion_reject" (undo
//                          undo_digest_suggestion {id, index})
//   undo_digest_suggestion(id, index)     -> null; reverts an accepted one
//   reject_digest_proposal(id)            -> null; deletes the proposal
//   list_digest_proposals (async)         -> [DigestProposal]; the pending
//                          proposals as stored, decisions included
//   session_review (async)                -> [DigestProposalView]; prunes the
//                          settled proposals first
//   session_review_peek (async)           -> [DigestProposalView]
//
// Errors: "no_workspace", "proposal_gone", "unknown_decision: <x>",
// "fact_decided", "fact_not_in_proposal", "entry_decided", "empty_entry",
// "nothing_to_undo", "journal_entry_changed", "suggestion_gone",
// "suggestion_decided", "nieznana sugestia: <kind>", "undo_where_seen",
// "task_changed", "no_previous_status", "status_changed",
// "outside_workspace" (a suggested file outside the workspace), the task
// and status errors, fact-file errors and I/O texts.
//
// The check and the act of a suggestion decision run under one hold of the
// review lock, so two decisions on one suggestion never both apply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "curation/review.h"
#include "curation/review_views.h"
#include "documents/history_lock.h"

namespace mvl {

void register_review_commands(CommandTable& table);

Result<FactDecision> decide_session_fact(CommandContext& ctx, ReviewLock& review,
                                         KnowledgeListsLock& lists, SessionLabelCache& labels,
                                         ProposalIdCache& ids, const std::string& id,
                                         const std::string& key, const std::string& decision);
Status undo_session_fact(CommandContext& ctx, ReviewLock& review, const std::string& id,
                         const std::string& key);
Result<BatchReceipt> keep_all_session_facts(CommandContext& ctx, ReviewLock& review,
                                            KnowledgeListsLock& lists, SessionLabelCache& labels);
Result<std::uint64_t> undo_session_batch(CommandContext& ctx, ReviewLock& review,
                                         const std::string& batch);
Status drop_fact_correction(CommandContext& ctx, ReviewLock& review, const std::string& id,
                            const std::string& key, const std::string& card);
Status decide_digest_journal(CommandContext& ctx, ReviewLock& review, HistoryLock& history,
                             const std::string& id, bool accept,
                             const std::optional<std::string>& body);
Status undo_digest_journal(CommandContext& ctx, ReviewLock& review, HistoryLock& history,
                           const std::string& id);
Status decide_digest_suggestion(CommandContext& ctx, ReviewLock& review, const std::string& id,
                                std::uint64_t index, bool accept);
Status undo_digest_suggestion(CommandContext& ctx, ReviewLock& review, const std::string& id,
                              std::uint64_t index);
Status reject_digest_proposal(CommandContext& ctx, const std::string& id);
// The pending proposals of the configured workspace (none without one).
std::vector<DigestProposal> list_digest_proposals_command(CommandContext& ctx);
Result<std::vector<DigestProposalView>> session_review(CommandContext& ctx, ReviewLock& review);
Result<std::vector<DigestProposalView>> session_review_peek(CommandContext& ctx);

// A suggested file: an absolute path as it is, else inside the project when
// that exists, else inside the workspace; "outside_workspace" when the
// result does not lie inside the workspace.
Result<std::filesystem::path> resolve_suggestion_path(const std::filesystem::path& root,
                                                      const std::filesystem::path& project_dir,
                                                      const std::string& path);

}  // namespace mvl
