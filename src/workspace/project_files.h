#pragma once
// The files a project's page lists in its Files section, and their count:
// what the side bar, the workspace listing and the project view show, so
// all of them agree.
//
// A project's files are those directly in `deliverables/`, `sources/` and
// `notes/` (one level, hidden names skipped), then those directly in the
// project folder but its managed files (TASKS.md, STATUS.md, CLAUDE.md,
// AGENTS.md, _project.md and the generated index.md). Only regular files
// (or links to them) count.
// Reads the file system only; any thread.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace mvl {

// One listed file and the group it is shown in: "deliverables", "sources",
// "notes" or "root".
struct ProjectFileEntry {
  std::filesystem::path path;
  std::string_view group;
};

// The folders whose files a project lists, in the order they are listed.
inline constexpr std::string_view kProjectDocumentFolders[] = {"deliverables", "sources", "notes"};

// The project's listed files: each document folder in the order above, then
// the project folder itself, each in listing order.
std::vector<ProjectFileEntry> list_project_files(const std::filesystem::path& project);

// How many files list_project_files returns, saturated at the largest
// 32-bit count.
std::uint32_t count_project_files(const std::filesystem::path& project);

}  // namespace mvl
