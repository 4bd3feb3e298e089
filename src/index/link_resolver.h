#pragma once
// Resolution of link targets for the link edges of one project folder.
//
// `ProjectLinkResolver` answers exactly what `resolve_wiki_link`
// (workspace/wiki_links.h) answers, but lists each folder it needs once and
// keeps the listing: the candidates of bare-name targets (the project
// folder and its `deliverables`, `sources`, `notes` and `inbox`), and the
// folder of each target with a "/", whose listing then answers both the
// file tests and the search by stem. A full pass resolves thousands of
// links against one snapshot instead of listing five folders per link.
//
// The snapshot is taken lazily and never refreshed: make one resolver per
// pass (or per single file indexed), on the thread that uses it.
//
// The first lookups are answered by a scan of the listings, which costs
// little per name and nothing up front; sorted tables (of a folder's names
// and stems, of the bare-name candidates) are made only once a folder or
// the bare names have been asked `scans_before_tables` times. A pass that
// finds one file changed in a project of 100,000 files resolves its few
// links without sorting the 80,000 names of the standard folders; a full
// pass sorts them once, early. The answers are the same either way.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mvl {

// The folders, relative to the project ("" for the project folder itself),
// whose files bare-name targets are looked up in, in order of collection.
inline constexpr std::array<std::string_view, 5> kBareLinkFolders = {"", "deliverables", "sources",
                                                                     "notes", "inbox"};

class ProjectLinkResolver {
 public:
  // Lookups of a folder (or of the bare names) answered by a scan before
  // its table is made.
  static constexpr std::uint32_t kScansBeforeTables = 32;

  explicit ProjectLinkResolver(std::filesystem::path project,
                               std::uint32_t scans_before_tables = kScansBeforeTables);

  const std::filesystem::path& project() const { return project_; }

  // The listing of the folder `rel_folder` (relative to the project, ""
  // for the project folder), as the caller took it: the name of every
  // entry that is a regular file with links followed, hidden ones
  // included, in listing order. Used instead of listing that folder again
  // (a pass gives the listings its walk made); a folder listed already
  // keeps its own.
  void use_listing(std::string_view rel_folder, std::vector<std::string> file_names);

  // The file the target names (trimmed first), as `resolve_wiki_link`.
  std::optional<std::filesystem::path> resolve(std::string_view target);

  // The resolved file's path relative to the project folder with "/", or
  // none when the target names no file or one outside the folder.
  std::optional<std::string> resolve_relative(std::string_view target);

 private:
  // One folder as it was listed, in sorted arrays rather than node-based
  // maps: a pass over a large project holds the listings of its biggest
  // folders for the whole pass. The arrays are made on the folder's
  // `scans_before_tables`-th lookup; until then a lookup scans the names.
  struct Folder {
    bool listed = false;
    std::vector<std::string> file_names;  // files (links followed), listing order
    std::uint32_t lookups = 0;
    bool sorted_made = false;
    std::vector<std::uint32_t> sorted;  // indexes into file_names, by name
    // (lower-cased stem, index of the smallest file name with that stem), by stem
    std::vector<std::pair<std::string, std::uint32_t>> by_stem;

    void count_lookup(std::uint32_t scans_before_tables);
    bool contains(std::string_view name) const;
    const std::string* smallest_with_stem(std::string_view lowered_stem) const;
  };
  // A file of the project folder ("" as `folder`) or of a standard folder;
  // the name lives in that folder's listing.
  struct Candidate {
    std::string_view folder;
    const std::string* name = nullptr;
    std::string relative() const;  // relative to the project folder, "/" separated
  };

  Folder& folder(const std::filesystem::path& path);
  std::optional<Candidate> resolve_bare(std::string_view target);
  std::optional<Candidate> scan_bare(const std::string& key);
  // `from_listing` (when given) is set when the answer came from the folder
  // listings (or the target's form) alone, without a look at the disk.
  std::optional<std::filesystem::path> resolve_in_folder(std::string_view target,
                                                         bool* from_listing = nullptr);
  void load_bare_candidates();

  std::filesystem::path project_;
  std::uint32_t scans_before_tables_;
  std::uint32_t bare_lookups_ = 0;
  bool bare_loaded_ = false;
  // (lower-cased stem or whole name, the preferred matching file), by key.
  std::vector<std::pair<std::string, Candidate>> bare_;
  std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;
  // Answers of `resolve_relative` for targets with a "/" that came from the
  // listings alone (as lasting as the listings), by trimmed target; at most
  // `kKeptAnswers` of them, so that a pass over a large project holds no
  // answer per link (each can be found again in the listings).
  static constexpr std::size_t kKeptAnswers = 4096;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>
      relative_answers_;
};

}  // namespace mvl
