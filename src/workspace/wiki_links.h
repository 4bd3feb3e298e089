#pragma once
// Wiki links ("[[Plan]]", "[[notes/plan]]") between the Markdown files of
// the workspace: the map of who links to what, the backlinks of one file,
// and the resolution of a link target to a file of one project folder.
//
// Everything here only reads the file system and reports no error: folders
// and files that cannot be read (or are not valid UTF-8) are left out, as
// are entry names that are not valid UTF-8. Walks never follow links to
// folders (a link back into the workspace cannot make them endless); links
// to files are read like files. Any thread; `scan_wiki_links` changes only
// the map its caller owns.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mvl {

// Link key to the paths (as texts) of the Markdown files that hold such a
// link, in scan order; a file with several links of one key is listed once
// per link. Keys are never empty.
using LinkMap = std::unordered_map<std::string, std::vector<std::string>>;

// The key of a link's inner text: trimmed, lower-cased, every trailing
// ".md" removed ("A.md.md" gives "a"). Nothing else is split off:
// "Note|shown" stays "note|shown", "notes/Plan" gives "notes/plan".
std::string wiki_link_key(std::string_view inner);

// Adds the links of every Markdown file (".md" case-sensitive, longer than
// 2 bytes) under `folder` to `links`, depth first in listing order. Hidden
// names and the folders `_archive` and `node_modules` are skipped. A link
// runs from "[[" to the first "]]" after it, so an unclosed "[[" swallows
// the next link; the path text of each file is the folder joined with the
// names on the way down.
void scan_wiki_links(const std::filesystem::path& folder, LinkMap& links);

// The Markdown files linking to `file_path`: the list of the key made from
// its file stem, lower-cased, without the entries equal to `file_path` byte
// for byte (its links to itself), sorted by bytes, duplicates removed.
std::vector<std::string> backlinks_of(const LinkMap& links, std::string_view file_path);

// Appends the files (links followed) directly in `folder` whose names are
// not hidden, in listing order; folders are not entered.
void list_dir_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The candidate files of a bare-name link: `list_dir_files` of the project
// folder, then of its `deliverables`, `sources`, `notes` and `inbox`.
std::vector<std::filesystem::path> collect_project_files(const std::filesystem::path& project);

// The file of `project` that a link target names (trimmed first).
//  - With a "/": the target joined to the project when it is a file; else
//    with ".md" appended; else the first file (by path) of the target's
//    folder whose stem matches the target's stem in any letter case.
//    Targets that are absolute or climb out with ".." name nothing.
//  - Without: among `collect_project_files`, the files whose stem or whole
//    name, lower-cased, equals the lower-cased target, the first by folder
//    preference (deliverables, then the root and inbox, then notes, then
//    sources) and file name.
std::optional<std::filesystem::path> resolve_wiki_link(const std::filesystem::path& project,
                                                       std::string_view target);

// `collect_project_files` of a project with each file's lower-cased name and
// stem, gathered once to resolve many links of that project.
struct ProjectLinkFiles {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> lowered_names;
  std::vector<std::optional<std::string>> lowered_stems;
};
ProjectLinkFiles project_link_files(const std::filesystem::path& project);
// `resolve_wiki_link` over files gathered beforehand.
std::optional<std::filesystem::path> resolve_wiki_link(const std::filesystem::path& project,
                                                       std::string_view target,
                                                       const ProjectLinkFiles& files);

}  // namespace mvl
