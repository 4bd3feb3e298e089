// The search engine on small hand-made index databases: match expressions,
// keyword, vector and hybrid ranking, filters, snippets, the read-only open.
#include "index/search.h"

#include "embed/embedder.h"
#include "index/chunk_vectors.h"
#include "index/index_fixture.h"
#include "index/vector_cells.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace mvl {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using Opt = std::optional<std::string>;
using Ids = std::vector<std::int64_t>;
using test::add_file;
using test::sql;

// Answers every text with the same vector, or fails.
class FixedEmbedder final : public TextEmbedder {
 public:
  // The length of the vector becomes dim(), so it must match the component count of the vector
  // table a test searches. With fail set, embed returns an error in place of vectors.
  explicit FixedEmbedder(Embedding vector, bool fail = false)
      : vector_(std::move(vector)), fail_(fail) {}
  // One copy for each text keeps the count equal to the number of inputs. The text has no
  // influence on the vector, so the order of a vector search depends on the stored vectors alone.
  Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const override {
    if (fail_) return Error{"embedder broke"};
    return std::vector<Embedding>(texts.size(), vector_);
  }
  std::uint64_t dim() const override { return vector_.size(); }
  std::string model_id() const override { return "fixed"; }

 private:
  Embedding vector_;
  bool fail_;
};

// Builds index databases row by row, without ingestion, so a test controls the text, section and
// vector of each chunk. The file row must be added separately with add_file; its type, state and
// resource are what the filters work on.
class SearchTest : public test::IndexDbFixture {
 protected:
  // Stores one chunk and returns its id. The position is fixed at 10 to 20, ord is 0 and the uuid
  // is built from the path, so chunks of the same file share these values; tests tell them apart
  // by id. Section is the scope of a search, heading is searched as text.
  std::int64_t add_chunk(const char* rel_path, std::string_view text, const Opt& section = nullopt,
                         const Opt& heading = nullopt) {
    sql(db,
        "INSERT INTO chunks(rel_path, heading, ord, char_start, char_end, text, source_uuid, "
        "section) "
        "VALUES(?1,?2,0,10,20,?3,'uuid-' || ?1,?4)",
        rel_path, heading, text, section);
    // Valid as the chunk's id because it is read directly after the insert on the same connection.
    return db.last_insert_rowid();
  }

  // One chunk of a.md for each vector, stored with it; their ids in order.
  Ids add_chunks_with(const std::vector<std::vector<float>>& vectors) {
    // The vector table must exist already, unlike for add_vector, which makes it. Ids rise in the
    // order of the input, and later tests rely on that when they break ties by the smaller id.
    Ids ids;
    for (const auto& vector : vectors) {
      ids.push_back(add_chunk("a.md", "t"));
      EXPECT_TRUE(insert_chunk_vector(db, ids.back(), vector).ok());
    }
    return ids;
  }

  // The first vector stored fixes the number of components of the table. A failed ASSERT leaves
  // just this helper; the test that called it goes on with the failure recorded.
  void add_vector(std::int64_t id, std::vector<float> v) {
    ASSERT_TRUE(ensure_vector_table(db, v.size()).ok());
    ASSERT_TRUE(insert_chunk_vector(db, id, v).ok());
  }

  // A hit's score is its place in the candidate list, so whole numbers are enough to compare.
  Ids scores(const std::vector<SearchHit>& hits) {
    Ids out;
    for (const auto& h : hits) out.push_back(static_cast<std::int64_t>(h.score));
    return out;
  }

  // Takes the whole Result so that a failed search is reported with its error and then compared as
  // an empty list.
  std::vector<std::string> paths(const Result<std::vector<SearchHit>>& hits) {
    std::vector<std::string> out;
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
    if (hits.ok()) {
      for (const auto& h : *hits) out.push_back(h.rel_path);
    }
    return out;
  }
};

TEST(SearchModeTest, ParsesNamesAndFallsBackToHybrid) {
  // Names match without regard to ASCII case but must match whole: a longer word or a leading
  // space gives hybrid. The last case ends in a letter outside ASCII and must not be folded into a
  // known name.
  const std::pair<const char*, SearchMode> cases[] = {
      {"keyword", SearchMode::keyword}, {"KW", SearchMode::keyword},
      {"Bm25", SearchMode::keyword},    {"semantic", SearchMode::semantic},
      {"SEM", SearchMode::semantic},    {"vec", SearchMode::semantic},
      {"hybrid", SearchMode::hybrid},   {"", SearchMode::hybrid},
      {"keywords", SearchMode::hybrid}, {" kw", SearchMode::hybrid},
      {"Kw\u0130", SearchMode::hybrid}};
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_search_mode(text), mode) << text;
}

TEST(FtsMatchQueryTest, QuotesEveryWordAndDropsSingleCharacters) {
  // A quote inside a term is doubled, as FTS5 strings need it, and the term is wrapped in quotes:
  // ab"c becomes "ab""c".
  EXPECT_EQ(quote_fts_term("ab\"c"), "\"ab\"\"c\"");
  // Words are joined with OR, so a chunk needs just one of them. Single characters are dropped
  // unless nothing else is left. Operators, colons and stars end up inside the quotes, where FTS5
  // reads them as text.
  const std::pair<const char*, const char*> cases[] = {
      {"foo \"bar\" x", "\"foo\" OR \"\"\"bar\"\"\""},
      {"a b", "\"a b\""},          // only one-character words: the whole query as a phrase
      {" a  b ", "\" a  b \""},    // untrimmed
      {"ż budżet", "\"budżet\""},  // characters, not bytes: ż is one
      {"żó", "\"żó\""},
      {"foo\u3000bar\tbaz", "\"foo\" OR \"bar\" OR \"baz\""},  // Unicode white space
      {"heading:x NOT y*", "\"heading:x\" OR \"NOT\" OR \"y*\""},
      {"", "\"\""},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(fts_match_query(query), expected) << query;
}

TEST_F(SearchTest, QuerySyntaxOfUsersCannotChangeTheMatch) {
  add_file(db, "a.md");
  add_file(db, "b.md");
  // The word secret stands in the heading and not in the text, so this chunk would be found by
  // "heading:secret" if the colon still worked as a column filter.
  const auto secret = add_chunk("a.md", "ordinary words", nullopt, std::string("secret"));
  const auto plain = add_chunk("b.md", "heading colon text NEAR stars");
  // As FTS5 syntax these would be a column filter, operators, a prefix
  // query or a syntax error; quoted they are just words.
  for (const char* query :
       {"heading:secret", "NOT", "NEAR(", "stars*", "\"", "(", "a AND", "^colon", "-", "+"}) {
    // The call must succeed for each of these inputs, even for those with nothing to search for,
    // such as a lone quote or bracket.
    auto ids = keyword_search(db, query, 10, nullopt);
    ASSERT_TRUE(ids.ok()) << query << ": " << ids.error();
    EXPECT_EQ(std::count(ids->begin(), ids->end(), secret), 0) << query;
  }
  // The operator name itself is searched as a word and finds the chunk whose text contains it.
  EXPECT_EQ(*keyword_search(db, "NEAR", 10, nullopt), Ids{plain});
  EXPECT_EQ(*keyword_search(db, "secret", 10, nullopt), Ids{secret})
      << "headings are searched as words";
}

TEST_F(SearchTest, KeywordSearchRanksByBm25WithScopeAndLimit) {
  add_file(db, "a.md");
  // Contains the word once among many others, while the next chunk consists of it. bm25 favours
  // more occurrences and shorter texts, so the order by rank is the reverse of the order by id.
  const auto weak = add_chunk("a.md", "budżet i wiele innych słów o czymś zupełnie innym tutaj",
                              std::string("Finanse"));
  const auto strong = add_chunk("a.md", "budżet budżet budżet", std::string("Inne"));
  const auto none = add_chunk("a.md", "kawa", std::string("Finanse"));
  (void)none;
  EXPECT_EQ(*keyword_search(db, "budzet", 10, nullopt), (Ids{strong, weak}))
      << "diacritics removed";
  // With a limit of 1 the better match is kept, not the chunk with the smaller id.
  EXPECT_EQ(*keyword_search(db, "budżet", 1, nullopt), Ids{strong});
  // The scope is the chunk's section. It removes the stronger chunk, which is in another section,
  // and leaves the weaker one.
  EXPECT_EQ(*keyword_search(db, "budżet", 10, std::string("Finanse")), Ids{weak});
  EXPECT_EQ(*keyword_search(db, "budżet", 10, std::string("finanse")), Ids{})
      << "the scope is exact";
  EXPECT_EQ(*keyword_search(db, "budżet", 0, nullopt), Ids{});
  // The largest unsigned value lies beyond SQLite's signed 64-bit integers. It must act as no
  // limit rather than turn negative or fail, so both matches come back.
  EXPECT_EQ(keyword_search(db, "budżet", UINT64_MAX, nullopt)->size(), 2u);
}

// The keyword search scores only the rows that can still reach the best k;
// its answer must be SQLite's own bm25 order, ties (identical chunks) in
// rowid order, for one word, several words, scopes and every k.
TEST_F(SearchTest, KeywordSearchGivesTheTopOfSqlitesBm25Order) {
  const char* const words[] = {"alfa",    "beta", "gamma", "delta",
                               "epsilon", "zeta", "theta", "kappa"};
  add_file(db, "a.md");
  // A fixed seed makes the texts the same on each run, so a failure can be repeated.
  std::uint64_t seed = 7;
  auto next = [&] {
    // Steps a linear congruential generator and returns its upper 31 bits; the low bits of such a
    // generator repeat in short cycles and would make a poor choice under the modulo below.
    return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 33;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    // Words of falling frequency, chunks of 1 to 60 words; every fifth
    // chunk is a copy of an earlier one, so scores tie.
    std::string text;
    if (i % 5 == 4) {
      // The first copy is made at i = 4, when four texts exist, so the modulo is never taken by
      // zero.
      text = texts[next() % texts.size()];
    } else {
      const int length = 1 + static_cast<int>(next() % 60);
      for (int w = 0; w < length; ++w) {
        // Of 100 values 40 give filler. The rest are split in steps of 8: r = 40 to 47 gives alfa,
        // 48 to 55 beta, and so on, while kappa gets just 96 to 99. The min keeps the index inside
        // the array.
        const auto r = next() % 100;
        text += (text.empty() ? "" : " ") +
                std::string(r < 40 ? "filler" : words[std::min<std::uint64_t>(7, (r - 40) / 8)]);
      }
    }
    texts.push_back(text);
    // A heading on some, in a column of its own.
    test::add_ordered_chunk(db, static_cast<std::int64_t>(i), text,
                            i % 3 == 0 ? Opt(words[i % 8]) : nullopt);
  }
  auto bm25 = [&](const std::string& query, std::int64_t k, const Opt& scope) {
    // The reference is the order SQLite itself computes for the same query, limit and scope, so
    // the test holds no expected ids.
    return test::sqlite_bm25_order(db, query, k, scope);
  };
  // Covers a very common word, rare ones, mixes of both, a word given twice, and words that occur
  // nowhere, alone and beside one that does. Skipping rows by their best possible score is most
  // delicate where common and rare words meet.
  for (const char* query :
       {"filler", "alfa", "kappa", "alfa beta", "filler alfa", "gamma delta zeta theta",
        "alfa alfa", "nothing", "kappa nothing", "theta filler epsilon"}) {
    // From a single result up to 1000, more than the 400 chunks, where no row may be left out.
    // Small limits are the ones that let the search pass over rows.
    for (std::int64_t k : {1, 3, 8, 50, 1000}) {
      for (const Opt& scope : {Opt(), Opt("even")}) {
        auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), scope);
        ASSERT_TRUE(ids.ok()) << ids.error();
        // Compares the order and not just the set, so tied copies in the wrong rowid order fail
        // too.
        EXPECT_EQ(*ids, bm25(query, k, scope)) << query << ", k " << k << (scope ? ", scoped" : "");
      }
    }
  }
}

