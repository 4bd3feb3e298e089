#include "index/link_resolver.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "core/text.h"
#include "core/unicode.h"
#include "files/root.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Unicode lower case, without the case-mapping machinery for ASCII text.
std::string lowered(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::to_lower(text);
  }
  return ascii_lower(text);
}

// A target whose text joined to the project folder names the same path as
// its components joined one by one: no empty and no "." component.
bool is_plain_relative(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  if (text.find("//") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    if (text.substr(start, slash - start) == ".") return false;
    start = slash + 1;
  }
  return true;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether the ASCII text lower-cased is `key`.
bool ascii_lowers_to(std::string_view text, std::string_view key) {
  if (text.size() != key.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != key[i]) return false;
  }
  return true;
}

// Whether `text`, the file name `name` or a part of it, lower-cases to
// `key` (a lower-cased text), as the sorted tables enter it: only a name
// that is valid UTF-8 has keys.
bool lowers_to(std::string_view name, std::string_view text, std::string_view key) {
  if (is_ascii(name)) return ascii_lowers_to(text, key);
  return unicode::is_valid_utf8(name) && lowered(text) == key;
}

// Whether the file name, lower-cased whole or by its stem, is `key`: the
// keys under which the sorted tables enter it.
bool name_has_key(std::string_view name, std::string_view key) {
  if (lowers_to(name, name, key)) return true;
  const auto stem = file_stem_view(name);
  return stem && stem->size() != name.size() && lowers_to(name, *stem, key);
}

}  // namespace

ProjectLinkResolver::ProjectLinkResolver(fs::path project, std::uint32_t scans_before_tables)
    : project_(std::move(project)), scans_before_tables_(scans_before_tables) {}

std::string ProjectLinkResolver::Candidate::relative() const {
  return folder.empty() ? *name : std::string(folder) + "/" + *name;
}

bool ProjectLinkResolver::Folder::contains(std::string_view name) const {
  if (!sorted_made)
    return std::find(file_names.begin(), file_names.end(), name) != file_names.end();
  const auto found =
      std::lower_bound(sorted.begin(), sorted.end(), name,
                       [&](std::uint32_t i, std::string_view n) { return file_names[i] < n; });
  return found != sorted.end() && file_names[*found] == name;
}

