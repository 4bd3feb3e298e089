#include "project_sync/plan.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/parallel.h"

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
    if (*s == *l)
      return Skip{b != nullptr && *b == *s ? std::nullopt : std::optional<std::string>(*s)};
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

// Sixteen bytes of a path from a given depth on, as two big-endian numbers
// (missing bytes as zero), and how many bytes were there: 0 to 16, or 17
// when the path goes on past them. Ordering keys by (high, low, size) is the
// byte-wise order of those bytes, a path that ends first being the smaller,
// so most comparisons of paths with a long shared prefix compare numbers.
struct PathKey {
  std::uint64_t high, low;
  std::uint8_t size;
};

std::strong_ordering operator<=>(const PathKey& a, const PathKey& b) {
  if (a.high != b.high) return a.high <=> b.high;
  if (a.low != b.low) return a.low <=> b.low;
  return a.size <=> b.size;
}
bool operator==(const PathKey& a, const PathKey& b) {
  return a.high == b.high && a.low == b.low && a.size == b.size;
}

std::uint64_t big_endian_word(const unsigned char* bytes) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
  return word;
}

PathKey key_after(std::string_view path, std::size_t depth) {
  unsigned char bytes[16] = {};
  const std::size_t left = path.size() - depth;
  const std::size_t n = std::min<std::size_t>(left, 16);
  std::memcpy(bytes, path.data() + depth, n);
  return {big_endian_word(bytes), big_endian_word(bytes + 8),
          static_cast<std::uint8_t>(left > 16 ? 17 : n)};
}

// One map entry: its path and, for the map it came from, its value; `keyed`
// when the path starts with the plan's shared prefix, `key` then holding the
// bytes after it; `range`, the share of the path order it falls in.
enum class From : std::uint8_t { local, server, base };
struct Entry {
  std::string_view path;
  const void* value;
  PathKey key;
  From from;
  bool keyed;
  std::uint8_t range;
};

// The byte-wise order of two entries' paths; `depth` is the shared prefix's size.
std::strong_ordering compare(const Entry& a, const Entry& b, std::size_t depth) {
  if (a.keyed && b.keyed) {
    if (const auto order = a.key <=> b.key; order != 0 || a.key.size < 17) return order;
    return a.path.substr(depth + 16) <=> b.path.substr(depth + 16);
  }
  return a.path <=> b.path;
}

// A share of one map's hash buckets; iterating it visits each node once.
struct Slice {
  From from;
  std::size_t first_bucket, end_bucket;
  std::size_t expected;  // entries it should hold, give or take
};

template <typename Map>
void add_slices(std::vector<Slice>& slices, const Map& map, From from, std::size_t parts) {
  const std::size_t buckets = map.bucket_count();
  parts = std::max<std::size_t>(1, std::min(parts, buckets));
  for (std::size_t p = 0; p < parts; ++p) {
    slices.push_back({from, buckets * p / parts, buckets * (p + 1) / parts, map.size() / parts});
  }
}

template <typename Map>
void visit_slice(const Map& map, const Slice& slice, const auto& fn) {
  for (std::size_t b = slice.first_bucket; b < slice.end_bucket; ++b) {
    for (auto it = map.begin(b); it != map.end(b); ++it) fn(it->first, &it->second);
  }
}

// A few paths of a map taken from buckets spread over its table: the hash
// scatters paths over the buckets, so these are a fair sample of its order.
template <typename Map>
void sample_paths(std::vector<std::string_view>& out, const Map& map, std::size_t count) {
  const std::size_t buckets = map.bucket_count();
  if (map.empty() || buckets == 0) return;
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t b = buckets * k / count; b < buckets; ++b) {
      if (map.begin(b) != map.end(b)) {
        out.push_back(map.begin(b)->first);
        break;
      }
    }
  }
}

// Below this many entries one thread plans everything: starting workers
// would cost more than it saves.
constexpr std::size_t kParallelFrom = 20'000;
constexpr std::size_t kMaxWorkers = 8;
// Ranges per worker, so a range that came out large does not hold up the rest.
constexpr std::size_t kRangesPerWorker = 4;
constexpr std::size_t kSamplesPerRange = 32;

