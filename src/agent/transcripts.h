#pragma once
// Where Claude Code keeps its session transcripts, and the check of the
// session ids that name them.
//
//   <profile>/.claude/projects/<project folder>/<session id>.jsonl
//
// A session id is accepted only when it is non-empty, holds nothing but
// ASCII letters, digits and "-", and does not begin with "-" (so it can
// never be read as an option on a command line nor name a path outside its
// folder). Pure but for the file system; any thread.

#include <filesystem>
#include <optional>
#include <string_view>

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

// Whether Claude Code has a transcript of this session.
bool transcript_exists(std::string_view session_id);

}  // namespace mvl
