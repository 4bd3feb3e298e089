#pragma once
// The knowledge notes a project shares with the team (files directly in the
// project's `knowledge` folder) that somebody other than the user wrote,
// each with the moment it was shared or captured. Read by the day overview
// and the knowledge news. Only the first 16 KiB of a note are read; nothing
// here fails: an unreadable folder, file or value leaves the note (or the
// field) out. Pure reads on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/document_head.h"
#include "workspace/documents.h"

namespace mvl {

struct TeamKnowledgeNote {
  std::string project;
  std::string file;
  std::string path;
  std::string author;
  std::string statement;                // the note's first content line
  std::optional<std::string> captured;  // "%Y-%m-%d"
  std::optional<std::string> kind;
  std::int64_t ts = 0;  // shared or captured, never later than the listing's now
  bool from_session = false;
};

// "d<n>" (n a signed decimal: days since 1970-01-01) or a "%Y-%m-%d" prefix.
std::optional<Day> parse_captured_date(std::string_view text);

// The notes of `project` not written by the user (`aliases`), newest first,
// equal times by file name.
std::vector<TeamKnowledgeNote> new_team_knowledge(const ProjectEntry& project,
                                                  const std::vector<std::string>& aliases,
                                                  std::int64_t now);

}  // namespace mvl
