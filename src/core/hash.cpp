/*
 * Computes BLAKE3 and FNV-1a hashes and gives them as hex through to_hex. Strings and files share
 * Blake3Hasher, so a file read in pieces gives the same text as its bytes hashed at once.
 */
#include "core/hash.h"

#include "core/file_read.h"
#include "core/text.h"

namespace mvl {

namespace {

template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& bytes) {
  std::string out;
  push_hex_bytes(std::span<const std::uint8_t>(bytes.data(), bytes.size()), out);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// BLAKE3

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::string_view bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

// Finalizing leaves the state as it was, so a later digest covers these bytes and those fed since.
std::array<std::uint8_t, 32> Blake3Hasher::digest() const {
  std::array<std::uint8_t, 32> out{};
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

std::string Blake3Hasher::hex() const { return to_hex(digest()); }

std::string blake3_hex(std::string_view bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.hex();
}

Result<std::string> blake3_file_hex(const std::filesystem::path& path) {
  Blake3Hasher hasher;
  // A read error returns here, so a partly read file yields no hash.
  MVL_TRY(read_file_chunks(path, [&hasher](std::string_view piece) { hasher.update(piece); }));
  return hasher.hex();
}

// ---------------------------------------------------------------------------
// FNV-1a

std::string fnv1a64_hex_of(std::uint64_t hash) {
  std::array<std::uint8_t, 8> bytes{};
  // Fills from the last byte back, which puts the top byte first and keeps leading zeros: 0x1F
  // gives "000000000000001f".
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hash & 0xFF);
    hash >>= 8;
  }
  return to_hex(bytes);
}

std::string fnv1a64_hex(std::string_view bytes) { return fnv1a64_hex_of(fnv1a64(bytes)); }

}  // namespace mvl