TEST(FuseRankingsTest, ReciprocalRankFusion) {
  // 2 is second by keyword and first by vector: 1/62 + 1/61 beats 1/61.
  EXPECT_EQ(fuse_rankings(Ids{1, 2}, Ids{2}, 60.0, 10), (Ids{2, 1}));
  // Equal fused values: the smaller id first.
  EXPECT_EQ(fuse_rankings(Ids{9, 4}, Ids{4, 9}, 60.0, 10), (Ids{4, 9}));
  // Each id is first in one list and absent from the other, so both have 1/61 and the smaller id
  // wins. Absence from a list adds nothing and does not exclude an id.
  EXPECT_EQ(fuse_rankings(Ids{7}, Ids{3}, 60.0, 10), (Ids{3, 7}));
  // An empty second list leaves the first list's order as it is, and the last argument cuts the
  // fused list to two.
  EXPECT_EQ(fuse_rankings(Ids{1, 2, 3}, Ids{}, 60.0, 2), (Ids{1, 2}));
  EXPECT_EQ(fuse_rankings(Ids{1, 2}, Ids{2}, 60.0, 0), Ids{});
}

TEST_F(SearchTest, HybridPutsTheChunkBothListsAgreeOnFirst) {
  add_file(db, "a.md");
  add_file(db, "b.md");
  add_file(db, "c.md");
  const auto a = add_chunk("a.md", "budżet budżet budżet");
  const auto b = add_chunk("b.md", "budżet oraz wiele innych słów o czymś zupełnie innym");
  const auto c = add_chunk("c.md", "kawa  i\therbata\n\nbez słowa kluczowego");
  // Against the query {1, 0} the cosines are 0 for a, 1 for b and 0.8 for c, so the vector order
  // is b, c, a. The keyword order is a, b, since c does not contain the word.
  add_vector(a, {0, 1});
  add_vector(b, {1, 0});
  add_vector(c, {0.8f, 0.6f});
  const FixedEmbedder embedder({1, 0});

  EXPECT_EQ(*keyword_search(db, "budżet", 10, nullopt), (Ids{a, b}));
  EXPECT_EQ(*vector_search(db, embedder, "budżet", 10, nullopt), (Ids{b, c, a}));

  auto hits = search_index(db, "budżet", 10, SearchMode::hybrid, &embedder, nullopt, {});
  // With the constant 60, b gets 1/62 + 1/61 = 0.0325, a gets 1/61 + 1/63 = 0.0323 and c, found by
  // vector alone, 1/62 = 0.0161. Being near the top of both lists beats being first in one and
  // last in the other.
  EXPECT_EQ(paths(hits), (std::vector<std::string>{"b.md", "a.md", "c.md"}));
  ASSERT_EQ(hits->size(), 3u);
  // The score is the place in the fused list, counted from 0, not the fused value.
  EXPECT_EQ((*hits)[0].score, 0);
  EXPECT_EQ((*hits)[2].score, 2);
  // The keyword match is marked with brackets. The chunk found by vector alone has no match to
  // mark and gets its folded text.
  EXPECT_EQ((*hits)[0].snippet, "[budżet] oraz wiele innych słów o czymś zupełnie innym");
  EXPECT_EQ((*hits)[2].snippet, "kawa i herbata bez słowa kluczowego")
      << "no match: a cut of the text";
  // A read-only connection makes its vector list on a second connection:
  // the same answer.
  auto reader = open_index_db_readonly(db_path());
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(*search_index(*reader, "budżet", 10, SearchMode::hybrid, &embedder, nullopt, {}),
            *hits);

  // Semantic: the vector order, and never an FTS snippet.
  auto semantic = search_index(db, "budżet", 2, SearchMode::semantic, &embedder, nullopt, {});
  EXPECT_EQ(paths(semantic), (std::vector<std::string>{"b.md", "c.md"}));
  // The chunk does contain the word, so brackets would show here if the semantic mode used the
  // keyword snippet.
  EXPECT_EQ((*semantic)[0].snippet, "budżet oraz wiele innych słów o czymś zupełnie innym");

  // Without an embedder the same call is a keyword search.
  EXPECT_EQ(paths(search_index(db, "budżet", 10, SearchMode::hybrid, nullptr, nullopt, {})),
            (std::vector<std::string>{"a.md", "b.md"}));
}

