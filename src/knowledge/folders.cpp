/*
 * Ties folders on disk to portal teams and collections, and decides card by card whether the
 * portal's bytes may replace the local ones. `dir_for` looks for a folder by the id the config
 * writers stored in `.config` and turns to the name only when no folder has that id.
 * `write_sync_state` leaves two things for the next sync: the portal's time stamp, which
 * `collection_needs_sync` compares, and the card hashes, which `read_synced_cards` loads for
 * `card_update`. The state has to be written after the card files, because its own modification
 * time is the fallback for cards without a recorded hash.
 */
#include "knowledge/folders.h"

#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/errors.h"
#include "core/file_read.h"
#include "core/json.h"
#include "files/root.h"
#include "knowledge/card_files.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// Writes `name` in the folder `dir`, which is no link, never through a link.
Status write_json_file(const fs::path& dir, const char* name, const json::Value& value) {
  MVL_ASSIGN_OR_RETURN(const files::Root folder, files::Root::open_unlinked(dir));
  return folder.write(name, json::dump_pretty(value), files::WriteOptions::no_links());
}

// Links are not followed, so a dangling link counts as taken too. So does a path whose state
// cannot be read, for example for lack of permission: `dir_for` then tries the next number.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found ||
         (ec && ec != std::errc::no_such_file_or_directory);
}

