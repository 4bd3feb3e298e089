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
//
// The listing may keep the cards it read in a `CollectionCardCache` (a
// registered state of the knowledge subsystem): a later listing reads the
// card files of a collection again only when one of them was added,
// removed, replaced or changed (name, size, inode, modification or change
// time), or when one had changed within two seconds of the last reading
// (file times are coarse). The answer is the one a full reading gives.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

// What a listing knows of one card file, to tell whether it changed.
struct CardFileStamp {
  std::string name;
  std::int64_t size = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::int64_t mtime_s = 0, mtime_ns = 0;
  std::int64_t ctime_s = 0, ctime_ns = 0;
  bool operator==(const CardFileStamp&) const = default;
};

// The cards of each listed collection folder with the stamps of the files
// they were read from. The lock is held only to look up, store or prune;
// readers keep the list they took alive. Any thread.
class CollectionCardCache {
 public:
  using Cards = std::shared_ptr<const std::vector<SyncedCard>>;
  // The cards read from `folder` when its card files had exactly `files`.
  Cards find(const std::string& folder, const std::vector<CardFileStamp>& files) const;
  // `settled` false: the files were changing, the entry is never found.
  void store(const std::string& folder, std::vector<CardFileStamp> files, Cards cards,
             bool settled);
  // Forgets every folder but these.
  void keep_only(const std::vector<std::string>& folders);

 private:
  struct Entry {
    std::vector<CardFileStamp> files;
    Cards cards;
    bool settled = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Every synced collection under `knowledge_dir`, sorted by team, then name
// (bytes). Never fails: an unreadable folder, or a knowledge folder that is
// or lies behind a link (workspace/config.h `check_knowledge_dir`), gives an
// empty list. The card
// files of several collections are read side by side (up to 8 threads);
// with `cache`, only those of collections whose card files changed.
std::vector<TeamCollectionView> list_team_collections(const std::filesystem::path& knowledge_dir,
                                                      CollectionCardCache* cache = nullptr);

// The "id" of the team `.config` of the first collection folder (listing
// order) whose `.config` id is `collection_id`; none when no folder matches
// or that team's `.config` has no usable id.
std::optional<std::uint64_t> collection_team_id(const std::filesystem::path& knowledge_dir,
                                                std::uint32_t collection_id);

}  // namespace mvl