// How the path order is cut into ranges: the prefix most paths share (a
// project's paths mostly start alike) and the splitters, as keys of the
// bytes after that prefix, taken from a sample of the three maps.
struct Ranges {
  std::string_view prefix;
  std::size_t depth = 0;
  std::vector<PathKey> splitters;
  std::size_t count = 1;

  std::size_t of(const Entry& e) const {
    if (!e.keyed) return e.path < prefix ? 0 : count - 1;
    return static_cast<std::size_t>(std::upper_bound(splitters.begin(), splitters.end(), e.key) -
                                    splitters.begin());
  }
};

Ranges choose_ranges(const LocalMap& local, const ServerMap& server, const BaseMap& base,
                     std::size_t total, std::size_t range_count) {
  std::vector<std::string_view> sample;
  const std::size_t samples = range_count * kSamplesPerRange;
  sample_paths(sample, local, samples * local.size() / total + 1);
  sample_paths(sample, server, samples * server.size() / total + 1);
  sample_paths(sample, base, samples * base.size() / total + 1);
  std::sort(sample.begin(), sample.end());
  Ranges ranges;
  const std::string_view first = sample.front();
  const std::size_t shared = static_cast<std::size_t>(
      std::mismatch(first.begin(), first.end(), sample.back().begin(), sample.back().end()).first -
      first.begin());
  ranges.prefix = first.substr(0, shared);
  ranges.depth = ranges.prefix.size();
  for (std::size_t r = 1; r < range_count; ++r)
    ranges.splitters.push_back(key_after(sample[sample.size() * r / range_count], ranges.depth));
  ranges.splitters.erase(std::unique(ranges.splitters.begin(), ranges.splitters.end()),
                         ranges.splitters.end());
  ranges.count = ranges.splitters.size() + 1;
  return ranges;
}

// Every entry of the three maps, placed range by range.
struct Placed {
  std::unique_ptr<Entry[]> entries;
  std::vector<std::size_t> range_begin;  // ranges + 1 bounds into `entries`
};

// Step 1: every entry into its range. Each slice of a map is walked once,
// its entries listed with their range; the lists are then copied into
// place, range by range, from the counts.
Placed place_entries(const LocalMap& local, const ServerMap& server, const BaseMap& base,
                     std::size_t total, const Ranges& ranges, std::size_t workers) {
  std::vector<Slice> slices;
  const std::size_t parts = workers == 1 ? 1 : workers * 2;
  add_slices(slices, local, From::local, parts);
  add_slices(slices, server, From::server, parts);
  add_slices(slices, base, From::base, parts);
  const std::size_t count = ranges.count;
  std::vector<std::vector<Entry>> found(slices.size());
  // counts[slice * count + range], then each slice's first place in each range.
  std::vector<std::size_t> place(slices.size() * count, 0);
  parallel_for(slices.size(), workers, [&](std::size_t i, std::size_t) {
    const Slice& slice = slices[i];
    std::size_t* counts = &place[i * count];
    auto& out = found[i];
    out.reserve(slice.expected + slice.expected / 4 + 16);
    auto add = [&](const std::string& path, const void* value) {
      Entry e{path, value, {0, 0, 0}, slice.from, path.starts_with(ranges.prefix), 0};
      if (e.keyed) e.key = key_after(path, ranges.depth);
      if (count > 1) e.range = static_cast<std::uint8_t>(ranges.of(e));
      ++counts[e.range];
      out.push_back(e);
    };
    switch (slice.from) {
      case From::local:
        visit_slice(local, slice, add);
        break;
      case From::server:
        visit_slice(server, slice, add);
        break;
      case From::base:
        visit_slice(base, slice, add);
        break;
    }
  });
  Placed placed;
  placed.range_begin.assign(count + 1, 0);
  for (std::size_t r = 0, at = 0; r < count; ++r) {
    placed.range_begin[r] = at;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const std::size_t n = place[i * count + r];
      place[i * count + r] = at;
      at += n;
    }
    placed.range_begin[r + 1] = at;
  }
  // Left unset here: the workers write every slot, each first touching its own pages.
  placed.entries = std::make_unique_for_overwrite<Entry[]>(total);
  parallel_for(slices.size(), workers, [&](std::size_t i, std::size_t) {
    std::size_t* next = &place[i * count];
    for (const Entry& e : found[i]) placed.entries[next[e.range]++] = e;
    std::vector<Entry>().swap(found[i]);
  });
  return placed;
}

