#pragma once
// Content hashes and their hexadecimal texts.
//
//   BLAKE3   (32 bytes, unkeyed): names index and comment folders, identifies
//            file contents for the index and the project sync, keys facts.
//   SHA-256  (OpenSSL): checks downloaded programs, keys the judgement cache.
//   FNV-1a 64: names history folders and identifies history versions.
//
// Hex texts are lower case, two digits per byte, most significant nibble
// first. Hashing never fails; only reading a file can.

#include <blake3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mvl {

// ---------------------------------------------------------------------------
// BLAKE3

// The 64-digit BLAKE3 hex text of `bytes`.
std::string blake3_hex(std::string_view bytes);

// Incremental BLAKE3 over a stream of bytes.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> digest() const;
  std::string hex() const;

 private:
  blake3_hasher state_;
};

// The BLAKE3 hex text of a file's bytes, read in chunks (the file is never
// held whole in memory). Fails with the I/O error's text.
Result<std::string> blake3_file_hex(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// SHA-256

// The 64-digit SHA-256 hex text of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 (for checking a download while it is written).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher can go on afterwards.
  std::array<std::uint8_t, 32> digest() const;
  std::string hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// ---------------------------------------------------------------------------
// FNV-1a, 64 bits

inline constexpr std::uint64_t kFnv1a64Offset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// FNV-1a 64 of `bytes`, continuing from `state` (the offset basis by
// default), so a stream can be hashed piece by piece.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state = kFnv1a64Offset) {
  for (char ch : bytes) {
    state ^= static_cast<std::uint8_t>(ch);
    state *= kFnv1a64Prime;
  }
  return state;
}

// A hash as exactly 16 lower-case hex digits, zero-padded.
std::string fnv1a64_hex_of(std::uint64_t hash);
// FNV-1a 64 of `bytes` as 16 hex digits ("" gives "cbf29ce484222325").
std::string fnv1a64_hex(std::string_view bytes);

}  // namespace mvl
