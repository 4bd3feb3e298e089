/*
 * Compares the hash functions with published digests and, where they are installed, with the b3sum
 * and sha256sum programs. The same bytes are hashed in one call, in pieces through an incremental
 * hasher and, for BLAKE3, from a file, and the results must agree. Inputs are generated without a
 * random seed, so a failure repeats on the next run.
 */
#include "core/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_env.h"

using namespace mvl;

namespace {

// Deterministic pseudo-random bytes (xorshift), so runs are reproducible.
std::string pseudo_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // The state must start nonzero: shifts and xors of zero give zero, and all bytes would be equal.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (auto& ch : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    ch = static_cast<char>(x & 0xFF);
  }
  return out;
}

bool have_program(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The first word printed by `program <file>`.
std::string run_digest_program(const char* program, const std::filesystem::path& file) {
  const std::string cmd = std::string(program) + " '" + file.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  // An empty result stands for a program that could not be started; the length check in the BLAKE3
  // test then stops before any comparison.
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) out += buf.data();
  ::pclose(pipe);
  // The digest ends at the first space, before the file name. Without a space, find gives npos and
  // the whole output is kept.
  return out.substr(0, out.find(' '));
}

bool is_lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class HashTest : public mvl::test::TempDirTest {};

}  // namespace

TEST_F(HashTest, Blake3AgreesWithB3sum) {
  if (!have_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // BLAKE3 works in chunks of 1024 bytes, so 1025 bytes is the smallest input that needs a second
  // chunk and the joining of two results.
  const Case cases[] = {
      {"empty", ""},
      {"one", "x"},
      {"chunk_plus_one", pseudo_random_bytes(1025)},
      {"ten_mib", pseudo_random_bytes(10 * 1024 * 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir() / c.name;
    mvl::test::write_file(path, c.bytes);
    const std::string expected = run_digest_program("b3sum", path);
    ASSERT_EQ(expected.size(), 64u);

    EXPECT_EQ(blake3_hex(c.bytes), expected);
    const auto from_file = blake3_file_hex(path);
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    EXPECT_EQ(*from_file, expected);

    // Fed in uneven pieces, the incremental hasher gives the same digest.
    Blake3Hasher hasher;
    std::string_view rest = c.bytes;
    // Piece sizes run 1, 10, 37, 118 and so on, so updates start and end off the block boundaries.
    // For the empty case the loop never runs, which checks a hasher that got no input.
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 7) {
      const std::size_t n = std::min(piece, rest.size());
      hasher.update(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(hasher.hex(), expected);
  }
}

TEST_F(HashTest, Blake3KnownValueAndFileErrors) {
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const std::string h = blake3_hex("zażółć");
  EXPECT_EQ(h.size(), 64u);
  EXPECT_TRUE(is_lower_hex(h));

  const auto missing = blake3_file_hex(dir() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // A folder has to fail with its own error instead of hashing as an empty file.
  const auto folder = blake3_file_hex(dir());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(HashTest, Sha256KnownValuesAndStreaming) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string big = pseudo_random_bytes(3 * 1024 * 1024 + 5);
  Sha256Hasher hasher;
  // The size gives 48 full blocks of 65536 bytes and a last one of 5, which substr shortens by
  // itself.
  for (std::size_t i = 0; i < big.size(); i += 65536)
    hasher.update(std::string_view(big).substr(i, 65536));
  EXPECT_EQ(hasher.hex(), sha256_hex(big));
  // Taking the digest does not end the stream.
  hasher.update("more");
  EXPECT_EQ(hasher.hex(), sha256_hex(big + "more"));

  if (have_program("sha256sum")) {
    const auto path = dir() / "big";
    mvl::test::write_file(path, big);
    EXPECT_EQ(sha256_hex(big), run_digest_program("sha256sum", path));
  }
}

TEST(Fnv1a64, PublishedValuesAndPadding) {
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64_hex("foobar"), "85944171f73967e8");
  EXPECT_EQ(fnv1a64_hex("\xff\xff\xff"), "f998341be47bae14");  // bytes are unsigned
  EXPECT_EQ(fnv1a64_hex("k9000"), "00a93efcb6745273");         // zero-padded to 16
  // The second argument is the hash to continue from, so hashing "foo" and then "bar" equals
  // hashing "foobar" at once.
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
  static_assert(fnv1a64("") == kFnv1a64Offset);
}
