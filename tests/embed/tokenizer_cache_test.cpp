// The tokenizer cache: a second load of the same tokenizer file reads the
// cache and gives the same ids and vectors; a damaged or foreign cache file
// is ignored, the JSON is parsed and the cache is written afresh.
#include "embed/static_model.h"
#include "embed/tokenizer.h"

#include "embed/safetensors_writer.h"
#include "os/folders.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using embed::StaticModel;
using embed::Tokenizer;
using embed::TokenizerWorkspace;

const fs::path kFixtures = fs::path(MVL_FIXTURES_DIR) / "tokenizers";

std::vector<std::string> corpus() {
  return nlohmann::json::parse(test::read_file(kFixtures / "corpus.json"))
      .get<std::vector<std::string>>();
}

// Encodes the whole corpus with a workspace of its own, so that nothing carries over from one
// tokenizer to the next. The result has one list of ids per text, and comparing two results also
// compares the order of the texts.
std::vector<std::vector<std::uint32_t>> ids_of(const Tokenizer& t) {
  TokenizerWorkspace ws;
  std::vector<std::vector<std::uint32_t>> out;
  const auto texts = corpus();
  embed::encode_batch(t, texts, out, ws);
  return out;
}

// Lists the cache files by their extension. A folder that does not exist sets `ec` and yields an
// empty list instead of an exception, which lets a test ask about a cache folder that was never
// created.
std::vector<fs::path> cache_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".tok") out.push_back(e.path());
  return out;
}

// Marks the file as old, so that a rewrite shows in its time.
void age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
}
// The limit of one hour lies well between a file just written and one set back by 24 hours, so
// small differences between the clock and the file system's times do not matter.
bool is_aged(const fs::path& file) {
  return fs::last_write_time(file) < fs::file_time_type::clock::now() - std::chrono::hours(1);
}

class TokenizerCacheTest : public test::TempDirTest {};

TEST_F(TokenizerCacheTest, SecondLoadReadsTheCacheWithTheSameIdsAndVectors) {
  const fs::path folder = dir() / "model";
  fs::create_directories(folder);
  fs::copy_file(kFixtures / "unigram_spm.json", folder / "tokenizer.json");
  auto reference = Tokenizer::from_file(folder / "tokenizer.json");
  ASSERT_TRUE(reference.ok()) << reference.error();
  // One row for each id below the bound, so that any id the tokenizer gives has a row in the
  // matrix.
  const std::size_t rows = reference->id_bound(), dim = 3;
  std::vector<float> values;
  // Repeatable whole numbers from -50 to 50, which a float holds exactly. 7919 leaves 41 modulo
  // 101, so the values start -50, -9, 32, and neighbouring rows differ; a wrong id therefore tends
  // to show in the vectors.
  for (std::size_t i = 0; i < rows * dim; ++i)
    values.push_back(static_cast<float>((i * 7919) % 101) - 50.0f);
  test::write_file(folder / "config.json", R"({"normalize": true})");
  const std::string header = R"({"embeddings":{"dtype":"F32","shape":[)" + std::to_string(rows) +
                             "," + std::to_string(dim) + R"(],"data_offsets":[0,)" +
                             std::to_string(values.size() * 4) + "]}}";
  test::write_file(folder / "model.safetensors",
                   test::safetensors_blob(header, test::f32_bytes(values)));

  const auto data_dir = app_data_dir();
  ASSERT_TRUE(data_dir);
  // StaticModel::load takes no cache folder, so the test has to look under the application data
  // folder. The count of one below also relies on no other .tok file being there beforehand.
  const fs::path cache_dir = *data_dir / embed::kModelCacheDir;
  auto first = StaticModel::load(folder);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto files = cache_files(cache_dir);
  ASSERT_EQ(files.size(), 1u);
  age(files[0]);

  // The file was aged after the first load, so its time tells whether this load wrote it again.
  // The check has to come before anything else could touch the file.
  auto second = StaticModel::load(folder);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(is_aged(files[0])) << "a cache hit does not rewrite the cache";
  // The reference was parsed from the JSON without the cache, so an error shared by the writing
  // and the reading load would still show up.
  const auto want = ids_of(*reference);
  EXPECT_EQ(ids_of(first->tokenizer()), want);
  EXPECT_EQ(ids_of(second->tokenizer()), want);
  EXPECT_EQ(second->tokenizer().id_bound(), reference->id_bound());
  EXPECT_EQ(second->tokenizer().unk_id(), reference->unk_id());
  const auto texts = corpus();
  EXPECT_EQ(second->encode(texts, 512, 16), first->encode(texts, 512, 16));
}

