#pragma once
// Codex sessions: the rollout files the Codex command line keeps in its
// session store, listed for a set of workspace roots, labelled for the user
// interface and converted line by line into the line shape of a Claude Code
// transcript, so that readers of transcripts treat both agents alike.
//
//   $CODEX_HOME/sessions (when set and not empty), else ~/.codex/sessions
//   <store>/<year>/<month>/<day>/rollout-...-<uuid>.jsonl (also directly in
//   the store)
//
// Nothing here fails: unreadable folders and files, malformed lines and
// rollouts without a usable id or working folder are left out. Sessions
// started by Claude Code (originator "claude code", any case) or by
// `codex exec` (source "exec") are never listed. Any thread.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/transcripts.h"
#include "core/json.h"

namespace mvl {

// The session store, or nothing without CODEX_HOME and a profile folder.
std::optional<std::filesystem::path> codex_sessions_dir();

// The rollouts of the store modified at most `max_age` ago whose working
// folder lies under one of `roots`; date folders older than the age plus
// seven days are not searched. Unsorted.
std::vector<SessionFile> list_codex_sessions(const std::filesystem::path& store,
                                             const std::vector<std::filesystem::path>& roots,
                                             std::chrono::nanoseconds max_age);

// One rollout's session record, read from its first 60 lines, or nothing
// (too old, started by Claude Code or `codex exec`, no id, no working
// folder, outside every root).
std::optional<SessionFile> read_codex_session_meta(
    const std::filesystem::path& rollout, std::filesystem::file_time_type now,
    std::chrono::nanoseconds max_age, const std::vector<std::filesystem::path>& roots,
    const std::vector<std::filesystem::path>& canonical_roots);

// Every ".jsonl" file below `folder` (at most four folder levels down),
// appended in listing order.
void collect_jsonl_files(const std::filesystem::path& folder,
                         std::vector<std::filesystem::path>& out, int depth);

// The last 36 characters of `stem` when they form a UUID, unchanged.
std::optional<std::string> codex_session_id(std::string_view stem);

// An RFC 3339 date-time ("2025-03-04T10:00:00.5Z", "...+02:00") as Unix
// seconds; none when it does not parse.
std::optional<std::time_t> rfc3339_secs(std::string_view text);

// "sesja 04.03 06:06 · Codex" from the first time stamp of the session's
// rollout, in local time; "sesja · Codex" without one; nothing when no
// rollout has that id.
std::optional<std::string> codex_session_label(std::string_view session_id);

// One rollout line as a Claude Code transcript line (compact JSON, keys in
// order), or nothing for lines that carry no message or tool call.
std::optional<std::string> read_codex_transcript(std::string_view line);

// Whether the path lies in a ".codex/sessions" folder.
bool is_codex_session_path(const std::filesystem::path& path);

// The text of a message's content: the texts of its parts, without
// reasoning parts ("reasoning", "reasoning_text", "summary_text") and the
// Codex preambles (environment context, instructions, images).
std::string codex_message_text(const json::Value& content);
std::vector<std::string> codex_text_parts(const json::Value& parts);
bool is_codex_preamble(std::string_view text);

}  // namespace mvl
