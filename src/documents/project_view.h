#pragma once
// What the project screen shows about one project, and the backlinks of a
// file across the workspace. Both only read the disk, recompute everything
// on each call and never fail: a missing or unreadable file or folder of the
// project degrades to an empty or null value. Guarding the paths is the
// callers' business. Any thread.
//
// The project view is one JSON object (keys in ascending byte order):
//   meta             title, status, owner, deadline, brief (`description`),
//                    sharing (front matter scalars of `_project.md`, null
//                    when absent), milestones [{date, label}], team_id,
//                    cloud_id, owner_user_id (`.mervoline/owner`), moved,
//                    no_access (markers in `.mervoline`), curation
//                    (`curation: on`), private_facts (`.mervoline/knowledge`),
//                    team_fact_files (`knowledge`), team_facts (their count),
//                    private_fact_titles and team_fact_titles (what each of
//                    those files says: its title, first heading or first
//                    line of text; in the order of the stems)
//   health           ProjectHealth of the folder
//   tasks            the board of `TASKS.md` (no columns when unreadable)
//   status_sections  the sections of `STATUS.md` (empty when unreadable)
//   files            FolderFile of "deliverables", "sources", "notes" (one
//                    level each) and of the project's own files ("root")
//                    but its standard agent/board files, in listing order
//   filesToReview    how many files have the status "review" exactly
//   orphans          [{name, path}]: documents no task links to

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "workspace/document_head.h"

namespace mvl {

// One milestone of the front matter list `milestones`.
struct Milestone {
  std::string date;  // %Y-%m-%d
  std::string label;
  bool operator==(const Milestone&) const = default;
};

// The dated items of a `milestones` list, in order; undated items dropped.
std::vector<Milestone> parse_milestones(const std::vector<std::string>& items);

// The signed 64-bit number in `<project>/.mervoline/owner`, or none.
std::optional<std::int64_t> read_owner_user_id(const std::filesystem::path& project);

// The project view of `project` (a folder).
json::Value project_detail(const std::filesystem::path& project);

// The Markdown files below `workspace_root` that link to `file` with a wiki
// link whose key is the file's lower-cased stem, sorted and distinct, the
// file itself left out. Empty when the root is not a folder.
std::vector<std::string> project_backlinks(const std::filesystem::path& workspace_root,
                                           const std::string& file);

}  // namespace mvl
