#pragma once
// Claude Code's session transcripts: where they lie, the check of the
// session ids that name them, and the small line readers that the tail,
// the session listers and the session context share.
//
//   <profile>/.claude/projects/<project folder>/<session id>.jsonl
//   <profile>/.claude/projects/<project folder>/<session id>/subagents/**.jsonl
//
// A session id is accepted only when it is non-empty, holds nothing but
// ASCII letters, digits and "-", and does not begin with "-" (so it can
// never be read as an option on a command line nor name a path outside its
// folder). Files are only ever named from a checked id.
//
// Lines are JSON, one per line; a line that does not parse is skipped
// wherever lines are parsed. Pure but for the file system; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

inline constexpr const char* kBadSessionId = "bad_session_id";

bool valid_session_id(std::string_view session_id);

// <profile>/.claude/projects, or "home_missing".
Result<std::filesystem::path> claude_projects_dir();

// The first folder directly under `root` (in listing order) that holds a
// regular file "<session id>.jsonl"; nothing for an invalid id.
std::optional<std::filesystem::path> find_transcript_in(const std::filesystem::path& root,
                                                        std::string_view session_id);
// `find_transcript_in` on the transcript root; nothing without a root.
std::optional<std::filesystem::path> find_claude_transcript(std::string_view session_id);

// Whether Claude Code has a transcript of this session.
bool transcript_exists(std::string_view session_id);

// One agent session found on disk (Claude Code or Codex).
struct SessionFile {
  std::string id;
  std::filesystem::path path;
  std::filesystem::path cwd;  // as the session recorded it, not canonical

  bool operator==(const SessionFile&) const = default;
};

// The working folder a transcript records: the first text `cwd` among its
// first 8 lines; nothing after a read error or a line that is not UTF-8.
std::optional<std::string> read_transcript_cwd(const std::filesystem::path& transcript);

// Whether `path` lies under one of the roots (by whole components): the
// path as given under the root as given, or its canonical form under the
// root's canonical form (`canonical_roots[i]` belongs to `roots[i]`).
bool lies_under_roots(const std::filesystem::path& path,
                      const std::vector<std::filesystem::path>& roots,
                      const std::vector<std::filesystem::path>& canonical_roots);
// The path in canonical form, or unchanged when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

// The Claude Code sessions of the transcript root whose transcript was
// written at most `max_age` ago and whose working folder lies under one of
// `roots`, in listing order.
std::vector<SessionFile> list_claude_sessions(const std::filesystem::path& transcript_root,
                                              const std::vector<std::filesystem::path>& roots,
                                              std::chrono::nanoseconds max_age);

// The id of the newest transcript (by last write) whose recorded working
// folder is `cwd` (both canonical), or nothing.
std::optional<std::string> last_session_for(const std::filesystem::path& transcript_root,
                                            const std::filesystem::path& cwd);

// The main-thread lines of the last 64 KiB of a session's transcript (the
// first, possibly cut, line dropped when the read did not start at 0);
// "bad_session_id" for an invalid id, "home_missing" without a profile, an
// empty list when there is no transcript or it cannot be read.
inline constexpr std::uint64_t kTranscriptLastBytes = 65536;
Result<std::vector<std::string>> transcript_last_lines(std::string_view session_id);
// The same on a given transcript root.
Result<std::vector<std::string>> transcript_last_lines_in(const std::filesystem::path& root,
                                                          std::string_view session_id);

// Every ".jsonl" file in `folder` (at `depth`) and in its sub-folders down to
// `last_depth`, appended in listing order (a link to a folder is entered
// like a folder; the depth limit bounds any loop).
void collect_jsonl_below(const std::filesystem::path& folder,
                         std::vector<std::filesystem::path>& out, int depth, int last_depth);

// Every ".jsonl" file below `folder`, appended in listing order; gives up
// at depth 7 (so six folder levels below the starting folder are reached).
void collect_subagent_transcripts(const std::filesystem::path& folder,
                                  std::vector<std::filesystem::path>& out, int depth);

// The read position of one followed file.
struct TailCursor {
  std::string pending;       // bytes read that do not end in a line feed yet
  std::uint64_t offset = 0;  // bytes of the file read so far
};

// Moves every complete line (up to a line feed) from the front of `buffer`
// into `lines`, decoded lossily, trailing "\r"/"\n" removed, empty lines
// dropped. The bytes after the last line feed stay.
void drain_complete_lines(std::string& buffer, std::vector<std::string>& lines);

// The complete lines appended to `path` since the cursor; a file that got
// shorter than the cursor is read again from its start (pending bytes
// dropped). An I/O error leaves the cursor as it was before the read.
Result<std::vector<std::string>> read_new_lines(const std::filesystem::path& path,
                                                TailCursor& cursor);

// A line passes when it parses as JSON and neither `isSidechain` nor
// `isMeta` is the boolean true.
bool is_main_transcript_line(std::string_view line);
std::vector<std::string> main_thread_lines(const std::vector<std::string>& lines);

// Claude Code writes notes of its own into user turns and tool results as
// "<system-reminder>...</system-reminder>" blocks; they are not the user's
// words nor the tool's answer. The text without those blocks (one never
// closed runs to the end). Readers of what the user typed (condensation,
// the session context, the curation material) read texts through it.
std::string without_system_reminders(std::string_view text);

// One item of a TodoWrite call.
struct TodoEntry {
  std::string content;  // trimmed, never blank
  std::string status;   // as given, "pending" when not a text

  bool operator==(const TodoEntry&) const = default;
};
std::optional<TodoEntry> todo_from_json(const json::Value& item);

// Whether the transcript was modified less than 601 whole seconds ago (or
// in the future); false when it cannot be read.
bool modified_within_600s(const std::filesystem::path& transcript);

}  // namespace mvl
