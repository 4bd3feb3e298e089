/*
 * Lists, opens and enables the synced knowledge collections on disk. Each call that needs the
 * knowledge folder derives it from a freshly loaded configuration, so a change made by
 * set_enabled_collections shows in the next list_knowledge. Calls that take a path from the front
 * end check it against that folder before using it.
 */
#include "commands/documents/synced_collections.h"

#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "knowledge/card_files.h"
#include "os/folders.h"
#include "workspace/config.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

std::vector<TeamCollectionView> list_knowledge(CommandContext& ctx, CollectionCardCache& cache) {
  // One loaded copy supplies both the folder and the enabled ids, so the two cannot come from
  // different states of the configuration.
  const AppConfig config = ctx.config.load();
  std::vector<TeamCollectionView> found = list_team_collections(knowledge_dir(config), &cache);
  const auto& enabled = config.enabled_collection_ids;
  // Every collection on disk is scanned first and then filtered. With ids 3 and 7 enabled and 3
  // and 5 on disk, only 3 remains; an empty id list removes everything, and an enabled id with no
  // folder adds nothing.
  std::erase_if(found, [&](const TeamCollectionView& view) {
    return std::none_of(enabled.begin(), enabled.end(),
                        [&](std::uint32_t id) { return id == view.collection_id; });
  });
  return found;
}

Result<std::vector<SyncedCollection>> list_synced_collections_command(CommandContext& ctx) {
  return list_synced_collections(knowledge_dir(ctx.config.load()));
}

Status open_collection_in_obsidian(CommandContext& ctx, const std::string& collection_path) {
  const fs::path knowledge = knowledge_dir(ctx.config.load());
  const fs::path collection{collection_path};
  // The containment test comes before the existence test, so a path outside the folder gets the
  // same answer whether or not it exists.
  if (!is_within_root(knowledge, collection)) return Error{kPathOutsideKnowledge};
  if (!path_exists(collection)) return Error{kCollectionNotFound};
  // A failure here ends the command before Obsidian's own list or the opener is touched.
  MVL_TRY(ensure_obsidian_vault(knowledge, collection));
  // Without a configuration home the registration is skipped and the link is still opened. If the
  // clock gives no time, the entry gets the timestamp 0.
  if (const std::optional<fs::path> config_home = xdg_config_home()) {
    register_obsidian_vault(*config_home / "obsidian" / "obsidian.json", collection,
                            ctx.clock.unix_millis().value_or(0));
  }
  const std::string link = obsidian_open_link(collection);
  // Addresses in logs lose their query: the folder is named on its own.
  log_line("[obsidian] Opening URI: obsidian://open for {}", path_text(collection));
  if (Status opened = ctx.opener.open_url(link); !opened.ok()) {
    log_line("[obsidian] Could not open the vault: {}", opened.error());
  }
  return {};
}

Result<std::optional<std::string>> knowledge_team_version(CommandContext& ctx,
                                                          const std::string& card_path) {
  const fs::path knowledge = knowledge_dir(ctx.config.load());
  const fs::path card{card_path};
  if (!is_within_root(knowledge, card)) return Error{kPathOutsideKnowledge};
  return read_team_version(card);
}

Status set_enabled_collections(CommandContext& ctx, const std::vector<std::uint32_t>& ids) {
  return ctx.config.update([&](AppConfig& config) {
    config.enabled_collection_ids = ids;
    // An empty list leaves the flag as it was: clearing the collections never undoes a finished
    // setup.
    if (!ids.empty()) config.setup_complete = true;
    return true;
  });
}

void register_synced_collections_commands(CommandTable& table) {
  using K = CommandKind;
  table.add("list_knowledge", K::async, list_knowledge, state<CollectionCardCache>("collections"));
  table.add("list_synced_collections", K::async, list_synced_collections_command);
  table.add("open_collection_in_obsidian", K::sync, open_collection_in_obsidian,
            arg<std::string>("collectionPath"));
  table.add("knowledge_team_version", K::async, knowledge_team_version, arg<std::string>("path"));
  table.add("set_enabled_collections", K::sync, set_enabled_collections,
            arg<std::vector<std::uint32_t>>("ids"));
}

}  // namespace mvl