TEST_F(SearchTest, HybridFallsBackToKeywordsWhenTheVectorQueryFails) {
  add_file(db, "a.md");
  add_file(db, "b.md");
  const auto a = add_chunk("a.md", "budżet budżet");
  const auto b = add_chunk("b.md", "budżet i coś jeszcze");
  // Vectors are stored so that the search gets as far as asking the embedder; without a vector
  // table it would be a keyword search from the start and log nothing.
  add_vector(a, {0, 1});
  add_vector(b, {1, 0});
  const FixedEmbedder broken({1, 0}, true);

  testing::internal::CaptureStderr();
  // The limit of 1 checks that the fallback returns the best keyword match cut to k and not a
  // longer candidate list.
  auto hits = search_index(db, "budżet", 1, SearchMode::hybrid, &broken, nullopt, {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths(hits), std::vector<std::string>{"a.md"});
  EXPECT_EQ(err, "[search] hybrid KNN failed (embedder broke) → BM25-only fallback\n");
  auto reader = open_index_db_readonly(db_path());
  ASSERT_TRUE(reader.ok()) << reader.error();
  testing::internal::CaptureStderr();
  EXPECT_EQ(paths(search_index(*reader, "budżet", 1, SearchMode::hybrid, &broken, nullopt, {})),
            std::vector<std::string>{"a.md"});
  // The read-only connection runs its vector query in another way, yet the failure must give the
  // same single line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), err);

  // A semantic search has no keyword list to fall back on and returns the embedder's error to its
  // caller.
  auto semantic = search_index(db, "budżet", 1, SearchMode::semantic, &broken, nullopt, {});
  ASSERT_FALSE(semantic.ok());
  EXPECT_EQ(semantic.error(), "embedder broke");
}

TEST_F(SearchTest, WithoutAVectorTableEveryModeIsAKeywordSearch) {
  add_file(db, "a.md");
  add_chunk("a.md", "budżet");
  const FixedEmbedder embedder({1, 0});
  for (SearchMode mode : {SearchMode::keyword, SearchMode::semantic, SearchMode::hybrid}) {
    testing::internal::CaptureStderr();
    auto hits = search_index(db, "budżet", 5, mode, &embedder, nullopt, {});
    // An index without vectors is an ordinary state, unlike a failing embedder, so nothing is
    // logged even in the semantic mode.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(paths(hits), std::vector<std::string>{"a.md"});
    EXPECT_EQ((*hits)[0].snippet, "[budżet]");
  }
}

TEST_F(SearchTest, KOfZeroFindsNothingInEveryMode) {
  add_file(db, "a.md");
  // The chunk matches by word and by vector, so an empty answer can come from the limit alone.
  add_vector(add_chunk("a.md", "budżet"), {1, 0});
  const FixedEmbedder embedder({1, 0});
  for (SearchMode mode : {SearchMode::keyword, SearchMode::semantic, SearchMode::hybrid}) {
    auto hits = search_index(db, "budżet", 0, mode, &embedder, nullopt, {});
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_TRUE(hits->empty());
  }
}

TEST_F(SearchTest, VectorSearchWithScopeAndBeyondTheTableLimit) {
  add_file(db, "a.md");
  Ids in_scope;
  for (int i = 0; i < 12; ++i) {
    const bool inside = i % 3 == 0;  // 4 of 12, at distances 0, 3, 6, 9
    const auto id = add_chunk("a.md", "tekst", std::string(inside ? "Tu" : "Gdzie indziej"));
    // The angle to the query {1, 0} grows with i, so the cosine distance puts the chunks in the
    // order they were added and the neighbour lists can be worked out by hand.
    add_vector(id, {1.0f, static_cast<float>(i) * 0.1f});
    if (inside) in_scope.push_back(id);
  }
  // At 1.2 this vector lies beyond the last one of the loop, at 1.1, which makes it the thirteenth
  // and farthest neighbour.
  add_vector(add_chunk("a.md", "tekst", std::string("Daleko")), {1.0f, 1.2f});
  const FixedEmbedder embedder({1, 0});
  // k = 2 asks for 8 neighbours: ids 0..7, of which 0, 3 and 6 are in scope.
  EXPECT_EQ(*vector_search(db, embedder, "q", 2, std::string("Tu")),
            (Ids{in_scope[0], in_scope[1]}));
  // The scope is applied to the neighbours after they are found, with four times k asked for. For
  // k = 1 that is chunks 0 to 3, and chunk 0 is the nearest of those in scope.
  EXPECT_EQ(*vector_search(db, embedder, "q", 1, std::string("Tu")), (Ids{in_scope[0]}));
  // k = 3 asks for 12: all four in scope are among them, three returned.
  EXPECT_EQ(vector_search(db, embedder, "q", 3, std::string("Tu"))->size(), 3u);
  // The only chunk of "Daleko" is the farthest: k = 2 looks at 8
  // neighbours and finds fewer than k.
  EXPECT_EQ(*vector_search(db, embedder, "q", 2, std::string("Daleko")), Ids{});
  // The vector table returns at most 4096 neighbours per query; a larger k
  // is no error.
  auto many = vector_search(db, embedder, "q", 5000, nullopt);
  ASSERT_TRUE(many.ok()) << many.error();
  // Twelve chunks from the loop and the one of "Daleko".
  EXPECT_EQ(many->size(), 13u);
  // Four times 2000 also passes the limit of 4096, so the widened number must be cut as well and
  // not just the k of the caller.
  auto scoped = vector_search(db, embedder, "q", 2000, std::string("Tu"));
  ASSERT_TRUE(scoped.ok()) << scoped.error();
  EXPECT_EQ(*scoped, in_scope);
}

// The first column of the first row, as text.
template <typename... Args>
std::string text_of(SqliteConnection& db, std::string_view text, const Args&... args) {
  // Runs on the test's own connection and binds the arguments in order from ?1. No row and a
  // failed step both give an empty text, so comparisons should expect a value that is not empty.
  auto statement = db.prepare(text);
  EXPECT_TRUE(statement.ok()) << (statement.ok() ? "" : statement.error());
  if (!statement.ok()) return {};
  statement->bind_all(args...);
  auto row = statement->step();
  return row.ok() && *row ? statement->column_text(0) : std::string();
}

// Deterministic vectors of `dim` components in [-1, 1).
std::vector<std::vector<float>> spread_vectors(std::size_t count, std::size_t dim,
                                               std::uint32_t seed) {
  // The same seed gives the same vectors; tests use this to make a query twice instead of passing
  // it around.
  std::vector<std::vector<float>> out(count, std::vector<float>(dim));
  for (auto& vector : out) {
    for (float& x : vector) {
      seed = seed * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly. Divided by 2^23 they lie in [0, 2),
      // and less 1 in [-1, 1). The unsigned seed is meant to wrap around.
      x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
  }
  return out;
}

// The query's dot product with each stored vector as the codes estimate
// it, inside one cell of centroid `centroid`.
std::vector<float> code_estimates(const std::vector<std::vector<float>>& stored,
                                  const std::vector<float>& query,
                                  const std::vector<float>& centroid) {
  // Rests on q·v = q·c + q·(v - c). The first part is the same for each vector of the cell and is
  // computed exactly once; the scorer estimates the second from the stored code.
  const ResidualScorer scorer(query);
  float base = 0;
  for (std::size_t j = 0; j < query.size(); ++j) base += query[j] * centroid[j];
  std::vector<float> out;
  for (const auto& vector : stored)
    out.push_back(base + scorer.dot(residual_code(vector, centroid)));
  return out;
}

TEST_F(SearchTest, CodeCandidatesAreRescoredByTheFloatVectors) {
  add_file(db, "a.md");
  // The cosines with this query are about 1.0 for near, 0.56 for middle and 0.13 for far. near
  // differs from the query by the sign of the small second component, so a comparison by signs
  // would count a difference that hardly matters.
  const std::vector<float> query = {1, 0.01f, 1, 1, 1, 1, 1, 1};
  const auto near = add_chunk("a.md", "near");
  const auto middle = add_chunk("a.md", "middle");
  const auto far = add_chunk("a.md", "far");
  add_vector(near, {1, -0.01f, 1, 1, 1, 1, 1, 1});
  add_vector(middle, {1, 1, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f});
  add_vector(far, {-1, -1, -1, -1, 1, 1, 1, 1});
  ASSERT_TRUE(has_coarse_vectors(db));
  // Until the refresh writes the codes every vector is compared.
  EXPECT_EQ(read_coarse_vectors(db).mode, CoarseMode::exact);
  // The third argument is the number of results, the fourth the number of candidates taken by code
  // before the float vectors rank them. Zero candidates asks for the exact scan.
  EXPECT_EQ(*nearest_chunks(db, query, 1, 1), (Ids{near}));
  auto refreshed = refresh_vector_cells(db);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  // The first refresh has no cells to keep, so it counts as a rebuild even though it ends with a
  // single cell.
  EXPECT_TRUE(refreshed->rebuilt);
  EXPECT_EQ(refreshed->cells, 1u) << "a small index keeps one cell";
  const CoarseVectors coarse = read_coarse_vectors(db);
  EXPECT_EQ(coarse.mode, CoarseMode::cells);
  // With a zero centroid the difference from the centroid is the vector itself, so the codes of a
  // small index describe the vectors directly.
  EXPECT_EQ(*read_cell_centroids(db, 8), std::vector<float>(8, 0.0f)) << "its centroid is zero";
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes WHERE cell = 0"), "3");

  EXPECT_EQ(*nearest_chunks(db, query, 3, 0), (Ids{near, middle, far})) << "the exact scan";
  EXPECT_EQ(*nearest_chunks(db, query, 3, 3), (Ids{near, middle, far}));
  // Two candidates for one result: the codes pick near and one more, and the float comparison
  // decides between them.
  EXPECT_EQ(*nearest_chunks(db, query, 1, 2), (Ids{near}));

  // A deleted chunk leaves both coarse tables; its cell's list is stale
  // until the next refresh packs it again.
  sql(db, "DELETE FROM chunks WHERE id = ?1", middle);
  EXPECT_EQ(text_of(db, "SELECT group_concat(cell) FROM chunks_vec_dirty"), "0");
  // The stale list must not bring the deleted chunk back. Asking for five of two is no error and
  // returns what there is.
  EXPECT_EQ(*nearest_chunks(db, query, 5, 5), (Ids{near, far}));
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_f32"), "2");
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes"), "2");
  refreshed = refresh_vector_cells(db);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  // One deletion is no reason to train again; the refresh packs just the cell marked as dirty.
  EXPECT_FALSE(refreshed->rebuilt);
  EXPECT_EQ(refreshed->packed, 1u);
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_dirty"), "0");
  // Ids are packed with 8 bytes each, so the length divided by 8 is their number.
  EXPECT_EQ(text_of(db, "SELECT length(ids) / 8 FROM chunks_vec_lists WHERE cell = 0"), "2");
  EXPECT_EQ(*nearest_chunks(db, query, 5, 5), (Ids{near, far}));
  // A vector removed on its own is stored again without a second code.
  sql(db, "DELETE FROM chunks_vec WHERE rowid = ?1", far);
  // The chunk's row still exists, and so do its float copy and its code. The insert has to replace
  // them: counting a second code would list the chunk twice.
  ASSERT_TRUE(insert_chunk_vector(db, far, std::vector<float>{-1, -1, -1, -1, 1, 1, 1, 1}).ok());
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes"), "2");
  EXPECT_EQ(*nearest_chunks(db, query, 5, 5), (Ids{near, far}));
  // A vector whose copies cannot be stored is not stored either.
  const auto lone = add_chunk("a.md", "lone");
  // A code row with this id is planted first, so storing the vector's own code collides with it.
  sql(db, "INSERT INTO chunks_vec_codes(cell, id, code) VALUES(5, ?1, x'00')", lone);
  EXPECT_FALSE(insert_chunk_vector(db, lone, query).ok());
  // The insert is all or nothing: neither the vector table nor the float copies keep a row of the
  // failed attempt.
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec WHERE rowid = ?1", lone), "0");
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_f32"), "2");

  // Another model takes the coarse tables and their trigger with the vectors.
  ASSERT_TRUE(ensure_embed_model(db, "fixed").ok());
  // Recording the first model is harmless; the second name differs from it, and vectors of
  // different models cannot be compared, so the vector tables are dropped.
  ASSERT_TRUE(ensure_embed_model(db, "other").ok());
  EXPECT_FALSE(has_coarse_vectors(db));
  EXPECT_EQ(text_of(db,
                    "SELECT count(*) FROM sqlite_master WHERE name LIKE 'chunks_vec%' OR name LIKE "
                    "'chunks_ad_vec%'"),
            "0");
  EXPECT_EQ(meta_get(db, kCellsMetaKey), std::nullopt);
  // Deleting chunks must still work after the drop. A trigger left behind would name a table that
  // is gone and make this statement fail.
  sql(db, "DELETE FROM chunks");
}

TEST_F(SearchTest, CoarseSearchEqualsTheExactScanWhenItsCandidatesCoverTheTable) {
  add_file(db, "a.md");
  const auto stored = spread_vectors(2600, 16, 7);
  ASSERT_TRUE(ensure_vector_table(db, 16).ok());
  // One transaction around the 2600 inserts, so that SQLite does not commit each of them on its
  // own.
  ASSERT_TRUE(db.exec("BEGIN").ok());
  const Ids ids = add_chunks_with(stored);
  ASSERT_TRUE(db.exec("COMMIT").ok());
  ASSERT_TRUE(refresh_vector_cells(db).ok());  // too few for cells: one cell, centroid zero
  ASSERT_EQ(read_coarse_vectors(db).cells, 1u);

  for (const auto& query : spread_vectors(5, 16, 99)) {
    // 4096 is the most the vector table returns for a query and more than the 2600 stored vectors,
    // so this list orders the complete table and can serve as the reference.
    auto exact = nearest_chunks(db, query, 4096, 0);
    ASSERT_TRUE(exact.ok()) << exact.error();
    ASSERT_EQ(exact->size(), stored.size());
    // The same order, but for chunks at the same distance (smaller id first
    // here, in no fixed order in the vector table).
    std::string json = "[";
    // Nine significant digits are enough to bring a float back unchanged, so the distance is
    // computed for exactly the query that was searched.
    for (float x : query) json += (json.size() > 1 ? "," : "") + fmt::format("{:.9g}", x);
    json += "]";
    auto distance = [&](std::int64_t id) {
      return text_of(db,
                     "SELECT vec_distance_cosine(embedding, ?1) FROM chunks_vec_f32 WHERE id = ?2",
                     json, id);
    };
    // With as many candidates as that, no vector is dropped by its code and the result can differ
    // from the exact scan in the order of ties alone.
    auto all = nearest_chunks(db, query, 4096, 4096);
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), exact->size());
    for (std::size_t i = 0; i < all->size(); ++i) {
      // Distances are looked up just where the two lists disagree. Equal distances there prove a
      // tie; any other disagreement fails.
      if ((*all)[i] != (*exact)[i]) {
        EXPECT_EQ(distance((*all)[i]), distance((*exact)[i])) << "at " << i;
      }
    }
    EXPECT_EQ(*nearest_chunks(db, query, 10, 4096), Ids(exact->begin(), exact->begin() + 10));

    // Fewer candidates: exactly the 300 whose codes estimate the largest dot
    // products (equal estimates smaller id first), ordered by cosine as the
    // exact scan orders them.
    const std::vector<float> estimates =
        code_estimates(stored, query, std::vector<float>(16, 0.0f));
    // Sorts positions and not values. Ids rise with the position, so the stable sort puts the
    // smaller id first among equal estimates, which is the rule the search follows.
    std::vector<std::size_t> order(stored.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return estimates[a] > estimates[b]; });
    std::set<std::int64_t> best;
    for (std::size_t i = 0; i < 300; ++i) best.insert(ids[order[i]]);
    auto coarse = nearest_chunks(db, query, 300, 300);
    ASSERT_TRUE(coarse.ok()) << coarse.error();
    // Checks which candidates the codes chose, apart from their order. k equals the number of
    // candidates here, so the result shows the whole choice.
    EXPECT_EQ(std::set<std::int64_t>(coarse->begin(), coarse->end()), best);
    // The exact list with everything but the 300 removed: the order the float comparison must
    // produce from them.
    std::vector<std::int64_t> in_exact_order;
    for (std::int64_t id : *exact) {
      if (best.contains(id)) in_exact_order.push_back(id);
    }
    EXPECT_EQ(*coarse, in_exact_order);
  }
}

