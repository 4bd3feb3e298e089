/*
 * Tests the tokenizer on small JSON definitions built in memory, without fixture files. A helper
 * wraps a normalizer, a pre-tokenizer and a model into a complete definition, and a tiny WordPiece
 * vocabulary keeps the expected ids easy to work out by hand. One part feeds in definitions that
 * must be refused and compares the messages; the rest encodes short texts to check the limits and
 * the handling of broken UTF-8.
 */
#include "embed/tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace mvl::embed {
namespace {

// A tokenizer file around the given components.
std::string tokenizer_json(const nlohmann::json& normalizer, const nlohmann::json& pre_tokenizer,
                           const nlohmann::json& model) {
  // A nullptr argument becomes JSON null, which stands for a component that is not there.
  return nlohmann::json{{"version", "1.0"},
                        {"added_tokens", nlohmann::json::array()},
                        {"normalizer", normalizer},
                        {"pre_tokenizer", pre_tokenizer},
                        {"model", model}}
      .dump();
}

// With this vocabulary "bb" splits into b and ##b, ids 2 and 3, while "zz" has no matching piece
// and becomes a single 0 for the whole word.
const nlohmann::json kWordPiece = {
    {"type", "WordPiece"},
    {"unk_token", "[UNK]"},
    {"continuing_subword_prefix", "##"},
    {"max_input_chars_per_word", 100},
    {"vocab", {{"[UNK]", 0}, {"a", 1}, {"b", 2}, {"##b", 3}}},
};

TEST(TokenizerLoad, NamesTheComponentItCannotRead) {
  const nlohmann::json ws = {{"type", "WhitespaceSplit"}};
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  // In these nested braces nlohmann::json makes an object of a list whose elements are all pairs
  // that start with a string, and an array otherwise: {{"a", 0}} is an object, {"a b"} an array
  // with one merge.
  const std::vector<Case> cases = {
      {"normalizer", tokenizer_json({{"type", "Nmt"}}, ws, kWordPiece),
       "unknown normalizer type `Nmt`"},
      {"normalizer inside a sequence",
       tokenizer_json(
           {{"type", "Sequence"}, {"normalizers", {{{"type", "NFC"}}, {{"type", "Shout"}}}}}, ws,
           kWordPiece),
       "unknown normalizer type `Shout`"},
      {"pre-tokenizer",
       tokenizer_json(nullptr, {{"type", "ByteLevel"}, {"add_prefix_space", true}}, kWordPiece),
       "unknown pre-tokenizer type `ByteLevel`"},
      {"model",
       tokenizer_json(nullptr, ws, {{"type", "WordLevel"}, {"vocab", nlohmann::json::object()}}),
       "unknown model type `WordLevel`"},
      {"missing merges", tokenizer_json(nullptr, ws, {{"type", "BPE"}, {"vocab", {{"a", 0}}}}),
       "model BPE: missing field `merges`"},
      {"merge outside the vocabulary",
       tokenizer_json(nullptr, ws, {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a b"}}}),
       "model BPE: merge #0 (`a` `b`) uses a token outside the vocabulary"},
      {"bad regex",
       tokenizer_json(
           nullptr,
           {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}},
           kWordPiece),
       "pre-tokenizer Split: invalid regex `(unclosed`"},
      {"unknown behaviour",
       tokenizer_json(nullptr, {{"type", "Punctuation"}, {"behavior", "Sideways"}}, kWordPiece),
       "pre-tokenizer Punctuation: unknown behavior `Sideways`"},
      {"bad charsmap",
       tokenizer_json({{"type", "Precompiled"}, {"precompiled_charsmap", "!!"}}, ws, kWordPiece),
       "normalizer Precompiled: precompiled_charsmap is not base64"},
      {"no model", R"({"normalizer": null})", "missing field `model`"},
      {"not JSON", "{", "not valid JSON"},
  };
  for (const Case& c : cases) {
    auto t = Tokenizer::from_json_text(c.json);
    ASSERT_FALSE(t.ok()) << c.name;
    // Compares just the beginning, so a message may go on with details, for instance from the
    // regex or JSON parser. A message shorter than expected still fails, as substr then returns
    // all of it.
    EXPECT_EQ(t.error().substr(0, c.error.size()), c.error) << c.name;
  }
}

TEST(TokenizerEncode, SkipsAnIdAndStopsAtTheLimit) {
  auto t =
      Tokenizer::from_json_text(tokenizer_json(nullptr, {{"type", "WhitespaceSplit"}}, kWordPiece));
  ASSERT_TRUE(t.ok()) << t.error();
  TokenizerWorkspace ws;
  std::vector<std::uint32_t> ids;
  t->encode("a bb zz a", ids, ws);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 0, 1}));

  EncodeLimits limits;
  limits.skip = t->unk_id();
  limits.max_ids = 3;
  t->encode("a bb zz a b b", ids, ws, limits);
  // Without limits the ids would be 1 2 3 0 1 2 2; encoding ends once three are kept.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
  t->encode("zz a zz bb", ids, ws, limits);
  // Skipped ids do not count towards the limit. The full list is 0 1 0 2 3; if the zeros counted,
  // the limit would be reached after 0 1 0 and leave just 1.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(TokenizerEncode, ReadsIllFormedUtf8AsReplacementCharacters) {
  nlohmann::json model = kWordPiece;
  // Gives U+FFFD an id of its own. Otherwise it would come out as the unknown id 0, and the test
  // could not tell a replaced byte from any other unknown word.
  model["vocab"]["\xEF\xBF\xBD"] = 4;
  auto t = Tokenizer::from_json_text(tokenizer_json(nullptr, {{"type", "WhitespaceSplit"}}, model));
  ASSERT_TRUE(t.ok()) << t.error();
  TokenizerWorkspace ws;
  std::vector<std::uint32_t> broken, replaced;
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that the end of the text
  // cuts off. Each must turn into one replacement character.
  t->encode("a \xff \xC3", broken, ws);
  t->encode("a \xEF\xBF\xBD \xEF\xBF\xBD", replaced, ws);
  EXPECT_EQ(broken, replaced);
  EXPECT_EQ(broken, (std::vector<std::uint32_t>{1, 4, 4}));
}

}  // namespace
}  // namespace mvl::embed
