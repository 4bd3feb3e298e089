#pragma once
// How the rest of the program finds projects and documents in the user's
// workspace folder: the standard layout of a project folder, the active
// projects of the workspace, which files count as documents, and one entry
// of a folder listing.
//
// Everything here only reads the file system and reports no error: what
// cannot be read is left out or keeps its defaults. Paths in results are the
// folder the caller passed joined with entry names, so they begin with the
// caller's folder as written; their texts are converted lossily (see
// workspace/paths.h). Entry names that are not valid UTF-8 are skipped.
// All functions may run on any thread, also while files change.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "workspace/convention.h"

namespace mvl::files {
class Root;
}  // namespace mvl::files

namespace mvl {

// ---------------------------------------------------------------------------
// The standard layout of a project folder (names are case-sensitive)

inline constexpr std::array<std::string_view, 7> kStandardRootFiles = {
    "_project.md", "TASKS.md", "STATUS.md", "CLAUDE.md", "AGENTS.md", "README.md", "index.md"};

inline constexpr std::array<std::string_view, 4> kStandardFolders = {"deliverables", "sources",
                                                                     "notes", "inbox"};

// The method skill file, relative to the project folder.
inline constexpr std::string_view kMethodSkillFile = ".claude/skills/mervoline-method/SKILL.md";

bool is_standard_root_file(std::string_view name);

// A loose Markdown file at the top of a folder: a Markdown name (longer
// than 2 bytes, ".md" case-sensitive) that is none of the standard root
// files.
bool is_loose_md_name(std::string_view name);

// ---------------------------------------------------------------------------
// Projects of the workspace

// One active project: an immediate sub-folder of the workspace whose
// `_project.md` opens with front matter and is not archived.
struct ProjectEntry {
  std::string name;            // the folder name
  std::filesystem::path path;  // the workspace root joined with the name
  FrontMatter front_matter;    // of its `_project.md`
};

// The active projects. Only sub-folders (never links to folders) are
// looked at; hidden names and `_archive`, `decisions`, `scratchpad`,
// `node_modules` are skipped. Only the first 16384 bytes of each
// `_project.md` are read (cut back to valid UTF-8); a project whose `status`
// scalar is exactly "archived" (case-sensitive) is left out. Sorted stably by
// the lower-cased folder name in byte order. An unlistable root gives none.
std::vector<ProjectEntry> list_projects(const std::filesystem::path& workspace_root);

// ---------------------------------------------------------------------------
// Documents

// Whether a file name is a document the workspace views show: its extension
// (after the last "."), lower-cased, is one of md, txt, csv, pdf, doc, docx,
// xls, xlsx, ppt, pptx, png, jpg, jpeg, htm, html.
bool is_document_file(std::string_view name);

// One file of a folder listing.
struct FolderFile {
  std::string name;
  std::string path;
  std::string group;
  std::optional<std::string> status;
  std::optional<std::string> author;
  std::vector<std::string> tags;
  std::uint64_t mtime = 0;  // Unix seconds
  // For a sync conflict copy: the path of the file it stands beside.
  std::optional<std::string> conflict_of;

  bool operator==(const FolderFile&) const = default;
};

constexpr auto json_record(FolderFile*) {
  using R = FolderFile;
  using namespace json::fields;
  return record("FolderFile", required("name", &R::name), required("path", &R::path),
                required("group", &R::group), nullable("status", &R::status),
                nullable("author", &R::author), required("tags", &R::tags),
                required("mtime", &R::mtime), omitted("conflictOf", &R::conflict_of));
}

// The entry of the file at `path`, listed under `group`. `mtime` is the
// modification time (links followed) in whole seconds, 0 when unreadable or
// before 1970. For a Markdown name (".md" case-sensitive) the whole file is
// read: its front matter gives `status`, `author` (scalars) and `tags` (the
// list); a file that cannot be read or has none keeps them absent / empty.
// A sync conflict copy (workspace/conflict_copies.h) is never read: its
// status is "conflict" and `conflict_of` names its file.
FolderFile folder_file_entry(const std::filesystem::path& path, std::string_view group);
// As folder_file_entry, the file read beneath `folder`, a root held open at
// the file's own folder: a listing of many files opens each folder once
// instead of once a file.
FolderFile folder_file_entry(const files::Root& folder, const std::filesystem::path& path,
                             std::string_view group);

}  // namespace mvl
