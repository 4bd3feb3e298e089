#include "knowledge/collection_sync.h"

#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "core/errors.h"
#include "core/hash.h"
#include "core/limits.h"
#include "files/edit.h"
#include "files/root.h"
#include "knowledge/card_files.h"
#include "knowledge/folders.h"
#include "workspace/scaffold.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// The body of a 2xx answer to GET `url`, or the error text; a body above
// `max_bytes` (core/limits.h) is never read whole. Pages of cards and
// sources are transfers: bounded by the stall time-out and the size, not
// by a total time.
Result<std::string> get_body(const ApiClient& client, const std::string& url,
                             std::uint64_t max_bytes = kMaxCardPageBytes, bool transfer = true) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_body = max_bytes;
  request.transfer = transfer;
  request = add_bearer(client, std::move(request));
  request.headers.emplace_back("accept", "application/json");
  HttpOutcome outcome = client.http.send(request);
  if (!outcome.answered()) return Error{outcome.failure.description};
  if (std::optional<Error> status_error = portal_status_failure(outcome.response->status))
    return std::move(*status_error);
  if (outcome.response->over_limit) {
    return Error{"the portal's answer is larger than " + std::to_string(max_bytes >> 20) + " MiB"};
  }
  if (outcome.response->body_error) return Error{*outcome.response->body_error};
  return std::move(outcome.response->body);
}

std::string source_file_name(std::string_view name) {
  std::string safe = sanitize_file_name(name);
  const auto dot = safe.rfind('.');
  if (dot != std::string::npos) safe.resize(dot);
  return safe + ".md";
}

}  // namespace

void log_to_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Result<ManifestResponse> fetch_sync_manifest(const ApiClient& client) {
  MVL_ASSIGN_OR_RETURN(std::string body, get_body(client, client.base_url + "/api/v1/sync/manifest",
                                                  kMaxManifestBytes, false));
  auto manifest = read_manifest(body);
  if (!manifest.ok()) return Error{std::string(kDecodeErrorText)};
  return std::move(manifest).value();
}

