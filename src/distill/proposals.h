#pragma once
// What the user does with the pending journal proposals of memory
// distillation (distill/memory.h): list them, accept one (as edited) into
// the workspace journal `<root>/journal.md`, reject one, and undo either
// decision while its record lives.
//
//   <root>/.mervoline/memory/resolved/<sid>.json   one Resolved record a decided session
//
// A decision is recorded (compact) so that it can be undone: an undo of an
// acceptance restores the journal as it was when nobody changed it since,
// else cuts the entry out where it stands, and refuses with
// "journal_entry_changed" when the entry was edited. Records older than a
// day are pruned by the next listing; from then on the decision is final.
//
// Every journal write goes through a temporary sibling and a rename
// (files/root.h), under `HistoryLock`, with a file-history version before
// and after. The decisions of one workspace are taken one at a time across
// processes (its `ProjectFileLock`, files/edit.h): a proposal accepted by
// several processes at once adds one entry, and the later ones answer as
// the first did. An acceptance writes its entry only when the journal is
// still as it was read (an agent may edit it without any lock), else reads
// it again; an entry already in the journal (an acceptance cut short
// after its write) is not added again. An existing
// `journal.md` that is not UTF-8 text is never replaced (accepting answers
// the read error). Decisions are logged as "memory_accept" /
// "memory_reject" with the undo "undo_memory_proposal" {"sessionId"}.
//
// Session ids are checked before any file of the workspace is touched, and
// every file name is made from the checked id, never from one read out of
// a file. An acceptance whose pending file could not be deleted is
// recognised when it is accepted again: the entry is not added twice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/json_record.h"
#include "core/result.h"
#include "distill/memory.h"
#include "documents/history_lock.h"

namespace mvl {

inline constexpr const char* kBadProposalSessionId = "Niepoprawny identyfikator sesji";
inline constexpr std::uint64_t kResolvedKeepSecs = 86400;

// One decision on one proposal.
struct Resolved {
  JournalProposal proposal;
  std::string decision;  // "accepted" or "rejected"
  std::optional<std::string> entry;
  std::optional<std::string> before;
  std::optional<std::string> after_hash;
  std::uint64_t at = 0;
};

constexpr auto json_record(Resolved*) {
  using namespace json::fields;
  using R = Resolved;
  return record("Resolved", required("proposal", &R::proposal), required("decision", &R::decision),
                nullable("entry", &R::entry), nullable("before", &R::before),
                nullable("after_hash", &R::after_hash), required("at", &R::at));
}

std::filesystem::path resolved_dir(const std::filesystem::path& workspace_root);
std::filesystem::path resolved_record_path(const std::filesystem::path& workspace_root,
                                           std::string_view session_id);
std::filesystem::path journal_path(const std::filesystem::path& workspace_root);

// Writes the record as <checked session id>.json; the I/O error's text.
Status save_resolved_record(const std::filesystem::path& workspace_root,
                            std::string_view session_id, const Resolved& record);

// Text pieces of an entry.
std::string yaml_list_item(std::string_view text);
std::vector<std::string> clean_topics(const std::vector<std::string>& topics);
std::vector<std::string> non_blank_strings(const std::vector<std::string>& items);
std::string lines_without_rules(std::string_view text);

// The journal entry of a proposal (lines ended by "\n"); a blank date
// becomes `today`.
std::string journal_entry(const JournalProposal& proposal, std::string_view today);

// Valid pending proposals; 0 when the folder cannot be read. Any thread.
std::size_t count_pending_proposals(const std::filesystem::path& workspace_root);

// Prunes the records older than a day, then the pending proposals, newest
// `created_at` first.
std::vector<JournalProposal> list_memory_proposals(CommandContext& ctx);
// The full path of `journal.md`.
Result<std::string> apply_memory_proposal(CommandContext& ctx, HistoryLock& lock,
                                          const std::string& session_id, JournalProposal decision);
Status reject_memory_proposal(CommandContext& ctx, const std::string& session_id);
Status undo_memory_proposal(CommandContext& ctx, HistoryLock& lock, const std::string& session_id);

}  // namespace mvl
