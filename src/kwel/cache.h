#pragma once
// The two local guards in front of the judgement service: the daily budget
// (at most 2000 questions a local calendar day leave the program) and the
// result cache (a decision is reused for seven days, in memory for the
// process and per project in `.mervoline/kwel-cache.json`).
//
// Both live inside `KwelState` (kwel/client.h) and are only used
// under its lock; nothing here locks. Times are unix seconds handed in by
// the caller, days are local "%Y-%m-%d" texts handed in by the caller, so
// tests run on any clock.
//
// Files:
//   kwel-budget.json  {"day","used"} in the desktop configuration folder;
//                     read once per process, write failures ignored.
//   kwel-cache.json   {"entries": {key: {at, kind, result, confidence,
//                     decisionId}}} keys ascending; at most 500 entries;
//                     a write failure prints "[kwel] cache write failed: <e>".

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_record.h"
#include "kwel/kinds.h"

namespace mvl {

inline constexpr std::uint32_t kKwelDailyBudget = 2000;
inline constexpr std::uint64_t kKwelCacheMaxAge = 604800;
inline constexpr std::size_t kKwelCacheMemoryCap = 4000;
inline constexpr std::size_t kKwelCacheFileCap = 500;

struct Budget {
  std::string day;
  std::uint32_t used = 0;
};

constexpr auto json_record(Budget*) {
  using R = Budget;
  using namespace json::fields;
  return record("Budget", required("day", &R::day), required("used", &R::used));
}

struct CacheEntry {
  std::uint64_t at = 0;
  std::string kind;
  json::Value result;
  double confidence = 0;
  std::string decision_id;
};

constexpr auto json_record(CacheEntry*) {
  using R = CacheEntry;
  using namespace json::fields;
  return record("CacheEntry", required("at", &R::at), required("kind", &R::kind),
                required("result", &R::result), required("confidence", &R::confidence),
                defaulted("decisionId", &R::decision_id));
}

using KwelCacheMap = std::map<std::string, CacheEntry>;

// A cache file: {"entries": {key: entry, ...}}, keys in ascending order.
struct KwelCacheFile {
  KwelCacheMap entries;
};
constexpr auto json_record(KwelCacheFile*) {
  using R = KwelCacheFile;
  using namespace json::fields;
  return record("KwelCacheFile", required("entries", &R::entries));
}

// The budget and cache part of the process-wide judgement state.
struct KwelLedger {
  std::optional<Budget> budget;  // not loaded until the first spend
  KwelCacheMap cache;
  std::set<std::filesystem::path> cache_files_read;
};

// `kwel-budget.json` in the desktop configuration folder; none without one.
std::optional<std::filesystem::path> kwel_budget_path();

// The local calendar date of a unix time, "%Y-%m-%d".
std::string local_day(std::uint64_t unix_secs);

// Counts one question of `today` and gives true, or false when the day's
// 2000 are spent. With a `path`, the count is read from that file under its
// lock across processes at every question and written after every allowed
// one (failures ignored), so processes share the day's budget.
bool spend_kwel_budget(KwelLedger& ledger, std::string_view today,
                       const std::optional<std::filesystem::path>& path);

// No white space; object members in ascending byte order of their names.
std::string canonical_json(const json::Value& value);
// SHA-256 hex of kind, "\n", canonical_json(input).
std::string kwel_cache_key(std::string_view kind, const json::Value& input);

// The cache file of the project holding `project` (a folder with
// `_project.md` inside the workspace), else the workspace's own; none when
// the workspace root is not a folder.
std::optional<std::filesystem::path> kwel_cache_path(
    const std::filesystem::path& workspace_root,
    const std::optional<std::filesystem::path>& project);

// Empty when missing, unreadable or invalid.
KwelCacheMap read_kwel_cache_file(const std::filesystem::path& path);

std::optional<KwelDecision> lookup_kwel_cache(KwelLedger& ledger, const std::string& key,
                                              const std::optional<std::filesystem::path>& file,
                                              std::uint64_t now);
void store_kwel_cache(KwelLedger& ledger, const std::string& key, const KwelDecision& decision,
                      const std::optional<std::filesystem::path>& file, std::uint64_t now);
void prune_kwel_cache(KwelLedger& ledger, std::uint64_t now);

}  // namespace mvl