namespace {

// The collection's folder beneath its team folder (never through a link),
// with its configuration written.
Result<fs::path> prepare_collection_dir(const fs::path& team_dir, const CollectionInfo& collection,
                                        const SyncLog& log) {
  MVL_ASSIGN_OR_RETURN(fs::path dir, collection_dir_for(team_dir, collection));
  log("[sync]   Dir: " + dir.string());
  {
    MVL_ASSIGN_OR_RETURN(const files::Root team, files::Root::open_unlinked(team_dir));
    MVL_TRY(team.make_folders(dir.filename().native(), files::Links::none));
  }
  MVL_TRY(write_collection_config(dir, collection));
  return dir;
}

// Every card of the collection, page by page.
Result<std::vector<Card>> fetch_cards(const ApiClient& client, const CollectionInfo& collection) {
  const std::string cards_base = client.base_url + "/api/v1/sync/collections/" +
                                 std::to_string(collection.id) + "/cards?page=";
  std::vector<Card> cards;
  for (std::size_t page = 1;; ++page) {
    if (page > kMaxCardPages)
      return Error{"more than " + std::to_string(kMaxCardPages) + " pages of cards"};
    MVL_ASSIGN_OR_RETURN(std::string body,
                         get_body(client, cards_base + std::to_string(page) + "&limit=500"));
    auto parsed = read_cards_page(body);
    if (!parsed.ok()) return Error{std::string(kDecodeErrorText)};
    CardsResponse response = std::move(parsed).value();
    for (auto& c : response.cards) cards.push_back(std::move(c));
    if (!response.pagination.has_next_page) break;
  }
  return cards;
}

// What a sync of the cards found, as it goes.
struct CardTally {
  std::map<std::string, std::string> hashes;  // the portal's hash of each card file
  std::uint64_t kept = 0;                     // local edits kept
  std::uint64_t team_differs = 0;             // of those, the team changed too
};

// The team's text of a card whose local edit is kept is kept beside it;
// once the card takes the portal's text again, it goes.
void keep_or_drop_team_version(const files::Root& folder, const std::string& name,
                               const std::string& text, CardUpdate update, bool portal_changed,
                               bool team_kept, CardTally& tally, const SyncLog& log) {
  if (update == CardUpdate::keep_local && (portal_changed || team_kept)) {
    ++tally.team_differs;
    if (portal_changed || !team_kept) {
      if (Status saved = keep_team_version(folder, name, text); !saved.ok())
        log("[sync]   Could not keep the team's version of " + name + ": " + saved.error());
    }
  } else if (update != CardUpdate::keep_local && team_kept) {
    (void)keep_team_version(folder, name, std::nullopt);
  }
}

// One card: written where the file still holds what the portal gave before
// (or is missing), else kept; a file that cannot be read is never written
// over, and neither is one that is a link.
Status sync_card(const fs::path& dir, const files::Root& folder, const Card& card,
                 const SyncedCards& previous, const std::set<std::string>& team_kept,
                 CardTally& tally, const SyncLog& log) {
  const std::optional<std::string> name = card_file_name(card);
  if (!name) {
    log("[sync]   Skipping card with unusable id (empty, too long or with NUL), " +
        std::to_string(card.knowledge_id.size()) + " bytes");
    return {};
  }
  const std::string text = card_file_text(card);
  const std::string portal_hash = blake3_hex(text);
  Result<files::Snapshot> read = files::read_snapshot(folder, *name);
  if (!read.ok()) {
    log("[sync]   Skipping card file that cannot be read: " + *name + ": " + read.error());
    if (const auto it = previous.hashes.find(*name); it != previous.hashes.end())
      tally.hashes[*name] = it->second;
    return {};
  }
  const files::Snapshot& local = read.value();
  const std::optional<std::string> local_hash =
      local.text ? std::optional<std::string>(local.fingerprint.hash) : std::nullopt;
  const auto before = previous.hashes.find(*name);
  const bool portal_changed = before == previous.hashes.end() || before->second != portal_hash;
  tally.hashes[*name] = portal_hash;
  const CardUpdate update =
      card_update(local_hash, local.fingerprint.mtime_ns, portal_hash, previous, *name);
  keep_or_drop_team_version(folder, *name, text, update, portal_changed, team_kept.contains(*name),
                            tally, log);
  switch (update) {
    case CardUpdate::unchanged:
      return {};
    case CardUpdate::keep_local:
      ++tally.kept;
      log("[sync]   Kept the local edit of " + *name + ": the portal's version was not written" +
          (portal_changed ? " (the team's version is kept beside it)" : ""));
      return {};
    case CardUpdate::write:
      break;
  }
  if (Status written = write_card_file(dir, card); !written.ok()) {
    if (written.code() != ErrorCode::link_refused && written.code() != ErrorCode::dangling_link)
      return written;
    log("[sync]   Skipping card file that is a link: " + written.error());
  }
  return {};
}

// The collection's index and the card files gone from the portal removed,
// except those changed here, which stay with their record. Answers how
// many were removed. An empty answer from the portal while cards are here
// touches nothing.
Result<std::uint64_t> reconcile_cards(const fs::path& dir, const files::Root& folder,
                                      const CollectionInfo& collection,
                                      const std::vector<Card>& cards, const std::string& sync_time,
                                      const SyncedCards& previous,
                                      const std::set<std::string>& team_kept, CardTally& tally,
                                      const SyncLog& log) {
  const std::size_t local = count_card_files(dir);
  if (cards.empty() && local > 0) {
    log("[sync]   WARNING: serwer zwrócił 0 kart, a lokalnie jest " + std::to_string(local) +
        " — pomijam reconcile i _index.md (możliwy błąd projekcji po stronie serwera); lokalne "
        "karty zostają nietknięte");
    return std::uint64_t{0};
  }
  MVL_TRY(write_collection_index(dir, collection, cards, cards.size(), sync_time));
  std::set<std::string> keep = synced_card_names(cards);
  for (const auto& [name, hash] : previous.hashes) {
    const std::string stem = name.substr(0, name.size() - 3);
    if (!name.ends_with(".md") || keep.contains(stem)) continue;
    Result<files::Snapshot> on_disk = files::read_snapshot(folder, name);
    if (!on_disk.ok() || !on_disk->text) continue;
    if (changed_since_sync(on_disk->fingerprint.hash, on_disk->fingerprint.mtime_ns, previous,
                           name)) {
      keep.insert(stem);
      tally.hashes[name] = hash;
      ++tally.kept;
      // The team has no version of it any more.
      if (team_kept.contains(name)) (void)keep_team_version(folder, name, std::nullopt);
      log("[sync]   Kept the local edit of " + name + ": the card is gone from the portal");
    }
  }
  MVL_ASSIGN_OR_RETURN(auto removed, reconcile_collection(dir, keep));
  log("[sync]   Wrote " + std::to_string(cards.size()) + " cards, removed " +
      std::to_string(removed.size()) + " orphans");
  return static_cast<std::uint64_t>(removed.size());
}

// The collection's source documents into its "sources" folder (never a
// link); a failed listing is only logged. Answers how many were listed.
Result<std::uint64_t> sync_sources(const ApiClient& client, const CollectionInfo& collection,
                                   const files::Root& folder, const SyncLog& log) {
  log("[sync]   Fetching source documents...");
  auto sources_body = get_body(client, client.base_url + "/api/v1/sync/collections/" +
                                           std::to_string(collection.id) + "/sources");
  Result<json::Value> sources_value = sources_body.ok()
                                          ? json::parse(sources_body.value())
                                          : Result<json::Value>(sources_body.error_record());
  if (!sources_value.ok()) {
    log("[sync]   Warning: could not fetch sources: " + sources_value.error());
    return std::uint64_t{0};
  }
  auto sources = read_sources(sources_value.value());
  if (!sources.ok()) {
    log("[sync]   Sources deserialization error: " + sources.error());
    log("[sync]   Warning: could not fetch sources: " + sources.error());
    return std::uint64_t{0};
  }
  MVL_TRY(folder.make_folders("sources", files::Links::none));
  MVL_ASSIGN_OR_RETURN(const files::Root sources_dir, folder.sub("sources", files::Links::none));
  for (const auto& source : sources.value()) {
    if (!source.content) continue;
    const std::string file = source_file_name(source.name);
    if (!usable_file_name(file.substr(0, file.size() - 3), ".md")) {
      log("[sync]   Skipping source with unusable name");
      continue;
    }
    if (Status written = sources_dir.write(file, *source.content, files::WriteOptions::no_links());
        !written.ok()) {
      if (written.code() != ErrorCode::link_refused && written.code() != ErrorCode::dangling_link)
        return std::move(written).take_error();
      log("[sync]   Skipping source file that is a link: " + written.error());
    }
  }
  log("[sync]   Wrote " + std::to_string(sources.value().size()) + " source files");
  return static_cast<std::uint64_t>(sources.value().size());
}

}  // namespace

