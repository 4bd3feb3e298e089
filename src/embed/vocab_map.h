#pragma once
// A compact map from token texts to token ids, for vocabularies of up to a
// few million entries: the texts live in one byte arena, the table is open
// addressing over entry numbers. Lookups take a string_view and never
// allocate. Assigning an existing text replaces its id (the last one wins,
// as when a vocabulary lists a text twice).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mvl::embed {

inline constexpr std::uint32_t kNoToken = UINT32_MAX;

class VocabMap {
 public:
  void reserve(std::size_t entries);
  void assign(std::string_view text, std::uint32_t id);
  // The id of `text`, or kNoToken.
  std::uint32_t find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text) != kNoToken; }
  std::size_t size() const { return ids_.size(); }
  // The longest text in bytes.
  std::size_t max_text_bytes() const { return max_bytes_; }

  // Entry access in insertion order (for building reverse tables).
  std::string_view text_at(std::size_t entry) const {
    return std::string_view(arena_).substr(starts_[entry], starts_[entry + 1] - starts_[entry]);
  }
  std::uint32_t id_at(std::size_t entry) const { return ids_[entry]; }

 private:
  std::size_t slot_of(std::string_view text, std::uint64_t hash) const;
  void grow();

  std::string arena_;
  std::vector<std::uint32_t> starts_{0};  // entry i spans [starts_[i], starts_[i+1])
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint32_t> slots_;  // entry + 1, 0 = empty
  std::size_t max_bytes_ = 0;
};

// A fast non-cryptographic 64-bit hash of bytes.
std::uint64_t hash_bytes(std::string_view bytes);

}  // namespace mvl::embed