// The folder in `parent` whose `.config` has `id`, else a free name.
std::optional<fs::path> dir_for(const fs::path& parent, std::uint64_t id, std::string_view name) {
  // A parent that is missing or cannot be listed gives no match, and the choice falls to the name.
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    // A folder that is a link is never a team or collection folder.
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec || it->is_symlink(type_ec)) continue;
    // An unusable `.config` gives none, which equals no id, not even 0.
    if (config_id(it->path()) == id) return it->path();
  }
  const std::string safe = sanitize_file_name(name);
  if (!usable_file_name(safe, "-99")) return std::nullopt;
  if (!exists_any(parent / safe)) return parent / safe;
  // The plain name stands for the first, so numbering starts at 2: with "Docs" and "Docs-2" taken
  // the answer is "Docs-3".
  for (int n = 2; n <= 99; ++n) {
    fs::path candidate = parent / (safe + "-" + std::to_string(n));
    if (!exists_any(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<json::Value> read_json_file(const fs::path& path) {
  // Read beneath its folder: a link that leads out of it is not read.
  if (!path.has_parent_path()) return std::nullopt;
  auto folder = files::Root::open(path.parent_path());
  if (!folder.ok()) return std::nullopt;
  auto text = folder->read_text(path.filename().native(), std::uint64_t{1} << 20);
  if (!text.ok()) return std::nullopt;
  auto value = json::parse(text.value());
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::uint64_t> config_id(const fs::path& dir) {
  auto value = read_json_file(dir / ".config");
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("id");
  // A negative number, a fraction such as 7.5 or the text "7" is no id.
  if (it == value->end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

Result<fs::path> collection_dir_for(const fs::path& team_dir, const CollectionInfo& collection) {
  if (auto dir = dir_for(team_dir, collection.id, collection.name)) return *dir;
  return Error{"Could not find available folder name for '" + collection.name + "'"};
}

std::optional<fs::path> team_dir_for(const fs::path& knowledge_dir,
                                     const TeamWithCollections& team) {
  return dir_for(knowledge_dir, team.id, team.name);
}

// The "id" is what `dir_for` recognises the folder by. Without it the next sync would find the
// name taken and choose a second folder ending in "-2".
Status write_collection_config(const fs::path& dir, const CollectionInfo& c) {
  json::Value v = json::Value::object();
  v["callbackId"] = c.callback_id;
  v["id"] = c.id;
  v["name"] = c.name;
  v["status"] = c.status;
  return write_json_file(dir, ".config", v);
}

Status write_team_config(const fs::path& dir, const TeamWithCollections& team,
                         std::string_view dashboard_url) {
  json::Value v = json::Value::object();
  v["dashboardUrl"] = std::string(dashboard_url);
  v["id"] = team.id;
  v["name"] = team.name;
  v["slug"] = team.slug;
  return write_json_file(dir, ".config", v);
}

Status write_sync_state(const fs::path& dir, const CollectionSyncState& s) {
  json::Value v = json::Value::object();
  v["cardsCount"] = s.cards_count;
  v["lastSync"] = s.last_sync;
  // A null here makes `collection_needs_sync` answer true at the next run, since it accepts only a
  // string.
  v["serverLastModified"] =
      s.server_last_modified ? json::Value(*s.server_last_modified) : json::Value(nullptr);
  v["sourcesCount"] = s.sources_count;
  json::Value hashes = json::Value::object();
  for (const auto& [name, hash] : s.card_hashes) hashes[name] = hash;
  v["cardHashes"] = std::move(hashes);
  return write_json_file(dir, ".sync-state.json", v);
}

SyncedCards read_synced_cards(const fs::path& dir) {
  SyncedCards out;
  Result<files::Root> folder = files::Root::open_unlinked(dir);
  if (!folder.ok()) return out;
  Result<files::FileStat> st = folder->stat(".sync-state.json", files::Links::none);
  if (!st.ok() || st->kind != files::Kind::file) return out;
  // Set before the JSON is parsed, so a state file with broken or missing hashes still gives
  // `changed_since_sync` a time to compare with.
  out.state_mtime_ns = st->mtime_ns;
  const std::optional<json::Value> value = read_json_file(dir / ".sync-state.json");
  if (!value || !value->is_object()) return out;
  const json::Value* hashes = json::member(*value, "cardHashes");
  if (!hashes || !hashes->is_object()) return out;
  for (const auto& [name, hash] : hashes->items()) {
    if (hash.is_string()) out.hashes.emplace(name, hash.get<std::string>());
  }
  return out;
}

bool changed_since_sync(const std::string& local_hash, std::int64_t local_mtime_ns,
                        const SyncedCards& previous, const std::string& name) {
  // A recorded hash decides alone: a file that was only touched, with the same bytes, is not
  // changed. Without one the file must be strictly newer than the state; an equal time, or no
  // state at all, counts as unchanged.
  if (const auto it = previous.hashes.find(name); it != previous.hashes.end())
    return local_hash != it->second;
  return previous.state_mtime_ns && local_mtime_ns > *previous.state_mtime_ns;
}

// With A recorded and B at the portal, a local A gives write, a local C keep_local and a local B
// unchanged. Equality with the portal is tested first, so an edit that arrives at the portal's own
// text is not held back as a local one.
CardUpdate card_update(const std::optional<std::string>& local_hash, std::int64_t local_mtime_ns,
                       const std::string& portal_hash, const SyncedCards& previous,
                       const std::string& name) {
  if (!local_hash) return CardUpdate::write;
  if (*local_hash == portal_hash) return CardUpdate::unchanged;
  if (changed_since_sync(*local_hash, local_mtime_ns, previous, name))
    return CardUpdate::keep_local;
  return CardUpdate::write;
}

bool collection_needs_sync(const fs::path& dir, const CollectionInfo& collection) {
  auto value = read_json_file(dir / ".sync-state.json");
  if (!value || !value->is_object()) return true;
  auto it = value->find("serverLastModified");
  if (it == value->end() || !it->is_string()) return true;
  const auto& stored = it->get_ref<const std::string&>();
  // The stamps are compared as text, not as times: the same instant written with "Z" and with
  // "+00:00" differs and leads to a sync.
  if (stored.empty() || !collection.last_modified || collection.last_modified->empty()) return true;
  return stored != *collection.last_modified;
}

bool team_has_enabled_collection(const TeamWithCollections& team,
                                 const std::vector<std::uint32_t>& enabled_ids) {
  for (const auto& c : team.collections)
    for (std::uint32_t id : enabled_ids)
      if (id == c.id) return true;
  return false;
}

// `reconcile_collection` compares these with file stems, so they need the same sanitizing as the
// file names; a raw id that sanitizing alters would match no file, and its card would be deleted.
std::set<std::string> synced_card_names(const std::vector<Card>& cards) {
  std::set<std::string> out;
  for (const auto& c : cards) out.insert(sanitize_file_name(c.knowledge_id));
  return out;
}

// Local edits are not looked at here, and an empty `keep` spares no synced card. The caller must
// put the stem of each card to be spared in `keep`.
Result<std::vector<std::string>> reconcile_collection(const fs::path& dir,
                                                      const std::set<std::string>& keep) {
  std::vector<std::string> deleted;
  MVL_ASSIGN_OR_RETURN(const files::Root folder, files::Root::open_unlinked(dir));
  MVL_ASSIGN_OR_RETURN(const std::vector<files::Entry> entries, folder.list());
  for (const files::Entry& entry : entries) {
    // Links are never cards of this sync: only plain files are removed.
    if (!entry.is_plain_file()) continue;
    const std::string& name = entry.name;
    if (name.empty() || name.front() == '.' || name == "_index.md" || !name.ends_with(".md"))
      continue;
    if (keep.contains(name.substr(0, name.size() - 3))) continue;
    // Only files this sync wrote are removed; a note of the user's stays.
    auto text = folder.read_text(name, kMaxTextFileBytes, files::Links::none);
    if (!text.ok() || !is_synced_card_text(text.value())) continue;
    // The first removal that fails ends the run with its error; files removed before it stay
    // removed.
    MVL_TRY(folder.remove(name));
    deleted.push_back(name);
  }
  return deleted;
}

std::string rfc3339_utc(std::int64_t secs, std::uint32_t nanos) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // `nanos` must be below 1,000,000,000 to fit the nine digits. 120000000 prints as "120000000"
  // and is cut to ".120"; 5000 gives ".000005"; 1500 needs all nine, ".000001500".
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09u", nanos);
    std::string f = frac;
    if (nanos % 1000000 == 0) f.resize(3);
    else if (nanos % 1000 == 0) f.resize(6);
    out += "." + f;
  }
  return out + "+00:00";
}

// 1500 ms splits into 1 s and 500 * 1000000 ns, giving "1970-01-01T00:00:01.500+00:00". The
// largest remainder, 999 ms, is 999,000,000 ns and fits 32 bits.
std::string rfc3339_millis(std::uint64_t unix_ms) {
  return rfc3339_utc(static_cast<std::int64_t>(unix_ms / 1000),
                     static_cast<std::uint32_t>(unix_ms % 1000) * 1000000);
}

}  // namespace mvl