Result<CollectionSyncResult> sync_collection(const ApiClient& client,
                                             const CollectionInfo& collection,
                                             const fs::path& team_dir, const std::string& sync_time,
                                             const SyncLog& log) {
  MVL_ASSIGN_OR_RETURN(const fs::path dir, prepare_collection_dir(team_dir, collection, log));
  if (!collection_needs_sync(dir, collection)) {
    log("[sync]   No changes since last sync, skipping");
    return CollectionSyncResult{collection.name, 0, 0};
  }
  log("[sync]   Fetching knowledge cards...");
  MVL_ASSIGN_OR_RETURN(const std::vector<Card> cards, fetch_cards(client, collection));

  const SyncedCards previous = read_synced_cards(dir);
  CardTally tally;
  MVL_ASSIGN_OR_RETURN(const files::Root folder, files::Root::open_unlinked(dir));
  // Cards come and go by name: a temporary a killed sync left is removed
  // here, not by a later write of the same card.
  (void)folder.remove_stale_temps();
  const std::set<std::string> team_kept = team_version_names(dir);
  for (const Card& card : cards)
    MVL_TRY(sync_card(dir, folder, card, previous, team_kept, tally, log));
  MVL_ASSIGN_OR_RETURN(
      const std::uint64_t deleted,
      reconcile_cards(dir, folder, collection, cards, sync_time, previous, team_kept, tally, log));
  MVL_ASSIGN_OR_RETURN(const std::uint64_t source_count,
                       sync_sources(client, collection, folder, log));

  MVL_TRY(
      write_sync_state(dir, CollectionSyncState{cards.size(), sync_time, collection.last_modified,
                                                source_count, std::move(tally.hashes)}));
  log("[sync]   Done: " + std::to_string(cards.size()) + " cards, " + std::to_string(source_count) +
      " sources synced");
  return CollectionSyncResult{collection.name, cards.size(), deleted, tally.kept,
                              tally.team_differs};
}

}  // namespace mvl