TEST_F(SearchTest, AnIndexFromBeforeTheCoarseTablesSearchesAndGetsThemOnItsNextPass) {
  add_file(db, "a.md");
  // The vector table as older indexes have it, without the coarse tables.
  ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE chunks_vec USING vec0(embedding float[8] "
                      "distance_metric=cosine);\n"
                      "CREATE TRIGGER chunks_ad_vec AFTER DELETE ON chunks BEGIN\n"
                      "DELETE FROM chunks_vec WHERE rowid = old.id;\nEND;")
                  .ok());
  const auto stored = spread_vectors(40, 8, 3);
  const Ids ids = add_chunks_with(stored);
  ASSERT_FALSE(has_coarse_vectors(db));
  // Made from the same seed as the query below, so vector_search and nearest_chunks look for the
  // same vector and their answers can be compared.
  const FixedEmbedder embedder(spread_vectors(1, 8, 11).front());
  const std::vector<float> query = spread_vectors(1, 8, 11).front();
  auto exact = nearest_chunks(db, query, 10, 0);
  ASSERT_TRUE(exact.ok()) << exact.error();

  // A reader searches it as it is.
  {
    // A read-only connection cannot add the coarse tables and must not need them.
    auto reader = open_index_db_readonly(db_path());
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(*vector_search(*reader, embedder, "q", 10, nullopt), *exact);
  }

  // The next pass adds the coarse tables, filled from the stored vectors
  // (the float copies at once, the codes by the refresh after the pass).
  ASSERT_TRUE(ensure_vector_table(db, 8).ok());
  ASSERT_TRUE(has_coarse_vectors(db));
  EXPECT_EQ(read_coarse_vectors(db).mode, CoarseMode::exact);
  // The float copies exist but the codes do not yet, so the number of candidates has no effect and
  // each vector is compared.
  EXPECT_EQ(*nearest_chunks(db, query, 10, 40), *exact);
  ASSERT_TRUE(refresh_vector_cells(db).ok());
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes"), "40");
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_f32"), "40");
  // Compared in hex to show that the copy is the same bytes and not merely a near value.
  EXPECT_EQ(text_of(db, "SELECT hex(embedding) FROM chunks_vec_f32 WHERE id = ?1", ids[0]),
            text_of(db, "SELECT hex(embedding) FROM chunks_vec WHERE rowid = ?1", ids[0]));
  // Forty candidates cover the forty vectors, so the answer by code must equal the exact one.
  EXPECT_EQ(*nearest_chunks(db, query, 10, 40), *exact);
  EXPECT_EQ(*vector_search(db, embedder, "q", 10, nullopt), *exact);
  // Later vectors and deletions reach the coarse tables too.
  const auto added = add_chunk("a.md", "t");
  ASSERT_TRUE(insert_chunk_vector(db, added, query).ok());
  // The stored vector is the query itself, at distance zero. One candidate is enough, which shows
  // that the new vector already has a code.
  EXPECT_EQ(nearest_chunks(db, query, 1, 1)->front(), added);
  sql(db, "DELETE FROM chunks WHERE id = ?1", added);
  // The deletion went through the chunks table alone; the triggers have to clear the vector, its
  // float copy and its code, or the old answer would not come back.
  EXPECT_EQ(*nearest_chunks(db, query, 10, 40), *exact);
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes"), "40");
}

