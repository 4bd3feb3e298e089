/*
 * Binds the four memory proposal commands to their handlers; accepting and undoing are also given
 * the shared "history" lock, while listing and rejecting run without it.
 */
#include "commands/distill/memory.h"

#include "app/command_args.h"

namespace mvl {

void register_memory_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  // Only the listing is registered async.
  table.add("list_memory_proposals", K::async, list_memory_proposals);
  table.add("apply_memory_proposal", K::sync, apply_memory_proposal, state<HistoryLock>("history"),
            arg<Text>("sessionId"), arg<JournalProposal>("decision"));
  table.add("reject_memory_proposal", K::sync, reject_memory_proposal, arg<Text>("sessionId"));
  table.add("undo_memory_proposal", K::sync, undo_memory_proposal, state<HistoryLock>("history"),
            arg<Text>("sessionId"));
}

}  // namespace mvl
