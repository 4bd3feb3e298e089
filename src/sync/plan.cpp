#include "sync/plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mvl {

namespace {

using namespace crew_action;

// One path with what each map says about it.
struct Views {
  std::string_view path;
  const std::string* l = nullptr;
  const std::optional<std::string>* s = nullptr;  // listed: hash or deleted mark
  const std::string* b = nullptr;
};

CrewAction decide(const Views& v) {
  const std::string* l = v.l;
  const std::string* b = v.b;
  const std::string* s = v.s != nullptr && *v.s ? &**v.s : nullptr;
  const bool deleted = v.s != nullptr && !*v.s;
  if (l == nullptr) {
    if (s == nullptr) return b == nullptr ? CrewAction{Skip{}} : CrewAction{DropLocal{}};
    if (b == nullptr) return Download{};
    if (*b == *s) return DeleteRemote{*s};
    return Restore{*s};
  }
  if (s != nullptr) {
    if (*s == *l) return Skip{b != nullptr && *b == *s ? std::nullopt : std::optional<std::string>(*s)};
    if (b != nullptr && *b == *l) return Download{};
    if (b != nullptr && *b == *s) return Upload{*s, false};
    return Conflict{*s};
  }
  if (b == nullptr) return Upload{std::nullopt, false};
  if (*b == *l) {
    if (deleted) return DropLocal{};
    return Upload{std::nullopt, false};
  }
  return Upload{std::nullopt, true};
}

// One map entry: its path and, for the map it came from, its value.
struct Entry {
  std::string_view path;
  const void* value = nullptr;
  enum class From : std::uint8_t { local, server, base } from = From::local;
};

// Eight bytes of a path from `depth` on as one big-endian number (missing
// bytes as zero), and how many bytes were there: 0 to 8, or 9 when the path
// goes on past them. Ordering by (word, tail) is the byte-wise order of
// those bytes, a path that ends first being the smaller.
struct SortKey {
  std::uint64_t word = 0;
  std::uint32_t tail = 0;
  std::uint32_t index = 0;
};

void load_key(SortKey& key, std::string_view path, std::size_t depth) {
  std::uint64_t word = 0;
  const std::size_t left = depth < path.size() ? path.size() - depth : 0;
  const std::size_t n = std::min<std::size_t>(left, 8);
  unsigned char bytes[8] = {};
  if (n > 0) std::memcpy(bytes, path.data() + depth, n);
  for (const unsigned char byte : bytes) word = (word << 8) | byte;
  key.word = word;
  key.tail = left > 8 ? 9 : static_cast<std::uint32_t>(n);
}

bool same_key(const SortKey& a, const SortKey& b) { return a.word == b.word && a.tail == b.tail; }

// Puts `keys` in byte-wise order of their entries' paths. A comparison
// sort of the paths themselves spends its time on their shared prefixes
// (every project path starts alike) and on fetching the bytes from the
// maps' nodes; this sorts the small keys eight bytes at a time instead,
// and only the groups that still agree go on to the next eight bytes.
void sort_by_path(std::vector<SortKey>& keys, const std::vector<Entry>& entries) {
  struct Range {
    std::size_t begin, end, depth;
  };
  std::vector<Range> todo{{0, keys.size(), 0}};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    bool uniform = true;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      load_key(keys[i], entries[keys[i].index].path, r.depth);
      uniform = uniform && same_key(keys[i], keys[r.begin]);
    }
    if (!uniform) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(r.begin),
                keys.begin() + static_cast<std::ptrdiff_t>(r.end), [](const SortKey& a, const SortKey& b) {
                  return a.word != b.word ? a.word < b.word : a.tail < b.tail;
                });
    }
    for (std::size_t i = r.begin; i < r.end;) {
      std::size_t j = i + 1;
      while (j < r.end && same_key(keys[j], keys[i])) ++j;
      if (j - i > 1 && keys[i].tail == 9) todo.push_back({i, j, r.depth + 8});
      i = j;
    }
  }
}

}  // namespace

std::vector<CrewPlanEntry> plan_crew_sync(const LocalMap& local, const ServerMap& server, const BaseMap& base) {
  // Every entry of the three maps, in path order; equal paths (at most one
  // of each map) then stand side by side and make one plan entry.
  // The paths are copied end to end into one buffer first: the sort then
  // reads its bytes from there instead of from the maps' scattered nodes.
  std::vector<Entry> entries;
  entries.reserve(local.size() + server.size() + base.size());
  std::vector<std::size_t> starts;
  starts.reserve(entries.capacity() + 1);
  std::string bytes;
  auto add = [&](const std::string& path, const void* value, Entry::From from) {
    starts.push_back(bytes.size());
    bytes += path;
    entries.push_back({{}, value, from});
  };
  for (const auto& [path, hash] : local) add(path, &hash, Entry::From::local);
  for (const auto& [path, hash] : server) add(path, &hash, Entry::From::server);
  for (const auto& [path, hash] : base) add(path, &hash, Entry::From::base);
  starts.push_back(bytes.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].path = std::string_view(bytes).substr(starts[i], starts[i + 1] - starts[i]);
  }
  std::vector<SortKey> keys(entries.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].index = static_cast<std::uint32_t>(i);
  sort_by_path(keys, entries);

  std::vector<CrewPlanEntry> plan;
  plan.reserve(local.size() + server.size());
  for (std::size_t i = 0; i < keys.size();) {
    Views v;
    v.path = entries[keys[i].index].path;
    for (; i < keys.size() && entries[keys[i].index].path == v.path; ++i) {
      const Entry& e = entries[keys[i].index];
      switch (e.from) {
        case Entry::From::local: v.l = static_cast<const std::string*>(e.value); break;
        case Entry::From::server: v.s = static_cast<const std::optional<std::string>*>(e.value); break;
        case Entry::From::base: v.b = static_cast<const std::string*>(e.value); break;
      }
    }
    plan.push_back(CrewPlanEntry{std::string(v.path), decide(v)});
  }
  return plan;
}

}  // namespace mvl
