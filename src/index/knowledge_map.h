#pragma once
// The knowledge map: the generated page `index.md` in a project folder that
// lists the project's knowledge objects (documents whose type is note,
// topic, person, event or deliverable) grouped by kind, the strong
// `belongs_to` links between live files, and the archived objects.
//
// The page is built from the project's index database (`files.type`,
// `state`, `resource` and the `edges` table) and the titles read from the
// documents themselves. Its front matter carries `type: index` and
// `mervoline_managed: true`, so the indexer skips it and it never lists
// itself. The same index and documents give the same bytes every time.
//
// Written by the index worker after a full re-index and on an explicit job,
// and by the shell's command that regenerates it; runs on the caller's
// thread with the caller's connection.

#include "core/result.h"
#include "sqlite/sqlite.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace mvl {

// Rebuilds `index.md` in `project_dir` from the index and replaces the whole
// file (created when missing) through a temporary sibling and a rename, so a
// reader sees the old page or the new one, never half of one. Returns the path
// written, as text. A failing query (the database error's text) writes
// nothing; a failed write gives the system's error text. Unreadable
// documents and a missing `_project.md` fall back to other titles.
Result<std::string> write_knowledge_map(SqliteConnection& db,
                                        const std::filesystem::path& project_dir);

// The title of the document `project_dir/rel_path`: its front matter's
// non-empty `title`, else the text of its first body line that begins with
// "# " (every leading "# " removed, trimmed; possibly empty), else the
// file stem of `rel_path`, else `rel_path` itself. Never fails: an
// unreadable file is read as the empty text.
std::string doc_title(const std::filesystem::path& project_dir, std::string_view rel_path);

}  // namespace mvl
