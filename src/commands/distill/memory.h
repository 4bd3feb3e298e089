#pragma once
// Commands of the pending journal proposals (distill/proposals.h). The
// session id is 8 to 64 characters of hexadecimal digits and "-"; any other
// is refused with "Niepoprawny identyfikator sesji" before a file is
// touched.
//
//   list_memory_proposals()            async -> [JournalProposal, ...] newest
//                                      first; prunes decisions older than a day
//   apply_memory_proposal(sessionId, decision)  sync -> full path of journal.md;
//                                      errors "Niepoprawny identyfikator sesji",
//                                      "Brak wybranego workspace", "proposal_gone",
//                                      the I/O error's text; logs "memory_accept"
//                                      (undo undo_memory_proposal {sessionId})
//   reject_memory_proposal(sessionId)  sync -> null; logs "memory_reject"
//   undo_memory_proposal(sessionId)    sync -> null; errors "decision_final",
//                                      "nothing_to_undo", "journal_gone",
//                                      "journal_entry_changed", the I/O error's text;
//                                      also emits "files-changed"
//
// "memory-proposals-changed" (null) follows every decision and undo, and
// every proposal that a distillation writes.

#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "distill/proposals.h"

namespace mvl {

void register_memory_commands(CommandTable& table);

}  // namespace mvl
