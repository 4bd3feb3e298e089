// The model folder loader, the encoder (mean of token rows, normalisation,
// truncation, batches), the embedder and the folder lookup, on small model
// folders written here or by make-test-model.
#include "embed/embedder.h"

#include "embed/safetensors_writer.h"
#include "os/child.h"
#include "os/folders.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cmath>
#include <cstdlib>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using embed::StaticModel;

// Token ids: [UNK] 0, a 1, b 2, c 3, [PAD] 4.
const char* kTokenizer = R"({
  "version": "1.0",
  "added_tokens": [{"id": 4, "content": "[PAD]", "single_word": false, "lstrip": false, "rstrip": false,
                    "normalized": false, "special": true}],
  "normalizer": {"type": "Lowercase"},
  "pre_tokenizer": {"type": "WhitespaceSplit"},
  "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
            "max_input_chars_per_word": 100, "vocab": {"[UNK]": 0, "a": 1, "b": 2, "c": 3, "[PAD]": 4}}
})";

// Rows of the five ids; the unknown token's row is large so that counting
// it by mistake shows.
const std::vector<float> kRows = {100, 100, 1, 0, 0, 1, 3, 4, -2, -2};

// Writes the three files a load reads. The width is derived from the number of values, which must
// be a multiple of `vocab_rows`: the default 10 values in 5 rows give 2 columns, so "a" is {1, 0},
// "b" is {0, 1} and "c" is {3, 4}.
void write_model(const fs::path& dir, bool normalize, bool f16 = false,
                 const std::vector<float>& rows = kRows, std::size_t vocab_rows = 5) {
  test::write_file(dir / "tokenizer.json", kTokenizer);
  test::write_file(dir / "config.json",
                   std::string(R"({"model_type": "model2vec", "normalize": )") +
                       (normalize ? "true" : "false") + "}");
  std::string data;
  if (f16) {
    std::vector<std::uint16_t> halves;
    for (float v : rows) halves.push_back(embed::float_to_half(v));
    data = test::u16_bytes(halves);
  } else {
    data = test::f32_bytes(rows);
  }
  // The offsets count from the start of the data, not of the file, and must agree with type and
  // shape: 5 x 2 values take 40 bytes as F32 and 20 as F16.
  const std::string header = R"({"embeddings":{"dtype":")" + std::string(f16 ? "F16" : "F32") +
                             R"(","shape":[)" + std::to_string(vocab_rows) + "," +
                             std::to_string(rows.size() / vocab_rows) + R"(],"data_offsets":[0,)" +
                             std::to_string(data.size()) + "]}}";
  test::write_file(dir / "model.safetensors", test::safetensors_blob(header, data));
}

// Every word is followed by a space, the last one too, so results can be joined with further words
// without gluing two together.
std::string repeat(std::string_view word, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(word).append(" ");
  return out;
}

void expect_vector(const std::vector<float>& got, const std::vector<float>& want,
                   const std::string& what) {
  // A wrong length ends the helper here, before the loop could index past the end of `got`.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-6) << what << " [" << i << "]";
}

class EmbedModelTest : public test::TempDirTest {};

