// The stored impacts of frequent terms: the keyword search they serve must
// give SQLite's own bm25 order, they must never be used once the index has
// changed, and an index without them still searches.
#include "index/term_impacts.h"

#include "index/extract.h"
#include "index/index_fixture.h"
#include "index/project_walk.h"
#include "index/search.h"
#include "os/child.h"
#include "os/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvl {
namespace {

using Opt = std::optional<std::string>;
using Ids = std::vector<std::int64_t>;
using test::add_file;
using test::sql;

class TermImpactsTest : public test::IndexDbFixture {
 protected:
  // 600 chunks of 1 to 60 words of falling frequency, every fifth a copy
  // of an earlier one (equal scores), headings on some, a rare word in a
  // few, and front-matter-like chunks of equal length that all hold "typ".
  void SetUp() override {
    IndexDbFixture::SetUp();
    add_file(db, "a.md");
    const char* const words[] = {"alfa",    "beta", "gamma", "delta",
                                 "epsilon", "zeta", "theta", "kappa"};
    std::uint64_t seed = 11;
    auto next = [&] {
      return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 33;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
      std::string text;
      if (i % 7 == 6) {
        text = "typ notatka stan szkic";
      } else if (i % 5 == 4) {
        text = texts[next() % texts.size()];
      } else {
        const int length = 1 + static_cast<int>(next() % 60);
        for (int w = 0; w < length; ++w) {
          const auto r = next() % 100;
          text += (text.empty() ? "" : " ") +
                  std::string(r < 40 ? "filler" : words[std::min<std::uint64_t>(7, (r - 40) / 8)]);
        }
        if (i % 41 == 0) text += " rzadki";
      }
      texts.push_back(text);
      insert(i, text, i % 3 == 0 ? Opt(words[i % 8]) : std::nullopt);
    }
  }

  void insert(int ord, const std::string& text, const Opt& heading) {
    test::add_ordered_chunk(db, ord, text, heading);
  }

  Ids bm25(const std::string& query, std::int64_t k, const Opt& scope) {
    return test::sqlite_bm25_order(db, query, k, scope);
  }

  // Every query of the table at every k, with and without a scope, in
  // SQLite's order.
  void expect_bm25_order(const std::string& when) {
    for (const char* query :
         {"filler", "alfa", "kappa", "typ", "alfa beta", "filler alfa", "typ filler",
          "gamma delta zeta theta", "alfa alfa", "rzadki", "rzadki filler", "kappa nothing",
          "theta filler epsilon", "typ alfa beta gamma delta", "alfa-beta filler", "-- typ",
          "Typ TYP"}) {
      for (std::int64_t k : {1, 3, 8, 40, 1000}) {
        for (const Opt& scope : {Opt(), Opt("even")}) {
          auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), scope);
          ASSERT_TRUE(ids.ok()) << ids.error();
          EXPECT_EQ(*ids, bm25(query, k, scope))
              << when << ": " << query << ", k " << k << (scope ? ", scoped" : "");
        }
      }
    }
  }

  bool impacts_current() {
    auto stamp = fts_state_stamp(db.handle());
    return stamp.ok() && meta_get(db, kImpactMetaKey) == impact_meta_value(options.depth, *stamp);
  }

  ImpactOptions options{20, 40, 1};
};

TEST_F(TermImpactsTest, SearchesGiveSqlitesBm25OrderBeforeAndAfterChanges) {
  expect_bm25_order("without impacts");

  auto built = refresh_term_impacts(db, options);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_TRUE(built->rebuilt);
  EXPECT_GT(built->terms, 8u);
  EXPECT_TRUE(impacts_current());
  expect_bm25_order("with impacts");
  auto again = refresh_term_impacts(db, options);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->rebuilt) << "a current build is kept";

  // Changes make the stored data stale: searches walk the rows until the
  // next build, and are right both ways.
  sql(db, "DELETE FROM chunks WHERE id % 9 = 0");
  sql(db, "UPDATE chunks SET text = text || ' filler filler' WHERE id % 13 = 0");
  insert(1000, "filler", std::nullopt);
  insert(1001, "typ notatka stan szkic", std::nullopt);
  EXPECT_FALSE(impacts_current());
  expect_bm25_order("stale impacts");
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  EXPECT_TRUE(impacts_current());
  expect_bm25_order("rebuilt impacts");
}

