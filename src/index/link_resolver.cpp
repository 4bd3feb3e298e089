#include "index/link_resolver.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "core/text.h"
#include "core/unicode.h"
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
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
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

}  // namespace

ProjectLinkResolver::ProjectLinkResolver(fs::path project) : project_(std::move(project)) {}

std::string ProjectLinkResolver::Candidate::relative() const {
  return folder.empty() ? name : std::string(folder) + "/" + name;
}

// Files are entries that are regular files with links followed, as
// `is_file_path` decides; the listing's own entry type spares a stat for
// everything that is not a link.
const ProjectLinkResolver::Folder& ProjectLinkResolver::folder(const fs::path& path) {
  auto& slot = folders_[path.native()];
  if (slot) return *slot;
  slot = std::make_unique<Folder>();
  FolderListing listing(path);
  slot->listed = listing.opened();
  while (auto entry = listing.next()) {
    std::error_code ec;
    if (!entry->is_regular_file(ec) || ec) continue;
    std::string name = entry->path().filename().native();
    if (unicode::is_valid_utf8(name)) {
      if (const auto stem = file_stem_of(name)) {
        auto [smallest, added] = slot->by_stem.try_emplace(lowered(*stem), name);
        if (!added && name < smallest->second) smallest->second = name;
      }
    }
    slot->file_set.insert(name);
    slot->file_names.push_back(std::move(name));
  }
  return *slot;
}

std::optional<fs::path> ProjectLinkResolver::resolve(std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  if (trimmed.find('/') != std::string_view::npos) return resolve_in_folder(trimmed);
  const Candidate* found = resolve_bare(trimmed);
  if (found == nullptr) return std::nullopt;
  return found->folder.empty() ? project_ / found->name : project_ / found->folder / found->name;
}

std::optional<std::string> ProjectLinkResolver::resolve_relative(std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  if (trimmed.find('/') == std::string_view::npos) {
    const Candidate* found = resolve_bare(trimmed);
    if (found == nullptr) return std::nullopt;
    return found->relative();
  }
  // A path answered from the folder listings alone is answered again from
  // them, so its answer is kept; one that needed a look at the disk is not.
  if (const auto known = relative_answers_.find(trimmed); known != relative_answers_.end()) return known->second;
  bool from_listing = false;
  const auto path = resolve_in_folder(trimmed, &from_listing);
  std::optional<std::string> relative;
  if (path) {
    relative = relative_slash_path(*path, project_);
    if (relative->empty()) relative.reset();
  }
  if (from_listing) relative_answers_.emplace(std::string(trimmed), relative);
  return relative;
}

// The candidates are the visible files of the project folder and of its
// four standard folders, in that order. Every candidate is entered under its
// lower-cased stem and its lower-cased whole name; under each key the
// preferred file wins: the lowest folder rank (`folder_preference_rank`:
// by the first component of the path relative to the project), then the
// smallest name, then the first collected.
void ProjectLinkResolver::load_bare_candidates() {
  bare_loaded_ = true;
  auto rank_of = [](std::string_view first) {
    if (first == "deliverables") return 0;
    if (first == "notes") return 2;
    if (first == "sources") return 3;
    return 1;
  };
  using Rank = std::tuple<int, std::string_view, std::size_t>;
  std::unordered_map<std::string, Rank> best;
  std::size_t order = 0;
  for (std::string_view sub : {"", "deliverables", "sources", "notes", "inbox"}) {
    const Folder& listed = folder(sub.empty() ? project_ : project_ / sub);
    for (const std::string& name : listed.file_names) {
      if (!unicode::is_valid_utf8(name) || is_hidden_name(name)) continue;
      const Rank rank{rank_of(sub.empty() ? std::string_view(name) : sub), name, order++};
      auto offer = [&](std::string key) {
        auto [found, added] = best.try_emplace(key, rank);
        if (!added) {
          if (!(rank < found->second)) return;
          found->second = rank;
        }
        bare_.insert_or_assign(std::move(key), Candidate{sub, name});
      };
      const std::string lowered_name = lowered(name);
      if (const auto stem = file_stem_of(name)) {
        std::string lowered_stem = lowered(*stem);
        if (lowered_stem != lowered_name) offer(std::move(lowered_stem));
      }
      offer(lowered_name);
    }
  }
}

const ProjectLinkResolver::Candidate* ProjectLinkResolver::resolve_bare(std::string_view target) {
  if (!bare_loaded_) load_bare_candidates();
  const auto found = bare_.find(lowered(target));
  return found == bare_.end() ? nullptr : &found->second;
}

// A target with a "/": the file it names, else with ".md" appended, else the
// file of its folder with the same stem in any letter case (the smallest
// name). Targets that are absolute or climb out with ".." name nothing.
std::optional<fs::path> ProjectLinkResolver::resolve_in_folder(std::string_view target, bool* from_listing) {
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

  const Folder& listed = folder(dir);
  if (listed.listed && is_plain_relative(text)) {
    if (from_listing != nullptr) *from_listing = true;
    if (listed.file_set.contains(last)) return dir / last;
    if (listed.file_set.contains(last + ".md")) return dir / (last + ".md");
  } else {
    const fs::path direct = project_ / text;
    if (is_file_path(direct)) return direct;
    const fs::path with_md = project_ / (text + ".md");
    if (is_file_path(with_md)) return with_md;
  }

  const auto stem = file_stem_of(last);
  if (!stem) return std::nullopt;
  const auto found = listed.by_stem.find(lowered(*stem));
  if (found == listed.by_stem.end()) return std::nullopt;
  return dir / found->second;
}

}  // namespace mvl
