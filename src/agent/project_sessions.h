#pragma once
// Which of the agent sessions found on disk belong to one project: the
// filter that the first curation of a project runs over the sessions of
// every agent before it reads their transcripts.
//
// A session belongs to the project when its id is 8 to 64 characters of
// "-" and hexadecimal digits, and its working folder either lies in a
// linked root registered for the project (the most specific roots that
// contain it; none for a folder inside the workspace), or, in canonical
// form (unchanged when that fails), under the project folder by whole
// components. Pure but for reading the file system; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/transcripts.h"
#include "workspace/linked_roots.h"

namespace mvl {

struct ProjectRef {
  std::string name;
  std::filesystem::path folder;
};

struct ProjectSession {
  SessionFile session;
  std::optional<std::uint64_t> modified_secs;  // the transcript's, Unix seconds

  bool operator==(const ProjectSession&) const = default;
};

// Whether an id has the form of an agent's session id (8 to 64 of "-",
// 0-9, a-f, A-F).
bool is_agent_session_id(std::string_view id);

// The sessions of the project, in the order given, each with the
// modification time of its transcript.
std::vector<ProjectSession> next_project_session(const ProjectRef& project,
                                                 const std::filesystem::path& workspace_root,
                                                 const std::vector<LinkedRoot>& linked_roots,
                                                 const std::vector<SessionFile>& sessions);

}  // namespace mvl