// Puts the vectors one after another, so component j of vector v is at v * dim + j. The cell
// functions take samples and centroids in this layout and get the dimension separately.
std::vector<float> flatten(const std::vector<std::vector<float>>& vectors) {
  std::vector<float> out;
  for (const auto& v : vectors) out.insert(out.end(), v.begin(), v.end());
  return out;
}

TEST(VectorCellsTest, TrainingIsDeterministicAndEachVectorGoesToItsNearestCentroid) {
  constexpr std::size_t kDim = 16;
  // 601 points: the assignment works four at a time, and one is left over.
  const std::vector<float> sample = flatten(spread_vectors(601, kDim, 5));
  CellTraining options;
  options.cells = 8;
  options.threads = 1;
  const std::vector<float> one = train_cells(sample, kDim, options);
  options.threads = 4;
  // Compared for exact equality. Float sums depend on their order, so the training may not let the
  // number of threads change the order in which points are added up.
  EXPECT_EQ(train_cells(sample, kDim, options), one)
      << "the same centroids on any number of threads";
  ASSERT_EQ(one.size(), 8 * kDim);
  for (std::size_t c = 0; c < 8; ++c) {
    // Centroids have length one. Without that, a long centroid would win the largest dot product
    // for points that do not lie in its direction.
    double norm = 0;
    for (std::size_t j = 0; j < kDim; ++j) norm += one[c * kDim + j] * one[c * kDim + j];
    EXPECT_NEAR(norm, 1.0, 1e-4) << "centroid " << c;
  }

  // Uses a thread count that differs from both trainings; the assignment is checked against the
  // plain search below.
  const std::vector<std::uint32_t> cells = assign_cells(one, sample, kDim, 3);
  ASSERT_EQ(cells.size(), 601u);
  std::vector<std::size_t> sizes(8);
  for (std::size_t p = 0; p < 601; ++p) {
    std::uint32_t best = 0;
    double top = -1e9;
    for (std::uint32_t c = 0; c < 8; ++c) {
      double dot = 0;
      for (std::size_t j = 0; j < kDim; ++j) dot += one[c * kDim + j] * sample[p * kDim + j];
      // The nearest centroid is the one with the largest dot product. The small margin keeps the
      // earlier centroid when two are practically equal, so rounding in double against float does
      // not decide.
      if (dot > top + 1e-6) top = dot, best = c;
    }
    EXPECT_EQ(cells[p], best) << "point " << p;
    ++sizes[cells[p]];
    const std::span<const float> point(sample.data() + p * kDim, kDim);
    // The search for one point has to agree with the assignment of many, because inserts use the
    // first and training the second; otherwise a vector would be stored in one cell and looked for
    // in another.
    EXPECT_EQ(nearest_cells(one, point, kDim, 1).front(), cells[p]);
  }
  for (std::size_t size : sizes) EXPECT_GT(size, 0u) << "no cell is left empty";

  // Twenty cells are asked for and eight exist; the list is cut to these instead of being filled
  // up or refused.
  const auto order = nearest_cells(one, std::span<const float>(sample.data(), kDim), kDim, 20);
  EXPECT_EQ(order.size(), 8u) << "at most every cell";
  // The sample is just the first three points while options still asks for eight cells.
  EXPECT_EQ(train_cells(std::span<const float>(sample.data(), 3 * kDim), kDim, options).size(),
            3 * kDim)
      << "no more centroids than points";
  // No points give no centroids, without an error.
  EXPECT_TRUE(train_cells({}, kDim, options).empty());
}

