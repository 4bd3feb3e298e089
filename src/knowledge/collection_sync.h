#pragma once
// One collection's sync: finds or makes its folder, skips it when the portal
// reports no change, downloads every page of cards (500 a page, at most
// `kMaxCardPages` pages), writes the card files and `_index.md`, deletes the
// card files of cards that are gone, downloads the source documents and
// records what it saw in `.sync-state.json` (last, so a sync that fails
// midway repeats at the next run).
//
// A card file changed on this computer since the last sync (its bytes differ
// from the portal's version recorded in `.sync-state.json`) is never
// replaced or deleted: it is kept and the log says so. Only card files that
// still hold the portal's last version take its new one. Where the portal's
// text changed too, it is kept in the collection's `.mervoline/team` folder
// (removed once the card takes the portal's text again).
//
// When the portal delivers no card while card files exist, the local cards
// and `_index.md` are kept (a portal fault must not wipe the mirror). A card
// whose id gives no usable file name is skipped with a logged reason. Every
// step logs one "[sync]" line through the given log. Runs on the calling
// task's thread; blocking.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "knowledge/records.h"
#include "portal/api_client.h"

namespace mvl {

// One log line (without the final line feed).
using SyncLog = std::function<void(const std::string&)>;

// Writes the line and a line feed to the standard error stream.
void log_to_stderr(const std::string& line);

// Beyond this many pages of cards the portal's pagination is not trusted.
inline constexpr std::size_t kMaxCardPages = 2000;

struct CollectionSyncResult {
  std::string name;
  std::uint64_t cards_synced = 0;
  std::uint64_t cards_deleted = 0;
  // Card files changed on this computer since the last sync, kept as they
  // are (each named in the log).
  std::uint64_t cards_kept_local = 0;
  // Of those, the cards the portal changed too: the team's version is kept
  // beside them (card_files.h, `kTeamVersionsFolder`).
  std::uint64_t cards_team_differs = 0;
};

// `sync_time` (RFC 3339) is recorded as the time of this sync.
Result<CollectionSyncResult> sync_collection(const ApiClient& client,
                                             const CollectionInfo& collection,
                                             const std::filesystem::path& team_dir,
                                             const std::string& sync_time,
                                             const SyncLog& log = log_to_stderr);

// GET {base}/api/v1/sync/manifest with the bearer token: the manifest, or
// "Unauthorized", "RateLimited", "API error: ..", the HTTP client's error
// text, or "error decoding response body".
Result<ManifestResponse> fetch_sync_manifest(const ApiClient& client);

}  // namespace mvl
