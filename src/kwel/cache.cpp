/*
 * Counts the day's questions and keeps earlier decisions, in a `KwelLedger` handed in by the
 * caller and in JSON files. A question becomes a key by hashing its kind and canonical JSON.
 * Lookup merges a project's file into memory the first time that file is named and afterwards
 * answers from memory, while store writes to memory first and then to the file. For the budget the
 * file outranks memory: with a path, the count is loaded again at each spend. Store takes the
 * file's lock, reads the file again, edits that copy and writes the whole back, so entries from
 * other processes are carried over.
 */
#include "kwel/cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <vector>

#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "files/edit.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/guard.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// A stamp later than `now`, as after the clock was set back, counts as age 0; plain unsigned
// subtraction would wrap to a huge age and expire the entry at once.
std::uint64_t age(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// The folder may not exist before the first write, so it is made first; an existing one is no
// error.
Status write_beside(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error{ec.message()};
  return files::write_file(path.parent_path(), path, bytes);
}

// Recurses through objects and arrays and sorts member names, so inputs that differ only in member
// order give the same text: {"b":1,"a":[3,2]} becomes {"a":[3,2],"b":1}. Array order is kept
// because it is part of the value.
void canonical_into(const json::Value& value, std::string& out) {
  if (value.is_object()) {
    std::vector<const std::string*> names;
    for (auto it = value.begin(); it != value.end(); ++it) names.push_back(&it.key());
    std::sort(names.begin(), names.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    out += '{';
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ',';
      out += json::dump_compact(json::Value(*names[i]));
      out += ':';
      canonical_into(value.at(*names[i]), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const json::Value& inner : value) {
      if (!first) out += ',';
      first = false;
      canonical_into(inner, out);
    }
    out += ']';
  } else {
    out += json::dump_compact(value);
  }
}

// Removes the oldest (smallest `at`, then earliest key) until `cap` remain.
void trim_oldest(KwelCacheMap& map, std::size_t cap) {
  if (map.size() <= cap) return;
  std::vector<KwelCacheMap::iterator> order;
  for (auto it = map.begin(); it != map.end(); ++it) order.push_back(it);
  // The iterators were gathered in key order and the sort is stable, which is what puts the
  // earliest key first among equal times.
  std::stable_sort(order.begin(), order.end(),
                   [](auto a, auto b) { return a->second.at < b->second.at; });
  const std::size_t drop = map.size() - cap;
  // Erasing from a std::map leaves iterators to its other elements valid, so the list can be used
  // while the map shrinks.
  for (std::size_t i = 0; i < drop; ++i) map.erase(order[i]);
}

// An entry is expired from exactly 604800 seconds on; lookup and prune use the same bound and must
// stay in step with this one.
void drop_expired(KwelCacheMap& map, std::uint64_t now) {
  std::erase_if(map,
                [&](const auto& item) { return age(now, item.second.at) >= kKwelCacheMaxAge; });
}

CacheEntry entry_of(const KwelDecision& decision, std::uint64_t now) {
  return CacheEntry{now, decision.kind, decision.result, decision.confidence, decision.decision_id};
}

}  // namespace

std::optional<fs::path> kwel_budget_path() {
  std::optional<fs::path> dir = app_config_dir();
  if (!dir) return std::nullopt;
  return *dir / "kwel-budget.json";
}

std::string local_day(std::uint64_t unix_secs) {
  const std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm parts{};
  // localtime_r fills the caller's own buffer, unlike localtime, whose shared buffer another
  // thread could overwrite.
  localtime_r(&t, &parts);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

bool spend_kwel_budget(KwelLedger& ledger, std::string_view today,
                       const std::optional<fs::path>& path) {
  // Several processes ask questions on one budget: under the file's lock
  // the count is read afresh from the file before each question.
  std::optional<files::ProjectFileLock> held;
  if (path) {
    auto lock = files::lock_state_file(*path);
    if (lock.ok()) held = std::move(lock).value();
  }
  // With a path the count in memory is replaced by the file's; a missing or invalid file leaves a
  // fresh `Budget`, which the day check below then starts for today. Without a path the count in
  // memory is kept from call to call.
  if (!ledger.budget || path) {
    ledger.budget = Budget{};
    if (path) {
      Result<std::string> bytes = files::read_bytes(path->parent_path(), *path);
      if (bytes.ok()) {
        Result<Budget> read = json::read_text<Budget>(bytes.value());
        if (read.ok()) ledger.budget = read.value();
      }
    }
  }
  Budget& budget = *ledger.budget;
  // A new day starts at 1, not 0, because the present question counts. On the same day a count of
  // 1999 goes to 2000 and is allowed; at 2000 the answer is false and the file is not written.
  if (budget.day != today) {
    budget.day = std::string(today);
    budget.used = 1;
  } else if (budget.used < kKwelDailyBudget) {
    ++budget.used;
  } else {
    return false;
  }
  // `held` lives until the function returns, so the write falls under the same lock as the read
  // above.
  if (path) {
    Result<std::string> text = json::write_compact(budget);
    if (text.ok()) (void)write_beside(*path, text.value());
  }
  return true;
}

std::string canonical_json(const json::Value& value) {
  std::string out;
  canonical_into(value, out);
  return out;
}

// The hash covers the canonical text, so a change to `canonical_json` gives new keys and leaves
// the entries already stored unfound.
std::string kwel_cache_key(std::string_view kind, const json::Value& input) {
  std::string bytes(kind);
  bytes += '\n';
  bytes += canonical_json(input);
  return sha256_hex(bytes);
}

std::optional<fs::path> kwel_cache_path(const fs::path& workspace_root,
                                        const std::optional<fs::path>& project) {
  std::error_code ec;
  if (workspace_root.empty() || !fs::is_directory(workspace_root, ec)) return std::nullopt;
  const fs::path own = workspace_root / ".mervoline" / "kwel-cache.json";
  if (!project) return own;
  fs::path dir = *project;
  // A path that is not a folder, such as a note inside the project, starts the search at its
  // parent.
  if (!fs::is_directory(dir, ec)) {
    if (!dir.has_parent_path() || dir.parent_path() == dir) return own;
    dir = dir.parent_path();
  }
  // Climbs to the nearest folder holding `_project.md`: for a/b/note.md with a/_project.md, the
  // cache lies in a/.mervoline. The parent test ends the climb at a path that has no other parent,
  // where it would otherwise loop for ever.
  while (is_within_root(workspace_root, dir)) {
    if (fs::is_regular_file(dir / "_project.md", ec)) return dir / ".mervoline" / "kwel-cache.json";
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return own;
}

KwelCacheMap read_kwel_cache_file(const fs::path& path) {
  KwelCacheMap out;
  Result<std::string> bytes = files::read_bytes(path.parent_path(), path);
  if (!bytes.ok()) return out;
  Result<json::Value> parsed = json::parse(bytes.value());
  if (!parsed.ok() || !parsed.value().is_object()) return out;
  auto entries = parsed.value().find("entries");
  if (entries == parsed.value().end()) return out;
  if (!entries->is_object()) return out;
  // Entries gather in a second map, so one bad entry also discards those read before it and the
  // empty `out` is returned.
  KwelCacheMap read;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    Result<CacheEntry> entry = json::read_value<CacheEntry>(it.value());
    if (!entry.ok()) return out;  // an invalid file counts as empty
    read[it.key()] = entry.value();
  }
  return read;
}

void prune_kwel_cache(KwelLedger& ledger, std::uint64_t now) {
  const bool expired = std::any_of(ledger.cache.begin(), ledger.cache.end(), [&](const auto& item) {
    return age(now, item.second.at) >= kKwelCacheMaxAge;
  });
  // The scan above lets the usual call end here without changing the map. Otherwise expired
  // entries go first, so the cap removes live ones only if still needed: of 4100 entries with 200
  // expired, 3900 stay and none is trimmed.
  if (ledger.cache.size() <= kKwelCacheMemoryCap && !expired) return;
  drop_expired(ledger.cache, now);
  trim_oldest(ledger.cache, kKwelCacheMemoryCap);
}

std::optional<KwelDecision> lookup_kwel_cache(KwelLedger& ledger, const std::string& key,
                                              const std::optional<fs::path>& file,
                                              std::uint64_t now) {
  // `insert` reports true only for a path not yet in the set, so a ledger loads a file once, even
  // if it was missing then. Entries other processes add later are not picked up by lookup.
  if (file && ledger.cache_files_read.insert(*file).second) {
    for (auto& [k, entry] : read_kwel_cache_file(*file)) {
      if (age(now, entry.at) < kKwelCacheMaxAge) ledger.cache[k] = entry;
    }
    prune_kwel_cache(ledger, now);
  }
  auto it = ledger.cache.find(key);
  // The age is tested again because an entry may have expired since the last prune.
  if (it == ledger.cache.end() || age(now, it->second.at) >= kKwelCacheMaxAge) return std::nullopt;
  const CacheEntry& e = it->second;
  return KwelDecision{e.kind, e.result, e.confidence, e.decision_id};
}

void store_kwel_cache(KwelLedger& ledger, const std::string& key, const KwelDecision& decision,
                      const std::optional<fs::path>& file, std::uint64_t now) {
  // Memory is updated before the file is tried, so the decision can be reused even with no file or
  // after a failed write.
  ledger.cache[key] = entry_of(decision, now);
  prune_kwel_cache(ledger, now);
  if (!file) return;
  // Taken before the read and kept to the end, so that processes sharing the file do not overwrite
  // each other's additions.
  auto held = files::lock_state_file(*file);
  KwelCacheMap entries = read_kwel_cache_file(*file);
  entries[key] = entry_of(decision, now);
  drop_expired(entries, now);
  trim_oldest(entries, kKwelCacheFileCap);
  Result<std::string> text = json::write_compact(KwelCacheFile{std::move(entries)});
  if (!text.ok()) {
    std::cerr << fmt::format("[kwel] cache write failed: {}", text.error()) << '\n';
    return;
  }
  const Status written = write_beside(*file, text.value());
  if (!written.ok())
    std::cerr << fmt::format("[kwel] cache write failed: {}", written.error()) << '\n';
}

}  // namespace mvl