// The sum is divided by the number of known tokens, not of words: "a zzz qqq" stays {1, 0} instead
// of shrinking to a third. For "[PAD] c" the rows {-2, -2} and {3, 4} give {1/2, 2/2}.
TEST_F(EmbedModelTest, AveragesTheRowsOfKnownTokens) {
  // All values in the table fit a half float exactly, so both storage types must meet the same
  // expectations with the same tolerance.
  for (const bool f16 : {false, true}) {
    const fs::path raw = dir() / (f16 ? "raw16" : "raw32");
    const fs::path unit = dir() / (f16 ? "unit16" : "unit32");
    write_model(raw, false, f16);
    write_model(unit, true, f16);
    auto plain = StaticModel::load(raw);
    auto normed = StaticModel::load(unit);
    ASSERT_TRUE(plain.ok()) << plain.error();
    ASSERT_TRUE(normed.ok()) << normed.error();
    EXPECT_EQ(plain->dim(), 2u);
    EXPECT_FALSE(plain->normalize());
    EXPECT_TRUE(normed->normalize());

    struct Case {
      std::string text;
      std::vector<float> mean;
    };
    const std::vector<Case> cases = {
        {"a b", {0.5f, 0.5f}},
        {"A B B", {1.0f / 3, 2.0f / 3}},  // lower-cased first
        {"c", {3, 4}},
        {"a zzz qqq", {1, 0}},      // unknown words leave the mean alone
        {"[PAD] c", {0.5f, 1.0f}},  // an added token counts like any other
        {"", {0, 0}},
        {"zzz", {0, 0}},  // nothing known: the zero vector
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.push_back(c.text);
    const auto raw_vectors = plain->encode(texts, 512, 1024);
    const auto unit_vectors = normed->encode(texts, 512, 1024);
    ASSERT_EQ(raw_vectors.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string what = (f16 ? "F16 " : "F32 ") + cases[i].text;
      expect_vector(raw_vectors[i], cases[i].mean, what);
      // The expected unit vector comes from the plain mean: {3, 4} has length 5 and becomes {0.6,
      // 0.8}. A zero mean has no direction and stays zero, as dividing by its length would give
      // NaN.
      const float norm = std::hypot(cases[i].mean[0], cases[i].mean[1]);
      std::vector<float> unit_mean = cases[i].mean;
      if (norm > 0)
        for (float& v : unit_mean) v /= norm;
      expect_vector(unit_vectors[i], unit_mean, what + " (normalised)");
    }
  }
}

TEST_F(EmbedModelTest, CountsOnlyTheFirst512KnownTokens) {
  write_model(dir() / "m", false);
  auto model = StaticModel::load(dir() / "m");
  ASSERT_TRUE(model.ok()) << model.error();
  // The third text tells the order of the steps. It has 300 + 511 + 1 = 812 words; if the cut came
  // before unknown tokens are dropped, only 212 a's would be left and the mean would be {1, 0}.
  const std::vector<std::string> texts = {
      repeat("a", 512) + repeat("b", 100),          // the b's lie beyond the cut
      repeat("a", 511) + "b",                       // the last token still counts
      repeat("zzz", 300) + repeat("a", 511) + "b",  // unknown tokens are not counted
  };
  const auto vectors = model->encode(texts, 512, 1024);
  expect_vector(vectors[0], {1, 0}, "512 a then b");
  expect_vector(vectors[1], {511.0f / 512, 1.0f / 512}, "511 a and b");
  expect_vector(vectors[2], {511.0f / 512, 1.0f / 512}, "unknown, 511 a and b");

  embed::TokenizerWorkspace ws;
  std::vector<std::vector<std::uint32_t>> ids;
  // The same limit holds for the id lists themselves: they come out already filtered and cut, so
  // even the text of 812 words gives 512 ids.
  model->tokenize_batch(texts, 512, ws, ids);
  ASSERT_EQ(ids.size(), 3u);
  for (const auto& list : ids) EXPECT_EQ(list.size(), 512u);
}

TEST_F(EmbedModelTest, EmbedderKeepsTheOrderAcrossBatches) {
  write_model(dir() / "m", true);
  auto embedder = load_embedder(dir() / "m");
  ASSERT_TRUE(embedder.ok()) << embedder.error();
  // The id does not depend on the folder, which is called "m" here and holds a model of five rows.
  EXPECT_EQ(embedder->model_id(), "potion-multilingual-128M");
  EXPECT_EQ(embedder->dim(),
            2u);  // "probe" is all unknown here: still a vector of the model's width

  // No texts is a valid request and gives an empty list, not an error.
  auto none = embedder->embed({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  std::vector<std::string> texts;
  // Neighbouring texts want different vectors, so a result shifted by one place shows at once. The
  // unknown word in every third place also checks that a text without tokens keeps its slot. The
  // last text, index 1024, is a "b".
  for (int i = 0; i < 1025; ++i) texts.push_back(i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "zzz");
  auto vectors = embedder->embed(texts);
  ASSERT_TRUE(vectors.ok());
  ASSERT_EQ(vectors->size(), 1025u);
  for (int i = 0; i < 1025; ++i) {
    const std::vector<float> want = i % 3 == 0   ? std::vector<float>{1, 0}
                                    : i % 3 == 1 ? std::vector<float>{0, 1}
                                                 : std::vector<float>{0, 0};
    expect_vector((*vectors)[static_cast<std::size_t>(i)], want, "text " + std::to_string(i));
  }

  // Compiles only if the embedder can be used through the interface, and the width must come out
  // the same that way.
  const TextEmbedder& as_interface = *embedder;
  EXPECT_EQ(as_interface.dim(), 2u);
}

// Every case starts from a complete model and spoils one thing, so the error can only stem from
// that change.
TEST_F(EmbedModelTest, LoadErrorsNameTheFolderAndTheComponent) {
  const fs::path good = dir() / "good";
  write_model(good, true);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"missing folder", [](const fs::path& d) { fs::remove_all(d); }, ": no such folder"},
      {"no tokenizer", [](const fs::path& d) { fs::remove(d / "tokenizer.json"); },
       ": tokenizer.json: No such file or directory (os error 2)"},
      {"unknown normalizer",
       [](const fs::path& d) {
         // The rest of the tokenizer stays valid, so loading gets as far as the normalizer's type.
         auto doc = nlohmann::json::parse(kTokenizer);
         doc["normalizer"] = {{"type", "Nmt"}};
         test::write_file(d / "tokenizer.json", doc.dump());
       },
       ": tokenizer.json: unknown normalizer type `Nmt`"},
      {"no weights", [](const fs::path& d) { fs::remove(d / "model.safetensors"); },
       ": model.safetensors: No such file or directory (os error 2)"},
      {"no embeddings tensor",
       [](const fs::path& d) {
         // One F32 value takes the four bytes its offsets claim; the file is well formed and only
         // the tensor's name is wrong.
         test::write_file(d / "model.safetensors",
                          test::safetensors_blob(
                              R"({"weights":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
                              test::f32_bytes({1})));
       },
       ": model.safetensors: no tensor `embeddings`"},
      {"fewer rows than token ids",
       [](const fs::path& d) {
         // Two rows of two columns against ids that run from 0 to 4. The load has to refuse this,
         // since the row of id 2 would already lie past the table.
         write_model(d, true, false, {1, 2, 3, 4}, 2);
       },
       ": model.safetensors: tensor `embeddings` has 2 rows for 5 token ids"},
      {"config not JSON", [](const fs::path& d) { test::write_file(d / "config.json", "{oops"); },
       ": config.json: not valid JSON"},
      {"normalize not a flag",
       [](const fs::path& d) { test::write_file(d / "config.json", R"({"normalize": 1})"); },
       ": config.json: field `normalize` is not a boolean"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir() / ("case" + std::to_string(n++));
    write_model(folder, true);
    c.damage(folder);
    auto loaded = load_embedder(folder);
    ASSERT_FALSE(loaded.ok()) << c.name;
    // The prefix ends in the same ": " that the expected parts begin with, so the two checks may
    // overlap in the message, as in "...case0: no such folder".
    EXPECT_EQ(loaded.error().rfind("model2vec load " + folder.string() + ": ", 0), 0u)
        << loaded.error();
    EXPECT_NE(loaded.error().find(c.error_part), std::string::npos)
        << c.name << ": " << loaded.error();
  }
  // The untouched folder still loads, which shows that the failures above come from the damage and
  // not from what write_model writes.
  EXPECT_TRUE(load_embedder(good).ok());
}

// Runs the test with the current folder moved to `dir`.
class InFolder {
 public:
  // The old folder is read before the switch, as members are initialised ahead of the
  // constructor's body. It is an absolute path, so it still leads back from the new folder.
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }
  // A copy would switch the folder back a second time, at whatever moment it was destroyed.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path old_;
};

// The order is the folder named by the variable, then the resources below the current folder, then
// those one level up. A candidate counts only if it is an existing folder; otherwise the search
// moves on to the next.
TEST_F(EmbedModelTest, FindsTheModelFolderInOrder) {
  const fs::path cwd = dir() / "work" / "build";
  fs::create_directories(cwd);
  const fs::path env_dir = dir() / "elsewhere" / "model";
  fs::create_directories(env_dir);
  test::write_file(dir() / "a-file", "x");
  // The folder must exist by now, because switching to a missing one throws. The lookups below are
  // relative to work/build.
  InFolder in(cwd);

  // Clears a value inherited from the shell that started the tests, which would otherwise decide
  // every lookup below.
  test::ScopedEnv unset("MVL_MODEL_DIR", nullptr);
  EXPECT_FALSE(find_model_dir().has_value()) << "nothing exists yet";

  // The checkout seen from its build folder.
  fs::create_directories(dir() / "work" / kEmbedModelRelDir);
  // The answer is a relative path, so it holds only while the current folder stays the same.
  EXPECT_EQ(find_model_dir(), fs::path("..") / kEmbedModelRelDir);

  // A file in the resources place does not count; a folder does and wins.
  fs::create_directories(cwd / "resources/models");
  test::write_file(cwd / kEmbedModelRelDir, "not a folder");
  EXPECT_EQ(find_model_dir(), fs::path("..") / kEmbedModelRelDir);
  // The file has to go first: a folder cannot be created under a name that a file holds.
  fs::remove(cwd / kEmbedModelRelDir);
  fs::create_directories(cwd / kEmbedModelRelDir);
  // Both places now hold a folder, and the nearer one wins.
  EXPECT_EQ(find_model_dir(), fs::path(kEmbedModelRelDir));

  {
    test::ScopedEnv env("MVL_MODEL_DIR", env_dir.c_str());
    EXPECT_EQ(find_model_dir(), env_dir);
  }
  {
    test::ScopedEnv env("MVL_MODEL_DIR", (dir() / "missing").c_str());
    EXPECT_EQ(find_model_dir(), fs::path(kEmbedModelRelDir)) << "a missing folder falls through";
  }
  {
    test::ScopedEnv env("MVL_MODEL_DIR", (dir() / "a-file").c_str());
    EXPECT_EQ(find_model_dir(), fs::path(kEmbedModelRelDir)) << "a file falls through";
  }
}

TEST_F(EmbedModelTest, MakeTestModelWritesALoadableModel) {
  // The tool sits in the build folder, one level above the test programs.
  const char* build = std::getenv("MVL_BUILD_DIR");
  // The variable takes precedence; without it the path is worked out from the running test
  // program, so at least one of the two must be known.
  const auto exe_dir = executable_dir();
  ASSERT_TRUE(build != nullptr || exe_dir.has_value());
  const fs::path tool =
      (build != nullptr ? fs::path(build) : exe_dir->parent_path()) / "make-test-model";
  ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: build the make-test-model target";
  const fs::path tokenizer = fs::path(MVL_FIXTURES_DIR) / "tokenizers/unigram_spm.json";

  auto make = [&](const fs::path& out, const std::vector<std::string>& extra) {
    ChildCommand cmd;
    cmd.program = tool.string();
    cmd.args = {"--tokenizer", tokenizer.string(), "--out", out.string()};
    cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
    cmd.env = current_environment();
    // A tool that hangs ends the run with an error instead of blocking the whole suite.
    cmd.time_limit = std::chrono::seconds(30);
    auto run = run_child(cmd);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run->succeeded()) << run->err;
  };
  // Two runs with the same seed must give the same bytes. The third keeps the seed but stores
  // unnormalised halves, so its vectors can be compared with the first run's.
  make(dir() / "f32", {"--dim", "24", "--seed", "7"});
  make(dir() / "f32-again", {"--dim", "24", "--seed", "7"});
  make(dir() / "f16", {"--dim", "24", "--seed", "7", "--dtype", "f16", "--normalize", "false"});

  EXPECT_EQ(test::read_file(dir() / "f32/model.safetensors"),
            test::read_file(dir() / "f32-again/model.safetensors"));
  // Without a requested vocabulary size the tokenizer is passed on byte for byte.
  EXPECT_EQ(test::read_file(dir() / "f32/tokenizer.json"), test::read_file(tokenizer));

  auto embedder = load_embedder(dir() / "f32");
  ASSERT_TRUE(embedder.ok()) << embedder.error();
  EXPECT_EQ(embedder->dim(), 24u);
  auto vectors = embedder->embed({"Zażółć gęślą jaźń", "fn main() {}"});
  ASSERT_TRUE(vectors.ok());
  for (const auto& v : *vectors) {
    // The squared length is summed in double to keep rounding errors of the sum out of the
    // comparison. It must be 1 because this model was made without `--normalize false`.
    double norm = 0;
    for (float x : v) norm += double{x} * x;
    EXPECT_NEAR(norm, 1.0, 1e-5);
  }

  auto half = StaticModel::load(dir() / "f16");
  ASSERT_TRUE(half.ok()) << half.error();
  EXPECT_EQ(half->embeddings().dtype, embed::Dtype::F16);
  EXPECT_FALSE(half->normalize());
  const auto v32 = embedder->model().encode({"Zażółć"}, 512, 1024);
  const auto v16 = half->encode({"Zażółć"}, 512, 1024);
  ASSERT_EQ(v16[0].size(), 24u);
  // Same random values, rounded to halves; the F32 vector is normalised.
  double n16 = 0;
  for (float x : v16[0]) n16 += double{x} * x;
  // The F16 vector is divided by its own length first, because only the F32 model normalises. The
  // tolerance is far wider than elsewhere in these tests as each stored value was rounded to a
  // half.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(v16[0][i] / std::sqrt(n16), v32[0][i], 2e-3);

  ChildCommand bad;
  bad.program = tool.string();
  // The tokenizer and the output folder are missing. Starting the tool still succeeds, so the
  // mistake shows only in the exit code: 2 for wrong usage, where a refused vocabulary gives 1 in
  // the next test.
  bad.args = {"--dim", "3"};
  bad.env = current_environment();
  auto usage = run_child(bad);
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->exit_code, 2);
}

