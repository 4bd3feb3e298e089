#pragma once
// Read-only lookups over the knowledge mirror (<workspace>/.mervoline/
// knowledge/<team>/<collection>/): every synced collection with its cards
// read back, and the portal team of one synced collection (sent as the team
// header of requests about that collection).
//
// A collection folder is one whose `.config` holds a non-negative integer
// "id" (folders.h `config_id`); folders and files that cannot be read, and
// malformed JSON, count as absent. Team folders whose name starts with "."
// are not looked at. Nothing here writes or talks to the portal; any caller
// may use them at any time (the sync replaces files whole).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "knowledge/card_files.h"

namespace mvl {

struct TeamCollectionView {
  std::string team;  // the team folder's name
  std::string name;  // "name" of the collection `.config`, else the folder's name
  std::uint64_t collection_id = 0;
  std::string path;
  std::optional<std::string> last_sync;  // "lastSync" of `.sync-state.json`
  std::vector<SyncedCard> cards;         // by importance (highest first), then id
};

constexpr auto json_record(TeamCollectionView*) {
  using R = TeamCollectionView;
  using namespace json::fields;
  return record("TeamCollectionView", required("team", &R::team), required("name", &R::name),
                required("collectionId", &R::collection_id), required("path", &R::path),
                nullable("lastSync", &R::last_sync), required("cards", &R::cards));
}

// Every synced collection under `knowledge_dir`, sorted by team, then name
// (bytes). Never fails: an unreadable folder gives an empty list. The card
// files of several collections are read side by side (up to 8 threads).
std::vector<TeamCollectionView> list_team_collections(const std::filesystem::path& knowledge_dir);

// The "id" of the team `.config` of the first collection folder (listing
// order) whose `.config` id is `collection_id`; none when no folder matches
// or that team's `.config` has no usable id.
std::optional<std::uint64_t> collection_team_id(const std::filesystem::path& knowledge_dir,
                                                std::uint32_t collection_id);

}  // namespace mvl
