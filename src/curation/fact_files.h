#pragma once
// Fact files of a project and the list of the files shared from this
// desktop.
//
// A project keeps private facts in `<project>/.mervoline/knowledge` and
// facts shared with the team in `<project>/knowledge`, one Markdown file
// each with front matter. Sharing moves a private file into the shared
// folder, turning its first "visibility: private" into "visibility: team"
// and a "shared_at: <Unix seconds>" line, and lists "knowledge/<name>" in
// `<project>/.mervoline/shared-by-me.json` (a JSON array of texts, in the
// order added), which the selection of returned knowledge reads.
//
// A project is named by its folder name inside the workspace root. Errors:
// "bad_fact_file", "fact_gone", "fact_file_exists" and I/O error texts. The
// shared-by-me list reports no failure. Plain functions; no lock of their
// own (callers that must serialise edits of one project do so).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mvl {

// The key of a fact: the first 12 lower-case hex digits of the BLAKE3 hash
// of the text trimmed of white space at both ends.
std::string fact_key(std::string_view text);

// The file-name slug of a statement: Polish letters folded, lower-cased,
// letters and digits of any script kept, every run of other characters one
// "-", none leading or trailing; the first 60 characters. May be empty.
std::string slugify(std::string_view text);

std::filesystem::path private_fact_dir(const std::filesystem::path& project_dir);
std::filesystem::path shared_fact_dir(const std::filesystem::path& project_dir);

// Moves the private fact `name` of the project to the shared folder as
// `target`, shared at `now_secs`; the shared file is created only when no
// file of that name exists. Lists "knowledge/<target>" as shared by me.
Status share_fact_file(const std::filesystem::path& root, std::string_view project,
                       std::string_view name, std::string_view target, std::uint64_t now_secs);

// `shared-by-me.json` of a project folder: empty when missing or unreadable.
std::vector<std::string> read_shared_by_me(const std::filesystem::path& project_dir);
// Appends the path when it is not listed yet; rewrites the list either way.
void add_shared_by_me(const std::filesystem::path& project_dir, std::string_view rel_path);
// Removes every entry equal to the path; rewrites the list only then.
void unlist_shared_by_me(const std::filesystem::path& project_dir, std::string_view rel_path);

}  // namespace mvl
