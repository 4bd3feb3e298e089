#include "core/hash.h"

#include <openssl/evp.h>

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

// SHA-256 is fetched from the default provider once per process.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

// ---------------------------------------------------------------------------
// BLAKE3

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::string_view bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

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
  MVL_TRY(read_file_chunks(path, [&hasher](std::string_view piece) { hasher.update(piece); }));
  return hasher.hex();
}

// ---------------------------------------------------------------------------
// SHA-256

struct Sha256Hasher::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256Hasher::Sha256Hasher() : ctx_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(ctx_->ctx, sha256_md(), nullptr);
}
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->ctx, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256Hasher::digest() const {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int len = 0;
  if (copy != nullptr && EVP_MD_CTX_copy_ex(copy, ctx_->ctx) == 1)
    EVP_DigestFinal_ex(copy, out.data(), &len);
  EVP_MD_CTX_free(copy);
  return out;
}

std::string Sha256Hasher::hex() const { return to_hex(digest()); }

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_md(), nullptr);
  return to_hex(out);
}

// ---------------------------------------------------------------------------
// FNV-1a

std::string fnv1a64_hex_of(std::uint64_t hash) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hash & 0xFF);
    hash >>= 8;
  }
  return to_hex(bytes);
}

std::string fnv1a64_hex(std::string_view bytes) { return fnv1a64_hex_of(fnv1a64(bytes)); }

}  // namespace mvl