TEST(VectorCellsTest, PackedCentroidsAndCodesStandForTheirVectors) {
  constexpr std::size_t kDim = 16;
  const auto vectors = spread_vectors(20, kDim, 17);
  // The third centroid is zero, the one a small index uses. Its largest component is zero too, so
  // a scale derived from it must not lead to a division by zero.
  const std::vector<float> centroids =
      flatten({vectors[0], vectors[1], std::vector<float>(kDim, 0.0f)});
  // Centroids: a scale and a signed byte a component, within half a step.
  const std::string packed = pack_centroids(centroids, kDim);
  // Each centroid takes a 4-byte scale and one byte for each of 16 components: 3 * 20 = 60 bytes.
  ASSERT_EQ(packed.size(), 3 * (4 + kDim));
  const auto unpacked = unpack_centroids(packed, kDim);
  ASSERT_TRUE(unpacked.has_value());
  // Components lie between -1 and 1 and a signed byte has 127 steps to each side, so a step is at
  // most 1/127 and the rounding error at most half of it, 1/254.
  for (std::size_t j = 0; j < centroids.size(); ++j)
    EXPECT_NEAR((*unpacked)[j], centroids[j], 1.0 / 254 + 1e-6);
  // Zero has to come back as exact zero, not within the tolerance used for the others.
  EXPECT_EQ(std::vector<float>(unpacked->end() - kDim, unpacked->end()),
            std::vector<float>(kDim, 0.0f));
  // Packing must not drift: centroids read from the database and packed again give the same bytes.
  EXPECT_EQ(pack_centroids(*unpacked, kDim), packed)
      << "the values a blob stands for pack to the same blob";
  // One byte short, the blob is no whole number of centroids and is refused rather than read
  // shifted.
  EXPECT_FALSE(unpack_centroids(packed.substr(1), kDim).has_value());
  const std::vector<float>& query = vectors[5];
  std::vector<float> dots;
  // Scores directly from the packed bytes. The result must match the dot product with the unpacked
  // values, so that choosing cells to search agrees with choosing the cell of an insert.
  score_packed_centroids(packed, kDim, query, dots);
  ASSERT_EQ(dots.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    float dot = 0;
    for (std::size_t j = 0; j < kDim; ++j) dot += (*unpacked)[c * kDim + j] * query[j];
    EXPECT_NEAR(dots[c], dot, 1e-5) << "centroid " << c;
  }

  // Codes: the difference from the centroid in 4 bits a component; the
  // scorer's dot product is the query's with the values the code stands for.
  const std::span<const float> centroid(unpacked->data(), kDim);
  // Starts at 2 because the first two vectors are themselves centroids here; the difference is
  // taken from the first centroid throughout.
  for (std::size_t v = 2; v < vectors.size(); ++v) {
    const std::string code = residual_code(vectors[v], centroid);
    ASSERT_EQ(code.size(), residual_code_bytes(kDim));
    float low = 0, step = 0;
    // A code begins with two floats, the lowest difference and the step between levels. They are
    // copied out with memcpy because the bytes of a string need not be aligned for a float.
    std::memcpy(&low, code.data(), 4);
    std::memcpy(&step, code.data() + 4, 4);
    float decoded_dot = 0, true_dot = 0, bound = 0;
    for (std::size_t j = 0; j < kDim; ++j) {
      // Each component is off by at most half a step, so the dot product is off by at most the sum
      // of |q| times half a step. The comparison with the true product below uses this bound.
      bound += std::abs(query[j]) * step / 2;
      // Two components share a byte, the even one in the low half. Component 5 is in the third
      // byte after the header, in its high four bits.
      const auto byte = static_cast<unsigned char>(code[kResidualCodeHeader + j / 2]);
      const unsigned level = j % 2 == 0 ? byte & 15u : byte >> 4;
      const float value = low + step * static_cast<float>(level);
      EXPECT_NEAR(value, vectors[v][j] - centroid[j], step / 2 + 1e-6)
          << "vector " << v << " component " << j;
      decoded_dot += query[j] * value;
      true_dot += query[j] * (vectors[v][j] - centroid[j]);
    }
    const ResidualScorer scorer(query);
    // Two separate claims: the scorer agrees closely with the values decoded by hand, and it
    // agrees with the true product within the rounding bound.
    EXPECT_NEAR(scorer.dot(code), decoded_dot, 1e-4) << "vector " << v;
    EXPECT_NEAR(scorer.dot(code), true_dot, bound + 1e-5) << "vector " << v;
  }
  const ResidualScorer scorer(query);
  // Minus infinity sorts below each real estimate, so a damaged code puts its chunk last and
  // cannot fail the search.
  EXPECT_EQ(scorer.dot("short"), -std::numeric_limits<float>::infinity())
      << "a code of another size ranks last";
  // A vector equal to its centroid: every component at the low end.
  const std::string flat = residual_code(centroid, centroid);
  // All differences are equal, so the range is zero. The code must then stand for exact zeros, not
  // for the outcome of a division by a zero step.
  EXPECT_EQ(scorer.dot(flat), 0.0f);
}

// The cell of every code, by id.
std::map<std::int64_t, std::int64_t> stored_cells(SqliteConnection& db) {
  std::map<std::int64_t, std::int64_t> out;
  auto statement = db.prepare("SELECT id, cell FROM chunks_vec_codes");
  EXPECT_TRUE(statement.ok());
  // A failed step ends the loop like the last row does; callers notice a shortened map by checking
  // its size.
  while (statement.ok() && statement->step().value_or(false))
    out[statement->column_int64(0)] = statement->column_int64(1);
  return out;
}

// Whether every cell's packed list holds exactly its codes, in id order.
bool lists_match_codes(SqliteConnection& db) {
  // Goes from list to list and rebuilds each from the code rows. A cell without a list is not
  // visited, so the number of lists is checked on its own where it matters.
  auto lists = db.prepare("SELECT cell, ids, codes FROM chunks_vec_lists ORDER BY cell");
  auto rows = db.prepare("SELECT id, code FROM chunks_vec_codes WHERE cell = ?1 ORDER BY id");
  if (!lists.ok() || !rows.ok()) return false;
  while (lists->step().value_or(false)) {
    const std::string ids = lists->column_blob(1);
    const std::string codes = lists->column_blob(2);
    // The inner statement is reused for each cell and has to be reset before a new value is bound.
    rows->reset();
    rows->bind(1, lists->column_int64(0));
    std::string want_ids, want_codes;
    while (rows->step().value_or(false)) {
      const auto id = static_cast<std::uint64_t>(rows->column_int64(0));
      // Writes the id as 8 bytes with the lowest first, the layout of the packed list: 258 becomes
      // 02 01 and six zero bytes.
      for (int shift = 0; shift < 64; shift += 8)
        want_ids.push_back(static_cast<char>((id >> shift) & 0xffu));
      want_codes += rows->column_blob(1);
    }
    // Ids and codes are two parallel blobs, the nth code belonging to the nth id. Both must match,
    // since a right set of ids with shifted codes would score the wrong chunks.
    if (ids != want_ids || codes != want_codes) return false;
  }
  return true;
}

