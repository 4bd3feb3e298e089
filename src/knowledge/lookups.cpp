/*
 * Walks the team and collection folders of the knowledge mirror and reads their cards back,
 * rereading files only where their stamps call for it. `list_team_collections` first gathers the
 * collections on one thread, then fills in the cards in parallel through `cards_of`. For each
 * folder that takes stamps of the card files, asks the cache for a list read under equal stamps,
 * and otherwise reads the files and stores the result. Marks for differing team versions are added
 * after the cache, on the caller's copy. `collection_team_id` does its own walk over the `.config`
 * files and uses no cache.
 */
#include "knowledge/lookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "core/file_read.h"
#include "core/parallel.h"
#include "files/root.h"
#include "knowledge/card_files.h"
#include "knowledge/folders.h"
#include "workspace/config.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace mvl {
namespace {

// At most this many threads read card files at once.
constexpr std::size_t kCardReaders = 8;

// The folders directly in `dir` in listing order (none when it cannot be
// listed; unreadable entries are passed over).
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  const auto listed = files::list_folder(dir, dir);
  if (!listed.ok()) return out;
  for (const files::Entry& entry : *listed)
    if (entry.is_folder()) out.push_back(dir / entry.name);
  return out;
}

// Asked of team folders only; a collection folder is judged by its `.config` whatever its name.
bool is_team_folder_name(const std::string& name) { return !name.empty() && name.front() != '.'; }

// A file of a collection folder is read as a card when its name is like a
// card's and it is (or links to) a regular file.
bool is_card_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name != "_index.md" && name.size() >= 3 &&
         name.ends_with(".md");
}

// The card files directly in `dir`, in listing order, with their stamps;
// none when it cannot be listed.
// The folder is no link, and a card that links out of it is no card.
std::optional<std::vector<CardFileStamp>> stamp_card_files(const fs::path& dir) {
  Result<files::Root> folder = files::Root::open_unlinked(dir);
  if (!folder.ok()) return std::nullopt;
  Result<std::vector<files::Entry>> entries = folder->list();
  if (!entries.ok()) return std::nullopt;
  std::vector<CardFileStamp> out;
  for (const files::Entry& entry : *entries) {
    const std::string_view name(entry.name);
    if (!is_card_name(name) || !entry.is_file()) continue;
    Result<files::FileStat> file = folder->stat(entry.name);
    // A file that vanished between the listing and this call is left out, and the rest of the
    // folder still counts.
    if (!file.ok() || file->kind != files::Kind::file) continue;
    struct stat st {};
    st.st_size = static_cast<off_t>(file->size);
    st.st_ino = file->inode;
    st.st_dev = file->device;
    // Nanoseconds are split into whole seconds and a rest: 5'250'000'000 becomes 5 s and
    // 250'000'000 ns. `settled` looks only at the seconds, while the cache compares both parts.
    st.st_mtim.tv_sec = static_cast<time_t>(file->mtime_ns / 1'000'000'000);
    st.st_mtim.tv_nsec = static_cast<long>(file->mtime_ns % 1'000'000'000);
    st.st_ctim.tv_sec = static_cast<time_t>(file->ctime_ns / 1'000'000'000);
    st.st_ctim.tv_nsec = static_cast<long>(file->ctime_ns % 1'000'000'000);
    out.push_back(CardFileStamp{std::string(name), static_cast<std::int64_t>(st.st_size),
                                static_cast<std::uint64_t>(st.st_ino),
                                static_cast<std::uint64_t>(st.st_dev), st.st_mtim.tv_sec,
                                st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec});
  }
  return out;
}

// Whether none of the files changed within the last two seconds.
bool settled(const std::vector<CardFileStamp>& files) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The cast drops the fraction: at 100.9 s the limit is 98, so a file stamped 98 is still
  // unsettled and one stamped 97 is settled. A time in the future is unsettled as well, and a
  // folder without card files is settled.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(now).count() - 2;
  return std::none_of(files.begin(), files.end(), [&](const CardFileStamp& f) {
    return f.ctime_s >= limit || f.mtime_s >= limit;
  });
}

std::vector<SyncedCard> read_cards(const fs::path& dir, const std::vector<CardFileStamp>& files) {
  std::vector<SyncedCard> cards;
  for (const CardFileStamp& file : files) {
    const fs::path path = dir / file.name;
    Result<std::string> text = files::read_text(dir, path);
    // A file that cannot be read or does not parse as a card is passed over, so one bad file does
    // not cost the collection its other cards.
    if (!text.ok()) continue;
    if (std::optional<SyncedCard> card = read_card_file(text.value(), path_text(path)))
      cards.push_back(std::move(*card));
  }
  // The sort is stable: cards alike in importance and id stay in listing order.
  std::stable_sort(cards.begin(), cards.end(), [](const SyncedCard& a, const SyncedCard& b) {
    if (a.importance != b.importance) return a.importance > b.importance;
    return a.id < b.id;
  });
  return cards;
}

std::vector<SyncedCard> cached_cards_of(const fs::path& dir, CollectionCardCache* cache) {
  // The stamps are taken before the cards are read. If a file is replaced in between, the cards
  // are stored under its old stamp, the next listing sees a different one and reads again. Reading
  // first could tie old text to a new stamp.
  std::optional<std::vector<CardFileStamp>> files = stamp_card_files(dir);
  if (!files) return {};
  if (cache == nullptr) return read_cards(dir, *files);
  const std::string folder = path_text(dir);
  // Answers a copy, because the caller sets `team_differs` on its cards while other threads may
  // share the cached list.
  if (CollectionCardCache::Cards cached = cache->find(folder, *files)) return *cached;
  auto cards = std::make_shared<const std::vector<SyncedCard>>(read_cards(dir, *files));
  // Has to come before `store`, which moves `files` away.
  const bool quiet = settled(*files);
  cache->store(folder, std::move(*files), cards, quiet);
  return *cards;
}

// Marks the cards whose team version is kept beside them (the sync writes
// those files without touching the cards, so they are looked up afresh).
std::vector<SyncedCard> with_team_versions(const fs::path& dir, std::vector<SyncedCard> cards) {
  const std::set<std::string> names = team_version_names(dir);
  if (names.empty()) return cards;
  for (SyncedCard& card : cards) {
    // Matched by file name alone, so a team version must bear the same name as its card file.
    card.team_differs = names.contains(fs::path(card.path).filename().string());
  }
  return cards;
}

std::vector<SyncedCard> cards_of(const fs::path& dir, CollectionCardCache* cache) {
  return with_team_versions(dir, cached_cards_of(dir, cache));
}

}  // namespace

CollectionCardCache::Cards CollectionCardCache::find(
    const std::string& folder, const std::vector<CardFileStamp>& files) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(folder);
  // The stamp lists are compared element by element, order included. The same files listed in
  // another order count as a miss, which costs a new reading but never gives stale cards.
  if (it == entries_.end() || !it->second.settled || it->second.files != files) return nullptr;
  return it->second.cards;
}

void CollectionCardCache::store(const std::string& folder, std::vector<CardFileStamp> files,
                                Cards cards, bool settled) {
  std::lock_guard lock(mutex_);
  // Replaces the folder's former entry even when the new one is unsettled, so an older list cannot
  // be found in its place.
  entries_[folder] = Entry{std::move(files), std::move(cards), settled};
}

void CollectionCardCache::keep_only(const std::vector<std::string>& folders) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) {
    return std::find(folders.begin(), folders.end(), entry.first) == folders.end();
  });
}

