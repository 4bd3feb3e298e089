#include "shell/snapshot.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace mvl {

namespace {

constexpr std::size_t kMinSlots = 16;

// Marks the length of a record that `index_from` drops.
constexpr std::size_t kDropped = SIZE_MAX;

// The number of index slots that keeps `records` entries at most three
// quarters full.
std::size_t slots_for(std::size_t records) {
  return std::bit_ceil(std::max(kMinSlots, records + records / 3 + 1));
}

}  // namespace

void WorkspaceSnapshot::reserve(std::size_t files, std::size_t path_bytes) {
  records_.reserve(files);
  paths_.reserve(path_bytes);
  if (slots_for(files) > slots_.size()) grow_index(files);
}

void WorkspaceSnapshot::clear() {
  paths_.clear();
  records_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
}

bool WorkspaceSnapshot::insert_or_assign(std::string_view path, FileStamp stamp) {
  if (insert(path, stamp)) return true;
  records_[slots_[slot_of(path, hash_of(path))].record].stamp = stamp;
  return false;
}

bool WorkspaceSnapshot::insert(std::string_view path, FileStamp stamp) {
  const std::uint32_t hash = hash_of(path);
  if (slots_for(records_.size() + 1) > slots_.size()) grow_index(records_.size() + 1);
  // The slot is found before `append`, which may move the paths that `path`
  // points into.
  const std::size_t slot = slot_of(path, hash);
  if (slots_[slot].record != kFree) return false;
  slots_[slot] = Slot{hash, append(path, stamp)};
  return true;
}

std::optional<FileStamp> WorkspaceSnapshot::find(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(path, hash_of(path))];
  if (slot.record == kFree) return std::nullopt;
  return records_[slot.record].stamp;
}

std::uint32_t WorkspaceSnapshot::hash_of(std::string_view path) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(path));
}

std::size_t WorkspaceSnapshot::slot_of(std::string_view path, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == kFree) return i;
    if (slot.hash == hash && path_of(records_[slot.record]) == path) return i;
  }
}

void WorkspaceSnapshot::grow_index(std::size_t records) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots_for(records), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.record == kFree) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].record != kFree) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::uint32_t WorkspaceSnapshot::append(std::string_view path, FileStamp stamp) {
  // Record numbers are 32 bits wide (far beyond any workspace's files).
  if (slots_for(records_.size() + 1) > slots_.size()) grow_index(records_.size() + 1);
  const auto number = static_cast<std::uint32_t>(records_.size());
  records_.push_back(Record{paths_.size(), path.size(), stamp});
  paths_.append(path);
  return number;
}

void WorkspaceSnapshot::index_from(std::size_t first) noexcept {
  bool dropped = false;
  for (std::size_t number = first; number < records_.size(); ++number) {
    Record& record = records_[number];
    const std::string_view path = path_of(record);
    const std::uint32_t hash = hash_of(path);
    Slot& slot = slots_[slot_of(path, hash)];
    if (slot.record == kFree) {
      slot = Slot{hash, static_cast<std::uint32_t>(number)};
      continue;
    }
    records_[slot.record].stamp = record.stamp;
    record.length = kDropped;
    dropped = true;
  }
  if (!dropped) return;

  // Rare: the appender met paths the snapshot held already. Close the gaps
  // (their characters stay unused in `paths_`) and place everything again.
  std::erase_if(records_, [](const Record& r) { return r.length == kDropped; });
  std::fill(slots_.begin(), slots_.end(), Slot{});
  index_from(0);
}

}  // namespace mvl