const std::string* ProjectLinkResolver::Folder::smallest_with_stem(
    std::string_view lowered_stem) const {
  if (!sorted_made) {
    // The smallest valid name whose stem lower-cases to the key.
    const std::string* best = nullptr;
    for (const std::string& name : file_names) {
      const auto stem = file_stem_view(name);
      if (!stem || (best != nullptr && !(name < *best))) continue;
      if (lowers_to(name, *stem, lowered_stem)) best = &name;
    }
    return best;
  }
  const auto found =
      std::lower_bound(by_stem.begin(), by_stem.end(), lowered_stem,
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (found == by_stem.end() || found->first != lowered_stem) return nullptr;
  return &file_names[found->second];
}

void ProjectLinkResolver::use_listing(std::string_view rel_folder,
                                      std::vector<std::string> file_names) {
  const fs::path path = rel_folder.empty() ? project_ : project_ / std::string(rel_folder);
  auto& slot = folders_[path.native()];
  if (slot) return;
  slot = std::make_unique<Folder>();
  slot->listed = true;
  slot->file_names = std::move(file_names);
  slot->file_names.shrink_to_fit();
}

// Files are entries that are regular files with links followed, as
// `is_file_path` decides; the listing's own entry type spares a stat for
// everything that is not a link.
ProjectLinkResolver::Folder& ProjectLinkResolver::folder(const fs::path& path) {
  auto& slot = folders_[path.native()];
  if (slot) return *slot;
  slot = std::make_unique<Folder>();
  Folder& listed = *slot;
  // The listing's own entry kinds answer for all but links, which are
  // followed as before: no look at each entry of a large folder.
  auto entries = files::list_folder(path, path);
  listed.listed = entries.ok();
  if (entries.ok()) {
    for (files::Entry& entry : *entries) {
      bool file = entry.kind == files::Kind::file;
      if (entry.kind == files::Kind::link) {
        std::error_code ec;
        file = fs::is_regular_file(path / entry.name, ec) && !ec;
      }
      if (file) listed.file_names.push_back(std::move(entry.name));
    }
  }
  listed.file_names.shrink_to_fit();
  return listed;
}

// The sorted arrays, on the lookup that reaches the number of scans.
void ProjectLinkResolver::Folder::count_lookup(std::uint32_t scans_before_tables) {
  if (sorted_made || ++lookups <= scans_before_tables) return;
  sorted_made = true;
  const auto count = static_cast<std::uint32_t>(file_names.size());
  sorted.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(),
            [&](std::uint32_t a, std::uint32_t b) { return file_names[a] < file_names[b]; });
  // Every stem of a valid name with the smallest name that has it: by stem,
  // names in order, the first of each stem is kept.
  for (std::uint32_t i : sorted) {
    const std::string& name = file_names[i];
    if (!unicode::is_valid_utf8(name)) continue;
    if (const auto stem = file_stem_of(name)) by_stem.emplace_back(lowered(*stem), i);
  }
  std::stable_sort(by_stem.begin(), by_stem.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  by_stem.erase(std::unique(by_stem.begin(), by_stem.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                by_stem.end());
  by_stem.shrink_to_fit();
}

std::optional<fs::path> ProjectLinkResolver::resolve(std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  if (trimmed.find('/') != std::string_view::npos) return resolve_in_folder(trimmed);
  const auto found = resolve_bare(trimmed);
  if (!found) return std::nullopt;
  return found->folder.empty() ? project_ / *found->name : project_ / found->folder / *found->name;
}

std::optional<std::string> ProjectLinkResolver::resolve_relative(std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  if (trimmed.find('/') == std::string_view::npos) {
    const auto found = resolve_bare(trimmed);
    if (!found) return std::nullopt;
    return found->relative();
  }
  // A path answered from the folder listings alone is answered again from
  // them, so its answer is kept; one that needed a look at the disk is not.
  if (const auto known = relative_answers_.find(trimmed); known != relative_answers_.end())
    return known->second;
  bool from_listing = false;
  const auto path = resolve_in_folder(trimmed, &from_listing);
  std::optional<std::string> relative;
  if (path) {
    relative = relative_slash_path(*path, project_);
    if (relative->empty()) relative.reset();
  }
  if (from_listing && relative_answers_.size() < kKeptAnswers)
    relative_answers_.emplace(std::string(trimmed), relative);
  return relative;
}

// The candidates are the visible files of the project folder and of its
// four standard folders, in that order. Every candidate is entered under its
// lower-cased stem and its lower-cased whole name; under each key the
// preferred file wins: the lowest folder rank (`folder_preference_rank`:
// by the first component of the path relative to the project), then the
// smallest name, then the first collected.
namespace {

int bare_rank(std::string_view first) {
  if (first == "deliverables") return 0;
  if (first == "notes") return 2;
  if (first == "sources") return 3;
  return 1;
}

}  // namespace

void ProjectLinkResolver::load_bare_candidates() {
  bare_loaded_ = true;
  // Every offer of a file under a key, then the best offer of each key.
  struct Offer {
    std::string key;
    int rank;
    std::string_view name;
    std::size_t order;
    Candidate candidate;
  };
  std::vector<Offer> offers;
  std::size_t order = 0;
  for (std::string_view sub : kBareLinkFolders) {
    const Folder& listed = folder(sub.empty() ? project_ : project_ / sub);
    for (const std::string& name : listed.file_names) {
      if (!unicode::is_valid_utf8(name) || is_hidden_name(name)) continue;
      const int rank = bare_rank(sub.empty() ? std::string_view(name) : sub);
      const std::size_t at = order++;
      std::string lowered_name = lowered(name);
      if (const auto stem = file_stem_of(name)) {
        std::string lowered_stem = lowered(*stem);
        if (lowered_stem != lowered_name)
          offers.push_back({std::move(lowered_stem), rank, name, at, {sub, &name}});
      }
      offers.push_back({std::move(lowered_name), rank, name, at, {sub, &name}});
    }
  }
  std::sort(offers.begin(), offers.end(), [](const Offer& a, const Offer& b) {
    return std::tie(a.key, a.rank, a.name, a.order) < std::tie(b.key, b.rank, b.name, b.order);
  });
  bare_.reserve(offers.size());
  for (Offer& offer : offers) {
    if (!bare_.empty() && bare_.back().first == offer.key) continue;
    bare_.emplace_back(std::move(offer.key), offer.candidate);
  }
  bare_.shrink_to_fit();
}

// Before the table is made, the candidates are scanned in the table's
// order of preference: the lowest rank, then the smallest name, then the
// first collected.
std::optional<ProjectLinkResolver::Candidate> ProjectLinkResolver::scan_bare(
    const std::string& key) {
  std::optional<Candidate> best;
  int best_rank = 0;
  for (std::string_view sub : kBareLinkFolders) {
    const Folder& listed = folder(sub.empty() ? project_ : project_ / sub);
    for (const std::string& name : listed.file_names) {
      if (is_hidden_name(name) || !name_has_key(name, key)) continue;
      const int rank = bare_rank(sub.empty() ? std::string_view(name) : sub);
      if (best && std::tie(best_rank, *best->name) <= std::tie(rank, name)) continue;
      best = Candidate{sub, &name};
      best_rank = rank;
    }
  }
  return best;
}

std::optional<ProjectLinkResolver::Candidate> ProjectLinkResolver::resolve_bare(
    std::string_view target) {
  const std::string key = lowered(target);
  if (!bare_loaded_ && ++bare_lookups_ <= scans_before_tables_) return scan_bare(key);
  if (!bare_loaded_) load_bare_candidates();
  const auto found =
      std::lower_bound(bare_.begin(), bare_.end(), key,
                       [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (found == bare_.end() || found->first != key) return std::nullopt;
  return found->second;
}

// A target with a "/": the file it names, else with ".md" appended, else the
// file of its folder with the same stem in any letter case (the smallest
// name). Targets that are absolute or climb out with ".." name nothing.
std::optional<fs::path> ProjectLinkResolver::resolve_in_folder(std::string_view target,
                                                               bool* from_listing) {
  const std::string text(target);
  const auto components = path_components(fs::path(text));
  if (components.empty() || components.front() == "/" ||
      std::find(components.begin(), components.end(), "..") != components.end()) {
    if (from_listing != nullptr) *from_listing = true;
    return std::nullopt;
  }
  fs::path dir = project_;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) dir /= components[i];
  const std::string& last = components.back();

  Folder& listed = folder(dir);
  listed.count_lookup(scans_before_tables_);
  if (listed.listed && is_plain_relative(text)) {
    if (from_listing != nullptr) *from_listing = true;
    if (listed.contains(last)) return dir / last;
    if (listed.contains(last + ".md")) return dir / (last + ".md");
  } else {
    const fs::path direct = project_ / text;
    if (is_file_path(direct)) return direct;
    const fs::path with_md = project_ / (text + ".md");
    if (is_file_path(with_md)) return with_md;
  }

  const auto stem = file_stem_of(last);
  if (!stem) return std::nullopt;
  const std::string* found = listed.smallest_with_stem(lowered(*stem));
  if (found == nullptr) return std::nullopt;
  return dir / *found;
}

}  // namespace mvl
