/*
 * Finds the synced collection folders two levels below the knowledge folder and turns one into an
 * Obsidian vault in three independent steps: creating its settings folder, building the link that
 * opens it, and entering it in Obsidian's own list of vaults. Marker files and folders on disk are
 * the only state, so each call looks at them afresh. The first two kinds of disk access report
 * errors to the caller, while the registration gives up silently.
 */
#include "documents/synced_collections.h"

#include <system_error>

#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "files/root.h"
#include "workspace/config.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// An entry whose type cannot be read counts as no folder, so one that disappears during the
// listing is skipped instead of ending it. Links to folders are followed and count as folders.
bool entry_is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

Status write_vault_file(const fs::path& knowledge, const fs::path& file) {
  MVL_TRY(check_write_target(knowledge, file));
  return files::write_file(knowledge, file, "{}");
}

}  // namespace

Result<std::vector<SyncedCollection>> list_synced_collections(const fs::path& knowledge) {
  std::vector<SyncedCollection> out;
  // This comes before the folder check so that a workspace without any knowledge folder gives an
  // empty list, not an error.
  if (knowledge.empty() || !path_exists(knowledge)) return out;
  MVL_TRY(check_knowledge_dir(knowledge));
  MVL_ASSIGN_OR_RETURN(const std::vector<fs::directory_entry> teams,
                       list_folder_entries(knowledge));
  for (const fs::directory_entry& team : teams) {
    if (!entry_is_folder(team)) continue;
    MVL_ASSIGN_OR_RETURN(const std::vector<fs::directory_entry> collections,
                         list_folder_entries(team.path()));
    for (const fs::directory_entry& collection : collections) {
      if (!entry_is_folder(collection) || !path_exists(collection.path() / ".sync-state.json")) {
        continue;
      }
      out.push_back({path_text(team.path().filename()), path_text(collection.path().filename()),
                     path_text(collection.path()), path_exists(collection.path() / ".obsidian")});
    }
  }
  return out;
}

Status ensure_obsidian_vault(const fs::path& knowledge, const fs::path& collection) {
  MVL_TRY(check_knowledge_dir(knowledge));
  const fs::path vault = collection / ".obsidian";
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a link with a missing target counts as
  // present and is left alone.
  if (fs::exists(fs::symlink_status(vault, ec))) return {};
  // The target is checked before create_directories, which would otherwise already have made
  // folders outside the knowledge folder.
  MVL_TRY(check_write_target(knowledge, vault));
  fs::create_directories(vault, ec);
  if (ec) return io_error(ec);
  MVL_TRY(write_vault_file(knowledge, vault / "app.json"));
  MVL_TRY(write_vault_file(knowledge, vault / "appearance.json"));
  log_line("[obsidian] Created .obsidian vault in {}", path_text(collection));
  return {};
}

std::string obsidian_open_link(const fs::path& collection) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "obsidian://open?path=";
  for (const char ch : path_text(collection)) {
    // The byte must be unsigned: where char is signed, a byte above 0x7F would give a negative
    // index into kHex. For "ą", the bytes C4 85 become "%C4%85": 0xC4 >> 4 is 12, "C", and 0xC4 &
    // 0xF is 4, "4". A "/" is escaped too, as "%2F".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void register_obsidian_vault(const fs::path& obsidian_json, const fs::path& vault,
                             std::uint64_t now_ms) {
  const std::string vault_text = path_text(vault);
  json::Value document = json::Value::object();
  std::error_code ec;
  // Only a path where nothing exists starts from an empty document. An existing file that fails to
  // read or parse returns early, because writing a fresh document would wipe the user's other
  // vaults.
  if (fs::exists(fs::symlink_status(obsidian_json, ec))) {
    Result<std::string> text = files::read_text(obsidian_json.parent_path(), obsidian_json);
    if (!text.ok()) return;
    Result<json::Value> parsed = json::parse_lenient(text.value());
    if (!parsed.ok() || !parsed.value().is_object()) return;
    document = std::move(parsed).value();
    if (!document.contains("vaults")) document["vaults"] = json::Value::object();
  } else {
    document["vaults"] = json::Value::object();
  }
  json::Value& vaults = document["vaults"];
  if (!vaults.is_object()) return;
  // Paths are compared as exact text, so the same folder spelled differently counts as another
  // vault.
  for (const auto& [key, entry] : vaults.items()) {
    const auto path = entry.is_object() ? entry.find("path") : entry.end();
    if (entry.is_object() && path != entry.end() && path->is_string() &&
        path->get<std::string>() == vault_text) {
      log_line("[sync] Vault already registered in Obsidian");
      return;
    }
  }
  // A new id never replaces a vault the user already has.
  std::string id;
  do {
    // The digits are appended, so without clearing, a second draw would give a key of 32 digits.
    id.clear();
    push_clock_hex_digits(16, id);
  } while (vaults.contains(id));
  json::Value entry = json::Value::object();
  entry["path"] = vault_text;
  entry["ts"] = now_ms;
  vaults[id] = std::move(entry);
  if (std::optional<fs::path> folder = parent_of(obsidian_json)) {
    fs::create_directories(*folder, ec);
    if (ec) return;
  }
  if (!files::write_file(obsidian_json.parent_path(), obsidian_json, json::dump_pretty(document))
           .ok())
    return;
  log_line("[sync] Registered vault '{}' in Obsidian", vault_text);
}

}  // namespace mvl
