#pragma once
// Commands over the synced knowledge collections of the workspace's
// knowledge folder (<workspace_root>/.mervoline/knowledge). They record no
// activity; only `set_enabled_collections` changes the configuration.
//
//   list_knowledge                       async -> [TeamCollectionView] of the
//                                                 enabled collections found on
//                                                 disk, in the scan's order
//                                                 (team, then name); no error;
//                                                 card files unchanged since
//                                                 the last call are not read
//   list_synced_collections              async -> [SyncedCollection]; [] when
//                                                 the knowledge folder is
//                                                 missing
//   open_collection_in_obsidian          sync  -> null; "Path outside knowledge
//     (collectionPath)                             directory", "Collection folder
//                                                 not found — sync first"; makes
//                                                 the folder a vault on first
//                                                 use, registers it in Obsidian
//                                                 ($XDG_CONFIG_HOME/obsidian/
//                                                 obsidian.json) and hands the
//                                                 "obsidian://open?path=…" link
//                                                 to the opener (a refusal of
//                                                 the opener is no error)
//   knowledge_team_version(path)         async -> the team's text of the card
//                                                 file `path` kept beside it
//                                                 by the sync (its local edit
//                                                 was kept while the portal's
//                                                 text changed too), or null;
//                                                 "Path outside knowledge
//                                                 directory"
//   set_enabled_collections(ids)         sync  -> null; replaces
//                                                 `enabled_collection_ids` as
//                                                 given; a non-empty list also
//                                                 sets `setup_complete`
//
// Any other failure is the I/O error's or the configuration writer's text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/dispatch.h"
#include "core/result.h"
#include "documents/synced_collections.h"
#include "knowledge/lookups.h"

namespace mvl {

void register_synced_collections_commands(CommandTable& table);

std::vector<TeamCollectionView> list_knowledge(CommandContext& ctx, CollectionCardCache& cache);
Result<std::vector<SyncedCollection>> list_synced_collections_command(CommandContext& ctx);
Result<std::optional<std::string>> knowledge_team_version(CommandContext& ctx,
                                                          const std::string& card_path);
Status open_collection_in_obsidian(CommandContext& ctx, const std::string& collection_path);
Status set_enabled_collections(CommandContext& ctx, const std::vector<std::uint32_t>& ids);

}  // namespace mvl
