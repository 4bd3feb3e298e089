/*
 * Hashes texts and keeps the open-addressing table that leads from a text to its entry number and
 * so to its id. Table sizes are powers of two, so a mask picks the slot, and at most half of the
 * slots are filled, so a probe meets an empty one. Growing rehashes the texts from the arena and
 * leaves entry numbers as they are.
 */
#include "embed/vocab_map.h"

#include <cstring>

namespace mvl::embed {

namespace {

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

}  // namespace

std::uint64_t hash_bytes(std::string_view bytes) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (bytes.size() * 0xff51afd7ed558ccdULL);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    // The length of the tail goes into the top bits, apart from the tail bytes, which fill at most
    // the lower 56.
    h = mix(h ^ w ^ (std::uint64_t{n} << 59));
  }
  return h;
}

void VocabMap::reserve(std::size_t entries) {
  ids_.reserve(entries);
  starts_.reserve(entries + 1);
  std::size_t want = 16;
  while (want < entries * 2) want <<= 1;
  if (want > slots_.size()) {
    slots_.assign(want, 0);
    for (std::size_t e = 0; e < ids_.size(); ++e) {
      const std::string_view t = text_at(e);
      slots_[slot_of(t, hash_bytes(t))] = static_cast<std::uint32_t>(e + 1);
    }
  }
}

// Returns the slot holding `text` or the empty slot where it belongs. The table must not be empty,
// or the mask would be meaningless.
std::size_t VocabMap::slot_of(std::string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (true) {
    const std::uint32_t s = slots_[i];
    if (s == 0 || text_at(s - 1) == text) return i;
    i = (i + 1) & mask;
  }
}

void VocabMap::grow() {
  std::vector<std::uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  for (std::uint32_t s : old) {
    if (s == 0) continue;
    const std::string_view t = text_at(s - 1);
    slots_[slot_of(t, hash_bytes(t))] = s;
  }
}

void VocabMap::assign(std::string_view text, std::uint32_t id) {
  // Checked before the lookup, since growing moves slots.
  if ((ids_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t slot = slot_of(text, hash_bytes(text));
  if (slots_[slot] != 0) {
    ids_[slots_[slot] - 1] = id;
    return;
  }
  arena_.append(text);
  starts_.push_back(static_cast<std::uint32_t>(arena_.size()));
  ids_.push_back(id);
  slots_[slot] = static_cast<std::uint32_t>(ids_.size());
  if (text.size() > max_bytes_) max_bytes_ = text.size();
}

std::uint32_t VocabMap::find(std::string_view text) const {
  if (slots_.empty()) return kNoToken;
  const std::uint32_t s = slots_[slot_of(text, hash_bytes(text))];
  return s == 0 ? kNoToken : ids_[s - 1];
}

}  // namespace mvl::embed