TEST_F(TokenizerCacheTest, EveryUnigramFixtureGivesTheSameIdsFromTheCache) {
  for (const char* name : {"unigram_spm.json", "unigram_fallback.json"}) {
    // A folder per fixture keeps the count of cache files at one for each of them. The test does
    // not create it, so the cached load has to.
    const fs::path cache_dir = dir() / name;
    auto reference = Tokenizer::from_file(kFixtures / name);
    ASSERT_TRUE(reference.ok()) << reference.error();
    auto first = Tokenizer::from_file_cached(kFixtures / name, cache_dir);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(cache_files(cache_dir).size(), 1u) << name;
    auto second = Tokenizer::from_file_cached(kFixtures / name, cache_dir);
    ASSERT_TRUE(second.ok()) << second.error();
    const auto want = ids_of(*reference);
    EXPECT_EQ(ids_of(*first), want) << name;
    EXPECT_EQ(ids_of(*second), want) << name;
    // Looks a token up by its text, which comparing encoded ids does not cover directly.
    EXPECT_EQ(second->token_id("</s>"), reference->token_id("</s>")) << name;
  }
}

TEST_F(TokenizerCacheTest, ModelsQuickToParseAreNotCached) {
  // Loading must succeed and yet leave no cache file behind, so an empty folder is the expected
  // result here, not a sign of failure.
  auto t = Tokenizer::from_file_cached(kFixtures / "wordpiece_bert.json", dir() / "cache");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_TRUE(cache_files(dir() / "cache").empty());
}

TEST_F(TokenizerCacheTest, DamagedCacheFilesFallBackToTheJson) {
  const fs::path json = kFixtures / "unigram_spm.json";
  const fs::path cache_dir = dir() / "cache";
  auto reference = Tokenizer::from_file(json);
  ASSERT_TRUE(reference.ok()) << reference.error();
  const auto want = ids_of(*reference);
  ASSERT_TRUE(Tokenizer::from_file_cached(json, cache_dir).ok());
  const auto files = cache_files(cache_dir);
  ASSERT_EQ(files.size(), 1u);
  const std::string good = test::read_file(files[0]);
  // The edits below index fixed offsets up to 20 and cut the file by fractions, so it must be long
  // enough for them to land inside the data.
  ASSERT_GT(good.size(), 1000u);

  std::string garbled_tail = good;
  for (std::size_t i = good.size() - good.size() / 4; i < good.size(); ++i)
    garbled_tail[i] = '\xff';
  // These offsets repeat the layout of the cache file: the magic starts at byte 0, the version at
  // 8, the count of the key takes bytes 12 to 19 and the key itself starts at 20. A change of the
  // layout must be carried over here, or a case will damage another field than its name says.
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string other_version = good;
  other_version[8] = '\x7f';
  std::string huge_count = good;  // the count of the stored key
  for (std::size_t i = 12; i < 20; ++i) huge_count[i] = '\xff';
  std::string other_key = good;
  // Picks a letter that differs from the one stored, so the key changes whatever it began with.
  other_key[20] = other_key[20] == 'a' ? 'b' : 'a';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"garbled tail", garbled_tail},
      {"bad magic", bad_magic},
      {"other version", other_version},
      {"huge count", huge_count},
      {"other key", other_key},
  };
  for (const auto& [what, bytes] : cases) {
    test::write_file(files[0], bytes);
    // Ageing must follow the write, because writing sets a fresh time. Without it the check for a
    // rewrite would pass even if the load left the file alone.
    age(files[0]);
    auto t = Tokenizer::from_file_cached(json, cache_dir);
    ASSERT_TRUE(t.ok()) << what << ": " << t.error();
    EXPECT_EQ(ids_of(*t), want) << what;
    EXPECT_FALSE(is_aged(files[0])) << what << ": the cache is written afresh";
    // Byte equality requires the writer to give the same output for the same JSON, so nothing that
    // varies between runs, such as a time, may go into the cache file.
    EXPECT_EQ(test::read_file(files[0]), good) << what;
  }
}

TEST_F(TokenizerCacheTest, AnUnwritableCacheFolderOnlyCostsTheCache) {
  // A regular file stands where the parent folder should be, so the cache folder cannot be created
  // below it, whatever rights the user running the test has.
  const fs::path blocker = dir() / "file";
  test::write_file(blocker, "not a folder");
  auto t = Tokenizer::from_file_cached(kFixtures / "unigram_spm.json", blocker / "cache");
  ASSERT_TRUE(t.ok()) << t.error();
  auto reference = Tokenizer::from_file(kFixtures / "unigram_spm.json");
  ASSERT_TRUE(reference.ok());
  EXPECT_EQ(ids_of(*t), ids_of(*reference));
  // Failing to write the cache is tolerated, but a missing tokenizer file must still be an error.
  EXPECT_FALSE(Tokenizer::from_file_cached(dir() / "missing.json", dir() / "cache").ok());
}

}  // namespace
}  // namespace mvl