// Step 2: each range sorted; answers how many distinct paths each holds.
std::vector<std::size_t> sort_ranges(Placed& placed, std::size_t count, std::size_t depth,
                                     std::size_t workers) {
  auto before = [depth](const Entry& a, const Entry& b) { return compare(a, b, depth) < 0; };
  auto same = [depth](const Entry& a, const Entry& b) { return compare(a, b, depth) == 0; };
  std::vector<std::size_t> distinct(count, 0);
  parallel_for(count, workers, [&](std::size_t r, std::size_t) {
    Entry* const first = placed.entries.get() + placed.range_begin[r];
    Entry* const last = placed.entries.get() + placed.range_begin[r + 1];
    std::sort(first, last, before);
    for (auto it = first; it != last; ++it) {
      if (it == first || !same(*it, *(it - 1))) ++distinct[r];
    }
  });
  return distinct;
}

// Step 3: the plan entries of each range in their slots, the equal paths
// of a range (side by side after the sort) making one entry.
std::vector<CrewPlanEntry> plan_entries(const Placed& placed,
                                        const std::vector<std::size_t>& distinct, std::size_t depth,
                                        std::size_t workers) {
  auto same = [depth](const Entry& a, const Entry& b) { return compare(a, b, depth) == 0; };
  const std::size_t count = distinct.size();
  std::vector<std::size_t> offset(count + 1, 0);
  for (std::size_t r = 0; r < count; ++r) offset[r + 1] = offset[r] + distinct[r];
  std::vector<CrewPlanEntry> plan(offset[count]);
  const Entry* const entries = placed.entries.get();
  parallel_for(count, workers, [&](std::size_t r, std::size_t) {
    std::size_t slot = offset[r];
    const std::size_t end = placed.range_begin[r + 1];
    for (std::size_t i = placed.range_begin[r]; i < end;) {
      const Entry& first = entries[i];
      Views v;
      v.path = first.path;
      for (; i < end && same(entries[i], first); ++i) {
        const Entry& e = entries[i];
        switch (e.from) {
          case From::local:
            v.l = static_cast<const std::string*>(e.value);
            break;
          case From::server:
            v.s = static_cast<const std::optional<std::string>*>(e.value);
            break;
          case From::base:
            v.b = static_cast<const std::string*>(e.value);
            break;
        }
      }
      plan[slot].rel_path.assign(v.path);
      plan[slot].action = decide(v);
      ++slot;
    }
  });
  return plan;
}

}  // namespace

// The plan in three steps. The entries of the three maps are split into
// ranges of the path order by splitters sampled from the maps; every range
// is then sorted on its own, and since equal paths (at most one of each map)
// fall into the same range and then stand side by side, they make one plan
// entry without any map being searched. The ranges in splitter order give
// the whole plan in byte-wise order. Large plans run the ranges on several
// threads; every step writes only its own slots.
std::vector<CrewPlanEntry> plan_crew_sync(const LocalMap& local, const ServerMap& server,
                                          const BaseMap& base) {
  const std::size_t total = local.size() + server.size() + base.size();
  if (total == 0) return {};
  const std::size_t workers =
      total < kParallelFrom ? 1 : parallel_workers(total / (kParallelFrom / 2), kMaxWorkers);
  // At most 255 ranges (an entry keeps its range in a byte).
  const std::size_t range_count =
      workers == 1 ? 1 : std::min<std::size_t>(255, workers * kRangesPerWorker);
  const Ranges ranges = choose_ranges(local, server, base, total, range_count);
  Placed placed = place_entries(local, server, base, total, ranges, workers);
  const std::vector<std::size_t> distinct =
      sort_ranges(placed, ranges.count, ranges.depth, workers);
  return plan_entries(placed, distinct, ranges.depth, workers);
}

}  // namespace mvl