TEST_F(SearchTest, CellsSplitTheCodesAndProbingEveryCellGivesTheExactScan) {
  add_file(db, "a.md");
  constexpr std::size_t kDim = 16;
  auto stored = spread_vectors(2600, kDim, 7);
  ASSERT_TRUE(ensure_vector_table(db, kDim).ok());
  ASSERT_TRUE(db.exec("BEGIN").ok());
  const Ids ids = add_chunks_with(stored);
  ASSERT_TRUE(db.exec("COMMIT").ok());
  CellOptions options;
  // Lowered so that a small test table is split at all. The number of cells follows from the
  // vectors divided by cell_vectors: 2600 / 300 gives 8, and 4000 / 300 later gives 13.
  options.min_vectors = 1000;
  options.cell_vectors = 300;
  auto refreshed = refresh_vector_cells(db, options);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_TRUE(refreshed->rebuilt);
  EXPECT_EQ(refreshed->cells, 8u);
  EXPECT_EQ(refreshed->vectors, 2600u);
  // Nothing has changed since the training, so a second refresh keeps the cells.
  EXPECT_FALSE(refresh_vector_cells(db, options)->rebuilt) << "current cells stay";
  const CoarseVectors tables = read_coarse_vectors(db);
  ASSERT_EQ(tables.mode, CoarseMode::cells);
  ASSERT_EQ(tables.cells, 8u);
  const std::vector<float> centroids = *read_cell_centroids(db, kDim);
  ASSERT_EQ(centroids.size(), 8 * kDim);
  auto cells = stored_cells(db);
  ASSERT_EQ(cells.size(), 2600u);
  // The centroids are read back from the database, in the rounded form in which they were stored.
  // The cells must fit these values, because later searches and inserts have no others.
  const auto expected = assign_cells(centroids, flatten(stored), kDim, 1);
  for (std::size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(cells[ids[i]], expected[i]) << "chunk " << ids[i];
  EXPECT_TRUE(lists_match_codes(db));
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_lists"), "8");

  for (const auto& query : spread_vectors(3, kDim, 99)) {
    auto exact = nearest_chunks(db, query, 4096, 0);
    ASSERT_TRUE(exact.ok()) << exact.error();
    // Every cell probed: every vector, the nearest in the exact order.
    auto all = *nearest_chunks(db, query, 4096, 4096, 0);
    EXPECT_EQ(std::set<std::int64_t>(all.begin(), all.end()),
              std::set<std::int64_t>(exact->begin(), exact->end()));
    EXPECT_EQ(*nearest_chunks(db, query, 10, 4096, 8), Ids(exact->begin(), exact->begin() + 10));
    // One cell probed: only its vectors, in the exact order.
    const std::uint32_t nearest = nearest_cells(centroids, query, kDim, 1).front();
    // Cells come with the largest dot product first, and the first is the one the plain search
    // over the centroids finds.
    const auto near = nearest_stored_cells(db, tables, query, 3);
    ASSERT_TRUE(near.ok()) << near.error();
    ASSERT_EQ(near->size(), 3u);
    EXPECT_EQ(near->front().cell, nearest);
    EXPECT_GE((*near)[0].dot, (*near)[1].dot);
    auto one = nearest_chunks(db, query, 50, 4096, 1);
    ASSERT_TRUE(one.ok()) << one.error();
    Ids in_cell;
    // The expected answer is the exact list reduced to the one cell and cut at 50. Vectors outside
    // the cell are missed even when they are nearer; that is the price of searching fewer cells.
    for (std::int64_t id : *exact) {
      if (cells[id] == nearest && in_cell.size() < 50) in_cell.push_back(id);
    }
    EXPECT_EQ(*one, in_cell);
  }

  // A vector stored after the training goes to its centroid's cell and is
  // found there at once (its cell read row by row until the refresh packs
  // its list again); a deleted one leaves it.
  const std::vector<float> query = spread_vectors(1, kDim, 123).front();
  const std::uint32_t query_cell = nearest_cells(centroids, query, kDim, 1).front();
  const auto added = add_chunk("a.md", "t");
  ASSERT_TRUE(insert_chunk_vector(db, added, query).ok());
  // The insert chose the same cell that a search for this vector looks in first. With one cell
  // probed, any other choice would hide the chunk.
  EXPECT_EQ(stored_cells(db)[added], query_cell);
  EXPECT_EQ(text_of(db, "SELECT group_concat(cell) FROM chunks_vec_dirty"),
            std::to_string(query_cell));
  EXPECT_EQ(nearest_chunks(db, query, 1, 50, 1)->front(), added);
  refreshed = refresh_vector_cells(db, options);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  // One insert touches one cell, so one list is packed and the others are left alone.
  EXPECT_EQ(refreshed->packed, 1u);
  EXPECT_TRUE(lists_match_codes(db));
  EXPECT_EQ(nearest_chunks(db, query, 1, 50, 1)->front(), added) << "found in the packed list";
  sql(db, "DELETE FROM chunks WHERE id = ?1", added);
  EXPECT_EQ(stored_cells(db).size(), 2600u);
  // The deletion made the list stale again, and the packed copy still names the chunk. The search
  // has to go by the code rows here, and by the new list after the refresh below.
  EXPECT_NE(nearest_chunks(db, query, 1, 50, 1)->front(), added);
  ASSERT_TRUE(refresh_vector_cells(db, options).ok());
  EXPECT_NE(nearest_chunks(db, query, 1, 50, 1)->front(), added);
  // A list that does not fit its codes is not read: the cell's rows are.
  sql(db, "UPDATE chunks_vec_lists SET codes = x'00' WHERE cell = ?1", query_cell);
  // A single byte cannot hold the cell's codes, which the search notices from the size. The answer
  // must equal the exact scan, so no chunk of that cell is lost.
  EXPECT_EQ(*nearest_chunks(db, query, 10, 4096, 0), *nearest_chunks(db, query, 10, 0));

  // Centroids that cannot be read, or codes marked pending: every float
  // vector is compared.
  const auto exact = *nearest_chunks(db, query, 10, 0);
  // Cuts the first byte, so the size no longer fits a whole number of centroids, the case
  // unpack_centroids refuses.
  sql(db, "UPDATE chunks_vec_centroids SET centroids = substr(centroids, 2)");
  EXPECT_EQ(read_coarse_vectors(db).mode, CoarseMode::exact);
  EXPECT_EQ(*nearest_chunks(db, query, 10, 50), exact);
  // The centroids are still damaged at this point. The pending mark alone is enough for the exact
  // mode, and the refresh then has to replace both.
  ASSERT_TRUE(meta_set(db, kCellsMetaKey, kCellsPending).ok());
  EXPECT_EQ(read_coarse_vectors(db).mode, CoarseMode::exact);
  EXPECT_EQ(*nearest_chunks(db, query, 10, 4096), exact);
  refreshed = refresh_vector_cells(db, options);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_TRUE(refreshed->rebuilt) << "pending codes are written";
  // The training after a pending mark is counted as generation 1, and the one after the growth
  // below as 2.
  EXPECT_EQ(parse_vector_cells(*meta_get(db, kCellsMetaKey))->generation, 1u);
  EXPECT_TRUE(lists_match_codes(db));

  // Grown by half: trained again, with more cells.
  ASSERT_TRUE(db.exec("BEGIN").ok());
  // Takes the table from 2600 to 4000 vectors, past one and a half times the size at training,
  // 3900, so the next refresh trains again instead of just packing lists.
  for (const auto& vector : spread_vectors(1400, kDim, 8)) {
    ASSERT_TRUE(insert_chunk_vector(db, add_chunk("a.md", "t"), vector).ok());
  }
  ASSERT_TRUE(db.exec("COMMIT").ok());
  // The inserts use the old centroids until then, so the new chunks can be found before the
  // refresh.
  EXPECT_EQ(stored_cells(db).size(), 4000u) << "new vectors get their codes at once";
  refreshed = refresh_vector_cells(db, options);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_TRUE(refreshed->rebuilt);
  EXPECT_EQ(refreshed->cells, 13u);
  EXPECT_EQ(parse_vector_cells(*meta_get(db, kCellsMetaKey))->generation, 2u);
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_dirty"), "0");
  // The insert path reads the new centroids (its cache names the training)
  // and stores the code of the difference from the cell's centroid.
  const auto late = add_chunk("a.md", "t");
  // An insert that still used the centroids of the former training would pick a cell by the wrong
  // numbering or store a difference from the wrong centroid. The checks below cover both.
  ASSERT_TRUE(insert_chunk_vector(db, late, query).ok());
  const auto trained = *read_cell_centroids(db, kDim);
  const std::uint32_t cell = nearest_cells(trained, query, kDim, 1).front();
  EXPECT_EQ(stored_cells(db)[late], cell);
  const std::string code =
      residual_code(query, std::span<const float>(trained).subspan(cell * kDim, kDim));
  std::string hex;
  // Written in capitals to match SQLite's hex(). The cast keeps bytes above 127 from being
  // formatted as negative numbers.
  for (char c : code) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
  EXPECT_EQ(text_of(db, "SELECT hex(code) FROM chunks_vec_codes WHERE id = ?1", late), hex);

  // Another model takes the cells with the vectors.
  ASSERT_TRUE(ensure_embed_model(db, "fixed").ok());
  // The name differs from the one recorded just before, so vectors, cells and the stored cell
  // description go together.
  ASSERT_TRUE(ensure_embed_model(db, "other").ok());
  EXPECT_EQ(meta_get(db, kCellsMetaKey), std::nullopt);
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'chunks_vec%'"), "0");
}

TEST_F(SearchTest, SignBitTablesOfEarlierVersionsAreSearchedExactlyUntilTheNextPassReplacesThem) {
  add_file(db, "a.md");
  // The coarse tables as the previous version made them.
  ASSERT_TRUE(
      db.exec("CREATE VIRTUAL TABLE chunks_vec USING vec0(embedding float[8] "
              "distance_metric=cosine);\n"
              "CREATE TRIGGER chunks_ad_vec AFTER DELETE ON chunks BEGIN\n"
              "DELETE FROM chunks_vec WHERE rowid = old.id;\nEND;\n"
              "CREATE VIRTUAL TABLE chunks_vec_bits USING vec0(cell integer partition key, "
              "embedding bit[8]);\n"
              "CREATE TABLE chunks_vec_cells(cell INTEGER PRIMARY KEY, centroid BLOB NOT NULL);\n"
              "CREATE TABLE chunks_vec_f32(id INTEGER PRIMARY KEY, embedding BLOB NOT NULL);\n"
              "CREATE TRIGGER chunks_ad_vec_coarse AFTER DELETE ON chunks BEGIN\n"
              "DELETE FROM chunks_vec_bits WHERE rowid = old.id;\n"
              "DELETE FROM chunks_vec_f32 WHERE id = old.id;\nEND;")
          .ok());
  ASSERT_TRUE(meta_set(db, kCellsMetaKey, "1 8 40 1 1 fixed").ok());
  const Ids ids = add_chunks_with(spread_vectors(40, 8, 3));
  // Fills the float copies from the vector table in one statement, so both hold the same bytes.
  sql(db, "INSERT INTO chunks_vec_f32(id, embedding) SELECT rowid, embedding FROM chunks_vec");
  const std::vector<float> query = spread_vectors(1, 8, 11).front();
  const auto exact = *nearest_chunks(db, query, 10, 0);
  // The meta value describes cells, but the tables it goes with are not those the search reads. It
  // must compare each vector instead of trusting the description.
  EXPECT_EQ(read_coarse_vectors(db).mode, CoarseMode::exact);
  EXPECT_EQ(*nearest_chunks(db, query, 10, 40), exact);

  ASSERT_TRUE(ensure_vector_table(db, 8).ok());
  // The old description is replaced by the pending mark, which keeps searches exact until the
  // refresh has written the codes.
  EXPECT_EQ(meta_get(db, kCellsMetaKey), std::string(kCellsPending));
  EXPECT_EQ(text_of(db,
                    "SELECT count(*) FROM sqlite_master WHERE name IN ('chunks_vec_bits', "
                    "'chunks_vec_cells')"),
            "0");
  // Only the tables for signs and centroids are replaced; the float copies have the same form in
  // both layouts and need not be written again.
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_f32"), "40") << "the float copies stay";
  EXPECT_EQ(*nearest_chunks(db, query, 10, 40), exact);
  ASSERT_TRUE(refresh_vector_cells(db).ok());
  EXPECT_EQ(read_coarse_vectors(db).mode, CoarseMode::cells);
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes WHERE cell = 0"), "40");
  EXPECT_EQ(*nearest_chunks(db, query, 10, 40), exact);
  // The old trigger deleted from chunks_vec_bits, which is gone. Had it survived, this deletion
  // would fail; the new one removes the chunk's code.
  sql(db, "DELETE FROM chunks WHERE id = ?1", ids[0]);
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM chunks_vec_codes"), "39");
}

TEST_F(SearchTest, FiltersKeepPositionsOfTheCandidateList) {
  add_file(db, "live.md", std::string("note"), std::string("active"));
  add_file(db, "old.md", std::string("note"), std::string("archived"));
  add_file(db, "nostate.md", std::string("it's"), nullopt,
           std::string("https://example.org/r.pdf"));
  add_file(db, "draft.md", std::string("note"), std::string("draft"));
  // The order of this list is the ranking the filters work on, and the places of its chunks are 0
  // to 3.
  const Ids ids{add_chunk("live.md", "x"), add_chunk("old.md", "x"), add_chunk("nostate.md", "x"),
                add_chunk("draft.md", "x")};

  auto hits = fetch_search_hits(db, ids, "x", 0, {});
  EXPECT_EQ(paths(hits), (std::vector<std::string>{"live.md", "nostate.md", "draft.md"}));
  // The archived chunk at place 1 is left out and the others keep their numbers, so a gap shows
  // that something ranked there was filtered away.
  EXPECT_EQ(scores(*hits), (Ids{0, 2, 3}));
  EXPECT_EQ((*hits)[1].resource, std::optional<std::string>("https://example.org/r.pdf"));
  EXPECT_EQ((*hits)[0].resource, nullopt);
  EXPECT_EQ((*hits)[0].source_uuid, "uuid-live.md");
  EXPECT_EQ((*hits)[0].char_start, 10);
  EXPECT_EQ((*hits)[0].char_end, 20);

  SearchFilters archived;
  archived.include_archived = true;
  // With archived files included, the default filter drops nothing else: a file without a state
  // was accepted before as well.
  EXPECT_EQ(paths(fetch_search_hits(db, ids, "x", 0, archived)).size(), 4u);
  archived.state = "archived";
  EXPECT_EQ(paths(fetch_search_hits(db, ids, "x", 0, archived)),
            std::vector<std::string>{"old.md"});

  SearchFilters apostrophe;
  // The quote belongs to the value. The filter has to find the file of exactly this type and may
  // not end an SQL text with it.
  apostrophe.type = "it's";
  EXPECT_EQ(paths(fetch_search_hits(db, ids, "x", 0, apostrophe)),
            std::vector<std::string>{"nostate.md"});
  // Compared as a value, this names no type and finds nothing; read as SQL it would be true for
  // each row.
  apostrophe.type = "x' OR '1'='1";
  EXPECT_EQ(paths(fetch_search_hits(db, ids, "x", 0, apostrophe)), std::vector<std::string>{});

  SearchFilters draft;
  // Type and state must both hold: live.md has the type but another state and is left out.
  draft.type = "note";
  draft.state = "draft";
  EXPECT_EQ(paths(fetch_search_hits(db, ids, "x", 0, draft)), std::vector<std::string>{"draft.md"});

  EXPECT_EQ(paths(fetch_search_hits(db, Ids{}, "x", 0, {})), std::vector<std::string>{});
  // An id without a chunk is passed over and does not fail the others.
  EXPECT_EQ(paths(fetch_search_hits(db, Ids{999, ids[0]}, "x", 0, {})),
            std::vector<std::string>{"live.md"});
}

TEST_F(SearchTest, SnippetsAreCutAtTwoHundredCharacters) {
  add_file(db, "a.md");
  // Folding turns the tail into a space, one letter, a space and three letters: 194 + 6 = 200. The
  // letters take two bytes each, so a cut counted in bytes would come too early.
  const std::string exact = std::string(194, 'a') + "  ż\n\nżżż";  // 200 characters once folded
  const std::string longer = exact + "ź";
  const Ids ids{add_chunk("a.md", exact), add_chunk("a.md", longer)};
  // The query matches neither chunk, so the snippets are cuts of the text and not keyword
  // snippets.
  auto hits = fetch_search_hits(db, ids, "zzz", 0, {});
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].snippet, std::string(194, 'a') + " ż żżż");
  // 201 characters are cut back to 200 and the ellipsis is added behind them; the text of exactly
  // 200 gets none.
  EXPECT_EQ((*hits)[1].snippet, std::string(194, 'a') + " ż żżż…");
  // A heading or section stored as NULL reaches the caller as an empty text.
  EXPECT_EQ((*hits)[0].heading, "");
  EXPECT_EQ((*hits)[0].section, "");
}

