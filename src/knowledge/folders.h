#pragma once
// Where the knowledge mirror lives and the small files that tie a folder to
// a portal team or collection: team and collection `.config`, the
// collection's `.sync-state.json`, the choice of folder names, and the
// removal of card files the portal no longer delivers.
//
// Folders are found again by the id in their `.config`, whatever their name;
// a new one takes the made-safe portal name, or that name with "-2" .. "-99"
// when the name is taken. JSON files are written whole, pretty-printed with
// keys in byte order. Nothing here removes a team or collection folder, and
// reconciliation deletes only files that are synced card files: a Markdown
// note a user wrote in a collection folder stays.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "knowledge/records.h"

namespace mvl {

// The folder of `collection` in `team_dir` (not created), or "Could not
// find available folder name for '<name>'".
Result<std::filesystem::path> collection_dir_for(const std::filesystem::path& team_dir,
                                                 const CollectionInfo& collection);

// The folder of `team` in `knowledge_dir` by the same rules (its `.config`
// id first, then the made-safe name, "-2" ..); none when the name gives no
// usable folder name or all are taken.
std::optional<std::filesystem::path> team_dir_for(const std::filesystem::path& knowledge_dir,
                                                  const TeamWithCollections& team);

// The JSON of a small file; none when it is missing, unreadable or no JSON.
std::optional<json::Value> read_json_file(const std::filesystem::path& path);

// The "id" of the `.config` in `dir` when it is a non-negative integer.
std::optional<std::uint64_t> config_id(const std::filesystem::path& dir);

Status write_collection_config(const std::filesystem::path& dir, const CollectionInfo& collection);
Status write_team_config(const std::filesystem::path& dir, const TeamWithCollections& team,
                         std::string_view dashboard_url);

struct CollectionSyncState {
  std::uint64_t cards_count = 0;
  std::string last_sync;
  std::optional<std::string> server_last_modified;
  std::uint64_t sources_count = 0;
  // The portal's version of each card file as of this sync: file name ->
  // BLAKE3 of the bytes the portal's card gives ("cardHashes"). A card file
  // whose bytes differ from it was changed on this computer.
  std::map<std::string, std::string> card_hashes;
};

Status write_sync_state(const std::filesystem::path& dir, const CollectionSyncState& state);

// What the last sync of `dir` recorded of its card files: their portal
// hashes (empty when `.sync-state.json` has none), and the modification time
// of `.sync-state.json` (none when it is missing), which a sync writes after
// its card files.
struct SyncedCards {
  std::map<std::string, std::string> hashes;
  std::optional<std::int64_t> state_mtime_ns;
};
SyncedCards read_synced_cards(const std::filesystem::path& dir);

// What the sync does with one card file.
enum class CardUpdate { write, unchanged, keep_local };

// The rule that keeps edits made on this computer: a missing file is
// written; a file holding the portal's bytes stays; a file that differs from
// the portal's version the last sync recorded was changed here and is kept;
// one that still holds that version takes the portal's new bytes. Without a
// recorded version, a file modified after the last sync's state was written
// counts as changed here.
CardUpdate card_update(const std::optional<std::string>& local_hash, std::int64_t local_mtime_ns,
                       const std::string& portal_hash, const SyncedCards& previous,
                       const std::string& name);

// Whether the card file `name` (hash and modification time as on disk) was
// changed on this computer since the last sync, by the rule above.
bool changed_since_sync(const std::string& local_hash, std::int64_t local_mtime_ns,
                        const SyncedCards& previous, const std::string& name);

// False only when `.sync-state.json` holds a non-empty "serverLastModified"
// equal byte for byte to the collection's non-empty `lastModified`.
bool collection_needs_sync(const std::filesystem::path& dir, const CollectionInfo& collection);

bool team_has_enabled_collection(const TeamWithCollections& team,
                                 const std::vector<std::uint32_t>& enabled_ids);

// The made-safe ids of the cards: the stems of their files.
std::set<std::string> synced_card_names(const std::vector<Card>& cards);

// Deletes the synced card files directly in `dir` whose stem is not in
// `keep`; answers the names deleted. "_index.md", dot files, non-".md"
// files, sub-folders and Markdown files that are no card file stay.
Result<std::vector<std::string>> reconcile_collection(const std::filesystem::path& dir,
                                                      const std::set<std::string>& keep);

// A UTC time in RFC 3339 with "+00:00" and the shortest of 0, 3, 6 or 9
// fraction digits that holds it; `rfc3339_millis` of milliseconds since 1970
// (a clock's `unix_millis`).
std::string rfc3339_utc(std::int64_t secs, std::uint32_t nanos);
std::string rfc3339_millis(std::uint64_t unix_ms);

}  // namespace mvl
