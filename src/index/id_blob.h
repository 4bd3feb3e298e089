#pragma once
// Chunk ids packed in a blob: 8-byte little-endian integers one after
// another. The best-k list that `mvl_top` answers (index/rank/fts_rank.h) and the
// cell lists of the vector search (index/chunk_vectors.h) are such blobs.
// Plain functions on bytes; anyone in the index layer may use them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvl {

inline constexpr std::size_t kIdBytes = 8;

inline void append_id(std::string& out, std::int64_t id) {
  const auto bits = static_cast<std::uint64_t>(id);
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<char>((bits >> shift) & 0xffu));
}

// The `index`-th id of the blob, which must hold it.
inline std::int64_t id_at(std::string_view blob, std::size_t index) {
  std::uint64_t bits = 0;
  for (std::size_t b = kIdBytes; b-- > 0;)
    bits = (bits << 8) | static_cast<unsigned char>(blob[index * kIdBytes + b]);
  return static_cast<std::int64_t>(bits);
}

}  // namespace mvl
