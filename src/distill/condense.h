#pragma once
// Transcript condensation: a batch of Claude Code transcript lines turned
// into the short plain-text excerpt that the analysis prompts carry, and the
// small text helpers that the friction log and the reports share.
//
// The excerpt has one line per thing worth showing:
//   "U: <text>"        a message the user typed
//   "A: <text>"        the agent's answer text
//   "T: <tool> <arg>"  a tool call and its main argument
//   "S: [<id>] <label>" a knowledge item that the program's own knowledge
//                      tools (mcp__mervoline__*) returned, once per id
// Alongside it come the "deliverables/..." paths that the lines mention and
// the number of "U:" lines.
//
// Only what the user typed and what the agent answered is read: side-chain
// and meta lines are skipped, Claude Code's "<system-reminder>" blocks are
// cut out of user turns and tool results (a turn holding nothing else is no
// user message), and of an assistant turn only its text parts count
// (thinking and, for Codex, reasoning never reach an "A:" line).
//
// Pure functions: no files, no state between calls; any thread. Characters
// are Unicode scalar values and white space is Unicode White_Space
// (core/unicode.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace mvl {

struct CondensedTranscript {
  std::string excerpt;                         // lines joined by "\n"
  std::vector<std::string> deliverable_paths;  // first mention first, each once
  std::size_t user_messages = 0;               // "U:" lines produced
};

// Above this many characters the excerpt keeps its first 40000 and last
// 20000 characters around the marker.
inline constexpr std::size_t kExcerptMaxChars = 60000;
inline constexpr std::size_t kExcerptHeadChars = 40000;
inline constexpr std::size_t kExcerptTailChars = 20000;
inline constexpr std::string_view kExcerptCutMarker = "\n[... skrócono ...]\n";

CondensedTranscript condense_transcript(const std::vector<std::string>& lines);

// A text value unchanged; for a list, the "text" members of its elements
// whose "type" is "text" (a missing or non-text "text" gives an empty
// piece) joined by "\n"; anything else (or null) the empty text.
std::string json_text(const json::Value* value);
inline std::string json_text(const json::Value& value) { return json_text(&value); }

// The first n characters of the text (a view into it); the whole text when
// it has n or fewer.
std::string_view char_prefix(std::string_view text, std::size_t n);

// White space collapsed (runs to one space, none at either end), then cut to
// n characters followed by "…" when longer.
std::string clip_text(std::string_view text, std::size_t n);

// The first balanced JSON object of an agent's reply text (first "{"
// through its matching "}", braces inside strings not counted), as a view
// into the text; "agent_reply_malformed" when there is none or it never
// closes. Only the first "{" is tried. Nothing is parsed.
inline constexpr const char* kAgentReplyMalformed = "agent_reply_malformed";
Result<std::string_view> extract_json_object(std::string_view text);

}  // namespace mvl
