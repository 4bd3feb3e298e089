#pragma once
// Commands of Claude Code's transcripts (agent/transcripts.h) and their live
// tails (agent/transcript_tail.h).
//
//   last_session(cwd)            async -> the id of the newest session
//                                recorded for that folder, or null
//   transcript_last(sessionId)   async -> [raw JSON line, ...] of the last
//                                64 KiB, main thread only; errors
//                                "bad_session_id", "home_missing"
//   transcript_tail(id, sessionId)  sync -> null; the lines arrive as
//                                "agent-transcript:<id>" (payload: the raw
//                                line as a JSON text); errors
//                                "bad_session_id", "home_missing",
//                                "thread_failed: <text>"
//   transcript_stop(id)          sync -> null; never fails
//   debug_log(line)              sync -> null; never fails (appends to the
//                                transcript debug log in the data folder)
//
// `id` is the front end's tab id: two tabs may follow one session, each on
// its own event.

#include <optional>
#include <string>
#include <vector>

#include "agent/states.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"

namespace mvl {

void register_transcripts_commands(CommandTable& table);

Result<std::optional<std::string>> last_session_command(CommandContext& ctx,
                                                        const std::string& cwd);
Result<std::vector<std::string>> transcript_last_command(CommandContext& ctx,
                                                         const std::string& session_id);
Status transcript_tail_command(CommandContext& ctx, TranscriptState& state, const std::string& id,
                               const std::string& session_id);
void transcript_stop_command(CommandContext& ctx, TranscriptState& state, const std::string& id);
void debug_log_command(CommandContext& ctx, const std::string& line);

}  // namespace mvl