std::vector<TeamCollectionView> list_team_collections(const fs::path& knowledge_dir,
                                                      CollectionCardCache* cache) {
  std::vector<TeamCollectionView> out;
  // The program's own folder: never read through a link.
  if (!check_knowledge_dir(knowledge_dir).ok()) return out;
  // `out[i]` and `dirs[i]` must stay a pair, so both are appended together. The parallel step
  // relies on it: each task writes only `out[i].cards`, and neither vector grows meanwhile, so no
  // lock is needed here.
  std::vector<fs::path> dirs;  // the folder of each entry of `out`
  for (const fs::path& team_dir : sub_folders(knowledge_dir)) {
    const std::string team = path_text(team_dir.filename());
    if (!is_team_folder_name(team)) continue;
    for (const fs::path& dir : sub_folders(team_dir)) {
      const std::optional<json::Value> config = read_json_file(dir / ".config");
      if (!config || !config->is_object()) continue;
      const auto id = config->find("id");
      if (id == config->end() || !id->is_number_unsigned()) continue;
      TeamCollectionView view;
      view.team = team;
      const auto name = config->find("name");
      view.name = name != config->end() && name->is_string() ? name->get<std::string>()
                                                             : path_text(dir.filename());
      view.collection_id = id->get<std::uint64_t>();
      view.path = path_text(dir);
      // A collection without a readable state file is still listed, with no `last_sync`.
      if (const std::optional<json::Value> state = read_json_file(dir / ".sync-state.json");
          state && state->is_object()) {
        const auto last = state->find("lastSync");
        if (last != state->end() && last->is_string()) view.last_sync = last->get<std::string>();
      }
      out.push_back(std::move(view));
      dirs.push_back(dir);
    }
  }
  // The card files dominate: collections are read side by side.
  parallel_for(out.size(), kCardReaders,
               [&](std::size_t i, std::size_t) { out[i].cards = cards_of(dirs[i], cache); });
  // Entries of folders outside this listing are dropped, so removed collections do not pile up. A
  // cache shared between two knowledge folders would lose the one's entries at each listing of the
  // other.
  if (cache != nullptr) {
    std::vector<std::string> folders;
    for (const fs::path& dir : dirs) folders.push_back(path_text(dir));
    cache->keep_only(folders);
  }
  // Must wait until the cards are filled in: it reorders `out` but not `dirs`, and an earlier sort
  // would give views the cards of other collections.
  std::stable_sort(out.begin(), out.end(),
                   [](const TeamCollectionView& a, const TeamCollectionView& b) {
                     if (a.team != b.team) return a.team < b.team;
                     return a.name < b.name;
                   });
  return out;
}

std::optional<std::uint64_t> collection_team_id(const fs::path& knowledge_dir,
                                                std::uint32_t collection_id) {
  if (!check_knowledge_dir(knowledge_dir).ok()) return std::nullopt;
  for (const fs::path& team_dir : sub_folders(knowledge_dir)) {
    if (!is_team_folder_name(path_text(team_dir.filename()))) continue;
    // The first match ends the walk, even when that team's own `.config` has no usable id.
    for (const fs::path& dir : sub_folders(team_dir))
      if (config_id(dir) == collection_id) return config_id(team_dir);
  }
  return std::nullopt;
}

}  // namespace mvl
