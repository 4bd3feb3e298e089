#pragma once
// Helpers over folders, file names and paths that the workspace views, the
// index and the curation share: a folder listing that skips its faults, lazy
// filters over it, names and stems of files, project-relative paths written
// with "/", the preference order of folders for wiki links, the orders in
// which listings reach the front end, and small generic JSON descriptions.
//
// Names. A file's extension is what follows the last "." of its name when
// that "." is not the name's first character; its stem is the name without
// that "." and extension (".profile" has stem ".profile" and no extension,
// "notes." has stem "notes" and the empty extension, "a.b.md" has stem
// "a.b"). A name that is not valid UTF-8 is left out by every helper here
// that yields names or paths for others to store; texts made from paths are
// otherwise converted lossily (ill-formed bytes become U+FFFD).
//
// An entry "is a file" when, with links followed, it is a regular file, and
// "is a folder" when, links followed, it is a directory. Paths are compared
// by their components (workspace/guard.h), never made canonical unless a
// helper says so.
//
// Nothing here fails or keeps state; everything may run on any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace mvl {

// ---------------------------------------------------------------------------
// Names and path texts

// The path as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The final component of a path as bytes, or none when the path has none
// (empty, "/", ending in ".." or the lone ".").
std::optional<std::string> final_name(const std::filesystem::path& path);

// The stem and extension of a file name (see above). `file_stem_of("..")` is
// none.
std::optional<std::string> file_stem_of(std::string_view name);
// The same stem as a view into `name`.
std::optional<std::string_view> file_stem_view(std::string_view name);
std::optional<std::string> file_extension_of(std::string_view name);

// A name beginning with "." is hidden; no walk of the workspace enters it.
inline bool is_hidden_name(std::string_view name) { return name.starts_with('.'); }

// A Markdown name: longer than 2 bytes and ending with ".md", case-sensitive.
inline bool is_md_name(std::string_view name) { return name.size() > 2 && name.ends_with(".md"); }

// The parent of a path by its components, or none for a path of one
// component ("/", "a").
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// Links followed: whether the path is a regular file / a directory / exists.
bool is_file_path(const std::filesystem::path& path);
bool is_folder_path(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);
// Whether the path itself (its last component not followed) is a folder: a
// link to a folder is never a project, never entered and never written
// through.
bool is_unlinked_folder_path(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Folder listings

// The entries of one folder in the order the file system returns them,
// listed through the file module (files/root.h). A folder that cannot be
// listed gives no entries (`opened()` is false). Not copyable; one pass only.
class FolderListing {
 public:
  explicit FolderListing(const std::filesystem::path& folder);
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  bool opened() const { return opened_; }
  // The next entry, or none when the listing is used up.
  std::optional<std::filesystem::directory_entry> next();

 private:
  std::filesystem::path folder_;
  std::vector<std::string> names_;
  std::size_t next_ = 0;
  bool opened_ = false;
};

// The entries of a folder sorted by name (byte order), for listings whose
// order must not depend on the file system. Empty when it cannot be listed.
std::vector<std::filesystem::directory_entry> sorted_entries(const std::filesystem::path& folder);

// The entries of a folder in the order the system lists them; the I/O
// error's text when the folder (or an entry) cannot be listed.
Result<std::vector<std::filesystem::directory_entry>> list_folder_entries(
    const std::filesystem::path& folder);

// Lazy filters over a listing; each answers none when the listing is used up.
//
// The name of the next file that is a Markdown name (at least 3 bytes,
// ".md" exactly), not hidden, and neither "index.md" nor "_index.md".
std::optional<std::string> next_md_name_no_index(FolderListing& listing);
// The path of the next file whose stem, lower-cased, equals `lowered_stem`
// (which the caller has lower-cased; a text with capitals never matches).
std::optional<std::filesystem::path> next_file_with_stem(FolderListing& listing,
                                                         std::string_view lowered_stem);
// The path of the next entry whose extension is exactly "png".
std::optional<std::filesystem::path> next_png_path(FolderListing& listing);
// The stem of the next file whose extension is exactly "md".
std::optional<std::string> next_md_file_stem(FolderListing& listing);

// ---------------------------------------------------------------------------
// Stems and canonical paths

// For every path whose extension is "md" in any ASCII letter case, inserts
// its stem, lower-cased, into `stems`.
void collect_md_stems(const std::vector<std::filesystem::path>& paths,
                      std::set<std::string>& stems);

// The stems of the ".md" files of folder/sub_folder, sorted by bytes; empty
// when that folder cannot be listed.
std::vector<std::string> list_subfolder_entries(const std::filesystem::path& folder,
                                                std::string_view sub_folder);

// Each path in canonical form (absolute, links resolved), or unchanged when
// it cannot be made canonical (for example because it does not exist).
std::vector<std::filesystem::path> canonicalize_all(
    const std::vector<std::filesystem::path>& paths);

// ---------------------------------------------------------------------------
// Project-relative paths

// The path relative to `base` by components, joined with "/"; the empty
// text when the path does not lie under the base (or equals it). A "\" in
// a name is an ordinary character and stays.
std::string relative_slash_path(const std::filesystem::path& path,
                                const std::filesystem::path& base);

// The rank of a file among the matches of one wiki link, from the first
// component of its path relative to `base` (the whole path when it is not
// under the base): "deliverables" 0, "notes" 2, "sources" 3, anything else
// and no component 1. Exact and case-sensitive.
int folder_preference_rank(const std::filesystem::path& path, const std::filesystem::path& base);

// Sorts the files that match one wiki link: by `folder_preference_rank`,
// then by file name in byte order (a path without a name first); stable.
void sort_by_folder_preference(std::vector<std::filesystem::path>& paths,
                               const std::filesystem::path& base);

// ---------------------------------------------------------------------------
// Listing orders of the front end (stable sorts)

// Names compared after full Unicode lower-casing, in byte order (a proper
// prefix first).
bool name_less_ci(std::string_view a, std::string_view b);

// Folder objects by their member `name` (missing or not a string: empty).
void sort_folder_objects(std::vector<json::Value>& folders);

// Directory entry objects: by `kind` in descending byte order ("file"
// before "dir"), then by `name` as above.
void sort_dir_entry_objects(std::vector<json::Value>& entries);

// ---------------------------------------------------------------------------
// Generic JSON descriptions (members in byte order)

// One file of a project view: `author`, `group`, `mtime`, `name`, `path`,
// `status`, `tags`, as `folder_file_entry` (workspace/documents.h) gives them.
json::Value describe_folder_file(const std::filesystem::path& path, std::string_view group);

// An array of objects with `name` (the file name, empty when none) and
// `path`.
json::Value named_path_to_json(const std::vector<std::filesystem::path>& paths);

// One flag per path text, in order: the text used unchanged as a path
// passes `is_within_root` against `root` and exists (links followed).
std::vector<bool> path_exists_flags(const std::filesystem::path& root,
                                    const std::vector<std::string>& paths);

}  // namespace mvl
