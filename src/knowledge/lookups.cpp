#include "knowledge/lookups.h"

#include <algorithm>
#include <system_error>

#include "core/file_read.h"
#include "core/parallel.h"
#include "knowledge/folders.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// At most this many threads read card files at once.
constexpr std::size_t kCardReaders = 8;

bool is_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

// The folders directly in `dir` in listing order (none when it cannot be
// listed; unreadable entries are passed over).
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (is_dir(*it)) out.push_back(it->path());
  return out;
}

bool is_team_folder_name(const std::string& name) { return !name.empty() && name.front() != '.'; }

std::vector<SyncedCard> read_cards(const fs::path& dir) {
  std::vector<SyncedCard> cards;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    const std::string name = path_text(it->path().filename());
    if (name.empty() || name.front() == '.' || name == "_index.md" || name.size() < 3 ||
        name.compare(name.size() - 3, 3, ".md") != 0)
      continue;
    Result<std::string> text = read_file_text(it->path());
    if (!text.ok()) continue;
    if (std::optional<SyncedCard> card = read_card_file(text.value(), path_text(it->path())))
      cards.push_back(std::move(*card));
  }
  std::stable_sort(cards.begin(), cards.end(), [](const SyncedCard& a, const SyncedCard& b) {
    if (a.importance != b.importance) return a.importance > b.importance;
    return a.id < b.id;
  });
  return cards;
}

}  // namespace

std::vector<TeamCollectionView> list_team_collections(const fs::path& knowledge_dir) {
  std::vector<TeamCollectionView> out;
  std::vector<fs::path> dirs;  // the folder of each entry of `out`
  for (const fs::path& team_dir : sub_folders(knowledge_dir)) {
    const std::string team = path_text(team_dir.filename());
    if (!is_team_folder_name(team)) continue;
    for (const fs::path& dir : sub_folders(team_dir)) {
      const std::optional<json::Value> config = read_json_file(dir / ".config");
      if (!config || !config->is_object()) continue;
      const auto id = config->find("id");
      if (id == config->end() || !id->is_number_unsigned()) continue;
      TeamCollectionView view;
      view.team = team;
      const auto name = config->find("name");
      view.name = name != config->end() && name->is_string() ? name->get<std::string>()
                                                              : path_text(dir.filename());
      view.collection_id = id->get<std::uint64_t>();
      view.path = path_text(dir);
      if (const std::optional<json::Value> state = read_json_file(dir / ".sync-state.json");
          state && state->is_object()) {
        const auto last = state->find("lastSync");
        if (last != state->end() && last->is_string()) view.last_sync = last->get<std::string>();
      }
      out.push_back(std::move(view));
      dirs.push_back(dir);
    }
  }
  // The card files dominate: collections are read side by side.
  parallel_for(out.size(), kCardReaders,
               [&](std::size_t i, std::size_t) { out[i].cards = read_cards(dirs[i]); });
  std::stable_sort(out.begin(), out.end(), [](const TeamCollectionView& a, const TeamCollectionView& b) {
    if (a.team != b.team) return a.team < b.team;
    return a.name < b.name;
  });
  return out;
}

std::optional<std::uint64_t> collection_team_id(const fs::path& knowledge_dir,
                                                std::uint32_t collection_id) {
  for (const fs::path& team_dir : sub_folders(knowledge_dir)) {
    if (!is_team_folder_name(path_text(team_dir.filename()))) continue;
    for (const fs::path& dir : sub_folders(team_dir))
      if (config_id(dir) == collection_id) return config_id(team_dir);
  }
  return std::nullopt;
}

}  // namespace mvl