// make-test-model of the build folder, run with `args`.
ChildResult run_make_test_model(const std::vector<std::string>& args) {
  const char* build = std::getenv("MVL_BUILD_DIR");
  const auto exe_dir = executable_dir();
  // `exe_dir` is opened only when the variable is unset, so a failed lookup does no harm while
  // MVL_BUILD_DIR is given.
  const fs::path tool =
      (build != nullptr ? fs::path(build) : exe_dir.value().parent_path()) / "make-test-model";
  ChildCommand cmd;
  cmd.program = tool.string();
  cmd.args = args;
  cmd.env = current_environment();
  cmd.time_limit = std::chrono::seconds(60);
  auto run = run_child(cmd);
  // The fatal ASSERT macros work only in functions returning void, so a failed start is recorded
  // here and the caller gets an empty result.
  EXPECT_TRUE(run.ok()) << run.error();
  return run.ok() ? std::move(run).value() : ChildResult{};
}

// Runs once for each kind of vocabulary that can grow. Ids must survive the growth because they
// are row numbers in the embedding table: a piece that changed its id would pick up another
// piece's vector.
TEST_F(EmbedModelTest, MakeTestModelGrowsTheVocabularyKeepingEveryId) {
  for (const char* name : {"unigram_spm", "wordpiece_plain"}) {
    SCOPED_TRACE(name);
    const fs::path source =
        fs::path(MVL_FIXTURES_DIR) / "tokenizers" / (std::string(name) + ".json");
    const fs::path out = dir() / name;
    const fs::path again = dir() / (std::string(name) + "-again");
    // The same command runs twice into different folders, to show below that the made-up pieces do
    // not vary between runs.
    for (const fs::path& folder : {out, again}) {
      const auto run = run_make_test_model({"--tokenizer", source.string(), "--out",
                                            folder.string(), "--dim", "8", "--vocab", "20000"});
      ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_EQ(test::read_file(out / "tokenizer.json"), test::read_file(again / "tokenizer.json"));

    auto model = StaticModel::load(out);
    ASSERT_TRUE(model.ok()) << model.error();
    // Ids stay below 20000 and there are as many rows, so every id the tokenizer can give has its
    // row.
    EXPECT_EQ(model->tokenizer().id_bound(), 20000u);
    EXPECT_EQ(model->embeddings().rows(), 20000u);
    auto original = embed::Tokenizer::from_file(source);
    ASSERT_TRUE(original.ok());
    const auto doc = nlohmann::json::parse(test::read_file(source));
    std::size_t checked = 0;
    const auto& vocab = doc["model"]["vocab"];
    // A Unigram vocabulary is an array of pairs that start with the piece and carry no id, so the
    // expected id is asked of the original tokenizer.
    if (vocab.is_array()) {
      for (const auto& entry : vocab) {
        const auto piece = entry[0].get<std::string>();
        EXPECT_EQ(model->tokenizer().token_id(piece), original->token_id(piece)) << piece;
        ++checked;
      }
    } else {
      // A WordPiece vocabulary maps each piece to its id, so the source file itself supplies the
      // expected value.
      for (const auto& [piece, id] : vocab.items()) {
        EXPECT_EQ(model->tokenizer().token_id(piece), id.get<std::uint32_t>()) << piece;
        ++checked;
      }
    }
    EXPECT_EQ(checked, vocab.size());
    // Made-up pieces are used: a word of syllables needs fewer tokens.
    std::vector<std::uint32_t> grown_ids, original_ids;
    // One workspace serves both tokenizers in turn, so what the first call leaves in it must not
    // change the second result.
    embed::TokenizerWorkspace ws;
    model->tokenizer().encode("kamiszaro terpolwen", grown_ids, ws);
    original->encode("kamiszaro terpolwen", original_ids, ws);
    EXPECT_LT(grown_ids.size(), original_ids.size());
  }

  // Only Unigram and WordPiece vocabularies grow, and never shrink.
  const fs::path bpe = fs::path(MVL_FIXTURES_DIR) / "tokenizers/bpe_gpt.json";
  const fs::path spm = fs::path(MVL_FIXTURES_DIR) / "tokenizers/unigram_spm.json";
  // A BPE vocabulary is refused although 9000 may be a sensible size, because its kind is not
  // supported.
  EXPECT_EQ(run_make_test_model(
                {"--tokenizer", bpe.string(), "--out", (dir() / "b").string(), "--vocab", "9000"})
                .exit_code,
            1);
  // The source has more than 10 pieces, so this asks for a smaller vocabulary, which would take
  // ids away.
  const auto small = run_make_test_model(
      {"--tokenizer", spm.string(), "--out", (dir() / "s").string(), "--vocab", "10"});
  EXPECT_EQ(small.exit_code, 1);
  EXPECT_NE(small.err.find("below"), std::string::npos) << small.err;
  // The refusal comes before any weights are written, so no folder is left that looks like a
  // finished model.
  EXPECT_FALSE(fs::exists(dir() / "s" / "model.safetensors"));
}

}  // namespace
}  // namespace mvl