TEST_F(SearchTest, FtsSnippetMarksMatchesWithinTwelveTokens) {
  add_file(db, "a.md");
  const auto id =
      add_chunk("a.md",
                "jeden dwa trzy cztery pięć sześć siedem osiem dziewięć dziesięć jedenaście "
                "dwanaście trzynaście budżet czternaście piętnaście");
  // The query is written without the diacritic, and the snippet still marks the word as it is
  // spelled in the text.
  auto hits = fetch_search_hits(db, Ids{id}, "budzet", 1, {});
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  const std::string& s = (*hits)[0].snippet;
  EXPECT_NE(s.find("[budżet]"), std::string::npos) << s;
  EXPECT_TRUE(s.starts_with("…")) << s;
  // The match is the fourteenth word, so a window of twelve that contains it starts at the third
  // at the earliest. The space after the word matters: jedenaście begins with the same letters and
  // may appear.
  EXPECT_EQ(s.find("jeden "), std::string::npos) << s;
}

TEST_F(SearchTest, ReadOnlyOpenNeverCreatesAndRefusesWrites) {
  const fs::path missing = dir() / "nowhere" / "knowledge.db";
  auto none = open_index_db_readonly(missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "index db not found: " + missing.string());
  // Opening for reading must not create folders either, or a search in the wrong place would leave
  // an empty tree behind.
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  // The path exists but is a folder, so the error has to be another one than that for an absent
  // index.
  auto folder = open_index_db_readonly(dir());
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().starts_with("index db not found")) << folder.error();

  add_file(db, "a.md");
  add_chunk("a.md", "budżet");
  auto reader = open_index_db_readonly(db_path());
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(search_index(*reader, "budżet", 8, SearchMode::keyword, nullptr, nullopt, {})->size(),
            1u);
  // The reader can search, but a write through the same connection is refused.
  EXPECT_FALSE(reader->exec("DELETE FROM chunks").ok());
}

TEST_F(SearchTest, DatabasePathFromTheOptions) {
  // Sets the root for the index databases for this test, so the last check can tell that paths
  // were built from it.
  test::ScopedEnv root("MVL_DB_ROOT", (dir() / "db").c_str());
  // An explicit database path is used as given and the project is ignored. Without one the path
  // follows from the project, and without a project from the current folder.
  EXPECT_EQ(search_db_path(fs::path("p"), fs::path("/x/k.db")), fs::path("/x/k.db"));
  EXPECT_EQ(search_db_path(dir(), nullopt), index_db_path(dir()));
  EXPECT_EQ(search_db_path(nullopt, nullopt), index_db_path("."));
  EXPECT_TRUE(index_db_path(".").string().starts_with((dir() / "db").string()));
}

}  // namespace
}  // namespace mvl
