/*
 * Takes names and paths apart, lists folders and puts results in order for the rest of the
 * workspace code. A FolderListing reads all names when it is built, and each next_ function pulls
 * entries from it until one passes its tests, so calls on the same listing share one position and
 * continue where the last stopped. Path comparisons go through components_under, which works on
 * whole components. The sorts compute each key once, move the elements out of the caller's vector
 * and move them back in order.
 */
#include "workspace/paths.h"

#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "core/json_record.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/documents.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Names and path texts

std::string path_text(const fs::path& path) { return unicode::lossy_utf8(path.native()); }

std::optional<std::string> final_name(const fs::path& path) {
  const auto components = path_components(path);
  if (components.empty()) return std::nullopt;
  const std::string& last = components.back();
  if (last == "/" || last == ".." || last == ".") return std::nullopt;
  return last;
}

std::optional<std::string_view> file_stem_view(std::string_view name) {
  // Without this test ".." would find its last dot at position 1 and yield the stem ".".
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string> file_stem_of(std::string_view name) {
  const auto stem = file_stem_view(name);
  if (!stem) return std::nullopt;
  // Copied because the view is good only as long as the text behind `name` lives.
  return std::string(*stem);
}

std::optional<std::string> file_extension_of(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // For "notes." the dot is at 5 and substr(6) starts exactly at the end, which is allowed and
  // gives the empty text.
  return std::string(name.substr(dot + 1));
}

std::optional<fs::path> parent_of(const fs::path& path) {
  const auto components = path_components(path);
  if (components.size() < 2) return std::nullopt;
  fs::path parent;
  // Joins all components but the last: "/", "a", "b" become "/a".
  for (std::size_t i = 0; i + 1 < components.size(); ++i) parent /= components[i];
  return parent;
}

bool is_file_path(const fs::path& path) {
  std::error_code ec;
  // The error_code form does not throw for a failed query; the status it returns is then not that
  // of a regular file, so the answer is false.
  return fs::is_regular_file(fs::status(path, ec));
}

bool is_folder_path(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

bool is_unlinked_folder_path(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // An error may come with the file type `unknown`, which fs::exists counts as existing; testing
  // `ec` makes every error answer false.
  return !ec && fs::exists(status);
}

// ---------------------------------------------------------------------------
// Folder listings

FolderListing::FolderListing(const fs::path& folder) : folder_(folder) {
  // The names are a snapshot: a file created later is not seen, and one removed later still takes
  // its turn in next().
  auto listed = files::list_folder(folder, folder);
  opened_ = listed.ok();
  if (!opened_) return;
  names_.reserve(listed->size());
  for (files::Entry& entry : *listed) names_.push_back(std::move(entry.name));
}

std::optional<fs::directory_entry> FolderListing::next() {
  if (next_ >= names_.size()) return std::nullopt;
  std::error_code ec;
  // When the query fails, the entry is returned with an empty path instead of throwing. The
  // position moves on all the same, and the filters below drop the empty name.
  return fs::directory_entry(folder_ / names_[next_++], ec);
}

std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  FolderListing listing(folder);
  while (auto entry = listing.next()) entries.push_back(std::move(*entry));
  // Byte order puts capitals before small letters, so "B.md" stands before "a.md".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

namespace {

std::string entry_name(const fs::directory_entry& entry) {
  return entry.path().filename().native();
}

bool entry_is_file(const fs::directory_entry& entry) {
  std::error_code ec;
  // Follows links: a link to a regular file counts as a file, a dangling link does not.
  return fs::is_regular_file(entry.status(ec));
}

}  // namespace

std::optional<std::string> next_md_name_no_index(FolderListing& listing) {
  while (auto entry = listing.next()) {
    const std::string name = entry_name(*entry);
    if (!unicode::is_valid_utf8(name) || is_hidden_name(name)) continue;
    if (name.size() < 3 || !name.ends_with(".md")) continue;
    if (name == "index.md" || name == "_index.md") continue;
    // Comes last because it may have to ask the file system, while the tests above need only the
    // name.
    if (!entry_is_file(*entry)) continue;
    return name;
  }
  return std::nullopt;
}

std::optional<fs::path> next_file_with_stem(FolderListing& listing, std::string_view lowered_stem) {
  while (auto entry = listing.next()) {
    const std::string name = entry_name(*entry);
    if (!unicode::is_valid_utf8(name)) continue;
    const auto stem = file_stem_of(name);
    // The extension plays no part: "Readme.md" and "README.txt" both match "readme", and each call
    // returns one of them in listing order.
    if (!stem || unicode::to_lower(*stem) != lowered_stem) continue;
    if (!entry_is_file(*entry)) continue;
    return entry->path();
  }
  return std::nullopt;
}

std::optional<fs::path> next_png_path(FolderListing& listing) {
  while (auto entry = listing.next()) {
    const std::string name = entry_name(*entry);
    if (!unicode::is_valid_utf8(name)) continue;
    // A name without an extension gives none, which is unequal to the text. The entry's type is
    // not checked, so a folder named "x.png" is returned too.
    if (file_extension_of(name) == "png") return entry->path();
  }
  return std::nullopt;
}

std::optional<std::string> next_md_file_stem(FolderListing& listing) {
  while (auto entry = listing.next()) {
    const std::string name = entry_name(*entry);
    if (!unicode::is_valid_utf8(name)) continue;
    // Unlike next_md_name_no_index, this keeps hidden names and index files: ".x.md" gives the
    // stem ".x".
    if (file_extension_of(name) != "md" || !entry_is_file(*entry)) continue;
    return file_stem_of(name);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Stems and canonical paths

namespace {

bool is_md_extension_any_case(std::string_view extension) {
  return extension.size() == 2 && (extension[0] == 'm' || extension[0] == 'M') &&
         (extension[1] == 'd' || extension[1] == 'D');
}

}  // namespace

void collect_md_stems(const std::vector<fs::path>& paths, std::set<std::string>& stems) {
  for (const auto& path : paths) {
    const auto name = final_name(path);
    if (!name) continue;
    const auto extension = file_extension_of(*name);
    if (!extension || !is_md_extension_any_case(*extension)) continue;
    // Stems already in the set stay, and "Note.md" and "note.MD" merge into the single stem
    // "note".
    if (const auto stem = file_stem_of(*name)) stems.insert(unicode::to_lower(*stem));
  }
}

std::vector<std::string> list_subfolder_entries(const fs::path& folder,
                                                std::string_view sub_folder) {
  std::vector<std::string> stems;
  // `sub_folder` must be relative, since joining an absolute path would replace `folder`.
  FolderListing listing(folder / fs::path(std::string(sub_folder)));
  while (auto stem = next_md_file_stem(listing)) stems.push_back(std::move(*stem));
  std::sort(stems.begin(), stems.end());
  return stems;
}

std::vector<fs::path> canonicalize_all(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  // One result for each input, in the same order and with duplicates kept, so positions in both
  // vectors correspond.
  for (const auto& path : paths) out.push_back(canonical_or_self(path));
  return out;
}

// ---------------------------------------------------------------------------
// Project-relative paths

namespace {

// The components of `path` after those of `base`, or none when the path
// does not begin with the base.
std::optional<std::vector<std::string>> components_under(const fs::path& path,
                                                         const fs::path& base) {
  auto p = path_components(path);
  const auto b = path_components(base);
  // Also keeps the index into `p` in range in the loop below.
  if (b.size() > p.size()) return std::nullopt;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Whole components are compared, so "/w/ab" is not under "/w/a" although its text begins with
    // it.
    if (p[i] != b[i]) return std::nullopt;
  }
  // When path and base are equal this leaves an empty vector, which callers can tell from none.
  p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(b.size()));
  return p;
}

}  // namespace

std::string relative_slash_path(const fs::path& path, const fs::path& base) {
  const auto rest = components_under(path, base);
  if (!rest) return {};
  std::string out;
  for (const auto& name : *rest) {
    if (!out.empty()) out += '/';
    out += name;
  }
  // Converted only after comparing and joining, so ill-formed bytes cannot make two different
  // components match.
  return unicode::lossy_utf8(out);
}

int folder_preference_rank(const fs::path& path, const fs::path& base) {
  auto rest = components_under(path, base);
  // For base "/p", "/p/notes/a.md" leaves "notes" first and ranks 2. An absolute path outside the
  // base begins with "/" and ranks 1.
  const auto components = rest ? std::move(*rest) : path_components(path);
  if (components.empty()) return 1;
  const std::string& first = components.front();
  if (first == "deliverables") return 0;
  if (first == "notes") return 2;
  if (first == "sources") return 3;
  return 1;
}

void sort_by_folder_preference(std::vector<fs::path>& paths, const fs::path& base) {
  struct Keyed {
    int rank;
    std::optional<std::string> name;
    fs::path path;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(paths.size());
  for (auto& path : paths) {
    // The order of the members matters: a braced list is evaluated left to right, so rank and name
    // are read before the path is moved away.
    keyed.push_back(Keyed{folder_preference_rank(path, base), final_name(path), std::move(path)});
  }
  // With "notes/a.md", "b.md" and "deliverables/z.md" the ranks are 2, 1 and 0, so "z.md" comes
  // first; names decide only within a rank.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.name < b.name;  // none before any name
  });
  // The elements left here were moved from, so they are removed before the sorted ones are
  // appended.
  paths.clear();
  for (auto& k : keyed) paths.push_back(std::move(k.path));
}

// ---------------------------------------------------------------------------
// Listing orders

bool name_less_ci(std::string_view a, std::string_view b) {
  // Names that differ only in case are equal in this order, so neither is less than the other.
  return unicode::to_lower(a) < unicode::to_lower(b);
}

namespace {

std::string string_member(const json::Value& object, const char* key) {
  // Anything but a text member of an object gives the empty text, so an odd element sorts with the
  // empty names instead of being dropped.
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

void sort_folder_objects(std::vector<json::Value>& folders) {
  std::vector<std::pair<std::string, json::Value>> keyed;
  keyed.reserve(folders.size());
  for (auto& folder : folders) {
    // The name is read in time: std::move only casts here, and the object is moved inside
    // emplace_back, after the arguments are evaluated.
    keyed.emplace_back(unicode::to_lower(string_member(folder, "name")), std::move(folder));
  }
  // Only the key is compared; "Docs" and "docs" have equal keys and keep their input order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  folders.clear();
  for (auto& k : keyed) folders.push_back(std::move(k.second));
}

void sort_dir_entry_objects(std::vector<json::Value>& entries) {
  struct Keyed {
    std::string kind;
    std::string name;
    json::Value value;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    // As in sort_by_folder_preference, both keys must stand before the moved value in this list.
    keyed.push_back(Keyed{string_member(entry, "kind"),
                          unicode::to_lower(string_member(entry, "name")), std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // The descending order also puts entries without a `kind` last, since their key is empty.
    if (a.kind != b.kind) return a.kind > b.kind;
    return a.name < b.name;
  });
  entries.clear();
  for (auto& k : keyed) entries.push_back(std::move(k.value));
}

// ---------------------------------------------------------------------------
// Generic JSON descriptions

json::Value describe_folder_file(const fs::path& path, std::string_view group) {
  auto value = json::to_value(folder_file_entry(path, group));
  // A FolderFile holds only texts and numbers, so turning it into a value
  // cannot fail; an empty object would stand for the impossible fault.
  return value ? std::move(*value) : json::Value::object();
}

json::Value named_path_to_json(const std::vector<fs::path>& paths) {
  json::Value out = json::Value::array();
  for (const auto& path : paths) {
    const auto name = final_name(path);
    // A path without a name still gets its object, so the array matches `paths` in length and
    // order.
    out.push_back(json::Value{{"name", name ? unicode::lossy_utf8(*name) : std::string()},
                              {"path", path_text(path)}});
  }
  return out;
}

std::vector<bool> path_exists_flags(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<bool> flags;
  flags.reserve(paths.size());
  for (const auto& text : paths) {
    const fs::path path(text);
    // Existence is asked only for paths that pass the root test, so one outside gives false
    // whether or not it exists.
    flags.push_back(is_within_root(root, path) && path_exists(path));
  }
  return flags;
}

Result<std::vector<fs::directory_entry>> list_folder_entries(const fs::path& folder) {
  // The same listing call as in FolderListing, but the error goes back to the caller, who can then
  // tell an unreadable folder from an empty one.
  MVL_ASSIGN_OR_RETURN(const std::vector<files::Entry> listed, files::list_folder(folder, folder));
  std::vector<fs::directory_entry> out;
  out.reserve(listed.size());
  for (const files::Entry& entry : listed) {
    std::error_code ec;
    out.emplace_back(folder / entry.name, ec);
  }
  return out;
}

}  // namespace mvl
