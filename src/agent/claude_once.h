#pragma once
// One-shot claude runs: claude asked one question in its print mode with a
// JSON reply, the prompt on its standard input, waited for with a time
// limit.
//
//   claude -p --output-format json <extra arguments>
//
// The child gets our environment with the login shell's pairs on top
// (agent/environment.h), runs in its own process group, and is killed with
// its whole group when the time limit passes (os/child.h).
//
// The reply is the standard output from its first "{" to its end, one JSON
// object; of it only "is_error" (boolean), "result" (text) and "session_id"
// (text) are read. Error texts, in the order they are checked:
//   "agent_start_failed: <reason>"   claude could not be started
//   "agent_timeout: <seconds>"       no complete output in time
//   the trimmed standard error (else the trimmed standard output) when
//   claude exits with a code other than 0; "claude exited with code <n>"
//   (or "claude ended by signal <n>") when both are blank
//   "Niepoprawny JSON z claude. stdout=<400 chars> stderr=<200 chars>"
//   the reply's trimmed "result" (else "Błąd agenta") when "is_error" is true
//   "agent_reply_shape: <stdout clipped to 400>"  "result" is not a text
//
// Profiles: read-only (180 s) for analyses, editing (120 s) for the file
// chat. Every function blocks; callers run them on threads of their own.
// Any number of runs may go at once.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "core/result.h"

namespace mvl {

inline constexpr const char* kClaudeNotFound = "claude_not_found";
inline constexpr std::chrono::seconds kReadonlyRunLimit{180};
inline constexpr std::chrono::seconds kEditRunLimit{120};

struct ClaudeRunResult {
  std::string result;      // the reply's "result", untrimmed
  std::string session_id;  // empty when the reply has none
};

// The nine arguments of the read-only profile.
std::vector<std::string> readonly_profile_args();
// "--permission-mode acceptEdits", then "--resume <id>" when an id is given
// (an id that is not a valid session id is refused with "bad_session_id").
Result<std::vector<std::string>> edit_profile_args(const std::optional<std::string>& session_id);

// Turns claude's output and exit into the run's answer (see above).
Result<ClaudeRunResult> interpret_claude_reply(std::string_view out, std::string_view err,
                                               std::optional<int> exit_code,
                                               std::optional<int> term_signal);

Result<ClaudeRunResult> run_claude_once(const std::filesystem::path& claude,
                                        const std::filesystem::path& cwd, std::string_view prompt,
                                        const std::vector<std::string>& extra_args,
                                        std::chrono::seconds time_limit);

Result<std::string> run_claude_readonly(const std::filesystem::path& claude,
                                        const std::filesystem::path& cwd, std::string_view prompt,
                                        std::chrono::seconds time_limit = kReadonlyRunLimit);

Result<ClaudeRunResult> run_claude_edit(const std::filesystem::path& claude,
                                        const std::filesystem::path& cwd, std::string_view prompt,
                                        const std::optional<std::string>& session_id,
                                        std::chrono::seconds time_limit = kEditRunLimit);

// The installed pinned runtime, else claude on PATH, else "claude_not_found".
// Never installs.
Result<std::filesystem::path> resolve_claude_binary();

// `resolve_claude_binary`, then a read-only run.
Result<std::string> run_claude_prompt(const std::filesystem::path& cwd, std::string_view prompt);

// The file chat: the answer of an editing run about one working file.
struct AgentChatReply {
  std::string reply;
  std::string session_id;
};

// Errors: "outside_workspace", "claude_not_found", the run's texts. Starts
// the friction harvest of the reply's session (surface "document").
Result<AgentChatReply> agent_chat(CommandContext& ctx, const std::string& file_path,
                                  const std::string& message,
                                  const std::optional<std::string>& session_id,
                                  std::chrono::seconds time_limit = kEditRunLimit);

}  // namespace mvl
