#pragma once
// The knowledge collections that the knowledge sync mirrors into the
// workspace's knowledge folder (<workspace>/.mervoline/knowledge/<team>/
// <collection>), as the collections page shows them, and their use as
// Obsidian vaults.
//
// A collection folder is synced once it holds `.sync-state.json`; it is an
// Obsidian vault once it holds `.obsidian`. Reads run while the sync may be
// writing: a collection not yet marked is simply not listed. Any thread;
// errors are the I/O error's text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

inline constexpr const char* kPathOutsideKnowledge = "Path outside knowledge directory";
inline constexpr const char* kCollectionNotFound = "Collection folder not found — sync first";

struct SyncedCollection {
  std::string team;
  std::string name;
  std::string path;
  bool has_obsidian_vault = false;

  bool operator==(const SyncedCollection&) const = default;
};

constexpr auto json_record(SyncedCollection*) {
  using R = SyncedCollection;
  using namespace json::fields;
  return record("SyncedCollection", required("team", &R::team), required("name", &R::name),
                required("path", &R::path), required("hasObsidianVault", &R::has_obsidian_vault));
}

// Every folder of every team folder of `knowledge` that holds
// `.sync-state.json`, in listing order; empty when nothing exists at
// `knowledge`. A folder that cannot be listed ends the listing with its
// error, as does a knowledge folder that is or lies behind a link
// ("link_refused", workspace/config.h `check_knowledge_dir`).
Result<std::vector<SyncedCollection>> list_synced_collections(
    const std::filesystem::path& knowledge);

// When nothing exists at <collection>/.obsidian: creates it with `app.json`
// and `appearance.json`, each "{}" (no line end), and logs the creation. An
// existing `.obsidian` is never touched. Nothing is written when `knowledge`
// is or lies behind a link ("link_refused"), and every file only when its
// resolved folder lies inside the resolved `knowledge` folder
// ("outside_workspace").
Status ensure_obsidian_vault(const std::filesystem::path& knowledge,
                             const std::filesystem::path& collection);

// "obsidian://open?path=" followed by the path's UTF-8 bytes, every byte but
// A-Z, a-z, 0-9, "-", ".", "_" and "~" written as "%XX" (upper-case hex).
std::string obsidian_open_link(const std::filesystem::path& collection);

// Adds `vault` to the `vaults` of Obsidian's `obsidian.json` at
// `obsidian_json` under a new 16-hex-digit key (drawn again while it names
// an existing vault) with `path` and `ts` (`now_ms`)
// unless an entry already has that path. A missing file is created (with its
// folder) holding only this vault; a file that cannot be read or parsed, or
// whose `vaults` is not an object, is left alone. The file is rewritten
// whole through a temporary sibling, pretty-printed, other content kept.
// Reports nothing; each outcome is logged.
void register_obsidian_vault(const std::filesystem::path& obsidian_json,
                             const std::filesystem::path& vault, std::uint64_t now_ms);

}  // namespace mvl