// A build by several reader connections equals a build on one.
TEST_F(TermImpactsTest, ReadersInParallelBuildTheSameTable) {
  auto table = [&] {
    std::vector<std::string> rows;
    auto statement =
        db.prepare("SELECT term, rows, hex(groups) FROM chunks_fts_impact ORDER BY term");
    EXPECT_TRUE(statement.ok());
    while (*statement->step()) {
      rows.push_back(statement->column_text(0) + " " + statement->column_text(1) + " " +
                     statement->column_text(2));
    }
    return rows;
  };
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  const auto alone = table();
  sql(db, "DELETE FROM meta WHERE key = ?1", kImpactMetaKey);
  ImpactOptions parallel = options;
  parallel.threads = 4;
  auto built = refresh_term_impacts(db, parallel);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_TRUE(built->rebuilt);
  EXPECT_EQ(table(), alone);
  EXPECT_FALSE(alone.empty());
}

// The stored lists are what a current index is ranked by, and only then:
// a list made to name another row first is followed while the stamp
// matches and ignored once the index changed.
TEST_F(TermImpactsTest, StoredListsAreReadOnlyWhileTheirStampMatches) {
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  ASSERT_EQ(bm25("kappa", 1, std::nullopt).size(), 1u);
  auto statement = db.prepare(
      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'kappa' ORDER BY bm25(chunks_fts) DESC "
      "LIMIT 1");
  ASSERT_TRUE(statement.ok() && *statement->step());
  const std::int64_t last = statement->column_int64(0);
  ImpactGroup group;
  group.hits = 50;
  group.complete = true;
  group.tokens = {1};
  group.rowids = {last};
  const std::string blob = encode_impact_groups({group});
  auto update = db.prepare("UPDATE chunks_fts_impact SET groups = ?1 WHERE term = 'kappa'");
  ASSERT_TRUE(update.ok());
  update->bind_blob(1, {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
  ASSERT_TRUE(update->run().ok());
  EXPECT_EQ(*keyword_search(db, "kappa", 1, std::nullopt), Ids{last});

  insert(2000, "unrelated words", std::nullopt);
  EXPECT_EQ(*keyword_search(db, "kappa", 1, std::nullopt), bm25("kappa", 1, std::nullopt));
}

// So are they for queries of several frequent terms whose rows together
// are many: the rows are taken from their lists, not from a walk.
TEST_F(TermImpactsTest, SeveralTermsAreRankedByTheirStoredListsWhileTheirStampMatches) {
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  auto statement = db.prepare(
      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'kappa NOT filler' "
      "ORDER BY bm25(chunks_fts) DESC LIMIT 1");
  ASSERT_TRUE(statement.ok() && *statement->step());
  const std::int64_t last = statement->column_int64(0);
  const char* const queries[] = {"kappa filler", "alfa kappa"};
  for (const char* query : queries) ASSERT_NE(bm25(query, 1, std::nullopt), Ids{last}) << query;
  ImpactGroup group{50, true, {1}, {last}};
  const std::string blob = encode_impact_groups({group});
  auto update = db.prepare("UPDATE chunks_fts_impact SET groups = ?1 WHERE term = 'kappa'");
  ASSERT_TRUE(update.ok());
  update->bind_blob(1, {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
  ASSERT_TRUE(update->run().ok());
  for (const char* query : queries)
    EXPECT_EQ(*keyword_search(db, query, 1, std::nullopt), Ids{last}) << query;

  insert(2000, "unrelated words", std::nullopt);
  for (const char* query : queries)
    EXPECT_EQ(*keyword_search(db, query, 1, std::nullopt), bm25(query, 1, std::nullopt)) << query;
}

// Real prose (a project of bench/make_corpus.py, indexed by a full pass):
// queries of one to four words, common, middling and rare, give SQLite's
// own bm25 order with stored lists deep enough to answer them, with lists
// too shallow (the rows are walked then) and without the lists.
class RealProseRankingTest : public test::TempDirTest {};

TEST_F(RealProseRankingTest, QueriesOfOneToFourWordsGiveSqlitesBm25Order) {
  // The generator and its manual pages come with scripts/install-deps.
  const auto python = find_in_path("python3");
  ASSERT_TRUE(python.has_value()) << "python3 is not on the PATH";
  const std::filesystem::path project = dir() / "project";
  ChildCommand cmd;
  cmd.program = *python;
  cmd.args = {std::string(MVL_SOURCE_DIR) + "/bench/make_corpus.py",
              "--out",
              project.string(),
              "--files",
              "300",
              "--seed",
              "5"};
  cmd.env = current_environment();
  auto made = run_child(cmd);
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made->succeeded()) << made->err;

  auto opened = open_index_db(dir() / "index" / "knowledge.db");
  ASSERT_TRUE(opened.ok()) << opened.error();
  SqliteConnection db = std::move(opened).value();
  ASSERT_TRUE(reindex_project(db, project, extract_document_text, nullptr).ok());
  sql(db, "DELETE FROM meta WHERE key = ?1", kImpactMetaKey);

  // Words of letters by the number of chunks that hold them, most first.
  std::vector<std::string> words;
  sql(db, "CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, chunks_fts, row)");
  auto vocab = db.prepare(
      "SELECT term FROM temp.vocab WHERE length(term) >= 3 AND term NOT GLOB '*[^a-z]*' "
      "ORDER BY doc DESC, term");
  ASSERT_TRUE(vocab.ok());
  while (*vocab->step()) words.push_back(vocab->column_text(0));
  ASSERT_GT(words.size(), 3000u);
  auto at = [&](std::size_t rank) { return words[rank]; };
  const std::size_t rare = words.size() - 40, rarer = words.size() - 400;
  const std::vector<std::string> queries = {at(0),
                                            at(1),
                                            at(60),
                                            at(rare),
                                            at(0) + " " + at(1),
                                            at(1) + " " + at(2),
                                            at(2) + " " + at(30),
                                            at(1) + " " + at(rare),
                                            at(rare) + " " + at(rarer),
                                            at(1) + " " + at(1),
                                            at(0) + " " + at(1) + " " + at(2),
                                            at(1) + " " + at(9) + " " + at(49),
                                            at(3) + " " + at(rare) + " " + at(rarer),
                                            at(0) + " " + at(1) + " " + at(2) + " " + at(3),
                                            at(1) + " " + at(3) + " " + at(19) + " " + at(99),
                                            at(2) + " " + at(40) + " " + at(300) + " " + at(rare)};
  auto expect_bm25_order = [&](const std::string& when) {
    for (const std::string& query : queries) {
      for (std::int64_t k : {1, 8, 10, 50}) {
        auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt);
        ASSERT_TRUE(ids.ok()) << ids.error();
        EXPECT_EQ(*ids, test::sqlite_bm25_order(db, query, k, std::nullopt))
            << when << ": " << query << ", k " << k;
      }
    }
  };
  expect_bm25_order("without impacts");
  for (const ImpactOptions& options : {ImpactOptions{40, 128, 1}, ImpactOptions{40, 50, 1}}) {
    sql(db, "DELETE FROM meta WHERE key = ?1", kImpactMetaKey);
    auto built = refresh_term_impacts(db, options);
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_GT(built->terms, 100u);
    expect_bm25_order("impacts of depth " + std::to_string(options.depth));
  }
}

TEST(ImpactGroupsTest, EncodeDecodeAndDamage) {
  ImpactGroup a{1, false, {3, 3, 9}, {7, 12, 2}};
  ImpactGroup b{4, true, {}, {}};
  auto decoded = decode_impact_groups(encode_impact_groups({a, b}));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].tokens, a.tokens);
  EXPECT_EQ((*decoded)[0].rowids, a.rowids);
  EXPECT_FALSE((*decoded)[0].complete);
  EXPECT_EQ((*decoded)[1].hits, 4u);
  EXPECT_TRUE((*decoded)[1].complete);
  const std::string blob = encode_impact_groups({a});
  EXPECT_FALSE(decode_impact_groups(blob.substr(0, blob.size() - 1)).ok());
  EXPECT_FALSE(decode_impact_groups(blob + "x").ok());
}

}  // namespace
}  // namespace mvl
