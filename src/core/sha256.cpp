// SHA-256 through OpenSSL's libcrypto, in a file of its own so that a
// program which needs only BLAKE3 or FNV-1a links (and starts) without
// libcrypto.
#include "core/hash.h"

#include <openssl/evp.h>

#include "core/text.h"

namespace mvl {

namespace {

std::string to_hex(const std::array<std::uint8_t, 32>& bytes) {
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

}  // namespace mvl
