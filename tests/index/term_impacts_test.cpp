// The stored impacts of frequent terms: the keyword search they serve must
// give SQLite's own bm25 order, they must never be used once the index has
// changed, and an index without them still searches.
#include "index/rank/term_impacts.h"

#include "index/extract.h"
#include "index/index_fixture.h"
#include "index/project_walk.h"
#include "index/search.h"
#include "os/child.h"
#include "os/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mvl {
namespace {

using Opt = std::optional<std::string>;
using Ids = std::vector<std::int64_t>;
using test::add_file;
using test::sql;

// The same pseudo-random numbers on every run, from a seed.
struct Lcg {
  std::uint64_t seed;
  std::uint64_t operator()() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  }
};

// The rows of each query of three columns, a line each, in order.
std::vector<std::string> stored_rows(SqliteConnection& db,
                                     std::initializer_list<const char*> queries) {
  std::vector<std::string> rows;
  for (const char* query : queries) {
    auto statement = db.prepare(query);
    EXPECT_TRUE(statement.ok());
    if (!statement.ok()) return rows;
    while (*statement->step()) {
      rows.push_back(statement->column_text(0) + " " + statement->column_text(1) + " " +
                     statement->column_text(2));
    }
  }
  return rows;
}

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
    Lcg next{11};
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
          "Typ TYP", "filler fíller alfa", "typ Typ alfa beta"}) {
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

// A build by several reader connections (their terms written range by
// range as they are read) equals a build on one: the lists, the postings
// and the lengths.
TEST_F(TermImpactsTest, ReadersInParallelBuildTheSameTable) {
  auto table = [&] {
    return stored_rows(db,
                       {"SELECT term, rows, hex(groups) FROM chunks_fts_impact ORDER BY term",
                        "SELECT term, part, hex(rows) FROM chunks_fts_postings ORDER BY term, part",
                        "SELECT 'length', part, hex(sizes) FROM chunks_fts_lengths ORDER BY part"});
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

// The table as stored, a line per term.
std::vector<std::string> impact_table(SqliteConnection& db) {
  return stored_rows(db, {"SELECT term, rows, hex(groups) FROM chunks_fts_impact ORDER BY term"});
}

// The postings and row lengths as stored, a line per part.
std::vector<std::string> postings_tables(SqliteConnection& db) {
  return stored_rows(db,
                     {"SELECT term, part, hex(rows) FROM chunks_fts_postings ORDER BY term, part",
                      "SELECT 'lengths', part, hex(sizes) FROM chunks_fts_lengths ORDER BY part"});
}

// The table decoded, by term.
std::map<std::string, TermImpacts> decoded_table(SqliteConnection& db) {
  std::map<std::string, TermImpacts> out;
  auto statement = db.prepare("SELECT term, rows, groups FROM chunks_fts_impact");
  EXPECT_TRUE(statement.ok());
  if (!statement.ok()) return out;
  while (*statement->step()) {
    auto groups = decode_impact_groups(statement->column_blob(2));
    EXPECT_TRUE(groups.ok());
    out[statement->column_text(0)] = {statement->column_int64(1), groups.value_or({})};
  }
  return out;
}

// Lists of an update against those of a build from nothing: the same
// terms, counts and groups, and in each group the build's first rows, as
// many as it serves at least (an update keeps what is left of a build's
// spare rows, and walks a term anew only when a group falls short).
void expect_same_lists(const std::map<std::string, TermImpacts>& updated,
                       const std::map<std::string, TermImpacts>& built, std::size_t depth,
                       const std::string& when) {
  ASSERT_EQ(updated.size(), built.size()) << when;
  for (const auto& [term, mine] : updated) {
    const auto found = built.find(term);
    ASSERT_NE(found, built.end()) << when << ": " << term;
    const TermImpacts& theirs = found->second;
    EXPECT_EQ(mine.rows, theirs.rows) << when << ": " << term;
    ASSERT_EQ(mine.groups.size(), theirs.groups.size()) << when << ": " << term;
    for (std::size_t g = 0; g < mine.groups.size(); ++g) {
      const ImpactGroup& a = mine.groups[g];
      const ImpactGroup& b = theirs.groups[g];
      const std::string where = when + ": " + term + " hits " + std::to_string(b.hits);
      EXPECT_EQ(a.hits, b.hits) << where;
      EXPECT_EQ(a.rows, b.rows) << where;
      EXPECT_GE(a.rowids.size(), std::min<std::uint64_t>(depth, b.rows)) << where;
      ASSERT_LE(a.rowids.size(), b.rowids.size()) << where;
      EXPECT_EQ(a.rowids, Ids(b.rowids.begin(),
                              b.rowids.begin() + static_cast<std::ptrdiff_t>(a.rowids.size())))
          << where;
      EXPECT_EQ(a.tokens, std::vector<std::uint32_t>(
                              b.tokens.begin(),
                              b.tokens.begin() + static_cast<std::ptrdiff_t>(a.tokens.size())))
          << where;
    }
  }
}

// After each pass of adds, changes and removals the journal's update leaves
// every term's lists and counts as a build from nothing would, and
// searches keep SQLite's order.
TEST_F(TermImpactsTest, UpdatesByTheJournalEqualARebuild) {
  ASSERT_TRUE(track_impact_changes(db).ok());
  auto first = refresh_term_impacts(db, options);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->rebuilt);

  const struct {
    const char* what;
    std::function<void()> change;
  } passes[] = {
      {"short new rows that enter the lists",
       [&] {
         for (int i = 0; i < 30; ++i)
           insert(3000 + i, i % 2 ? "filler alfa" : "alfa", Opt("kappa"));
       }},
      {"changed texts",
       [&] { sql(db, "UPDATE chunks SET text = text || ' kappa filler' WHERE id % 11 = 0"); }},
      {"removed rows, the lists' shortest among them",
       [&] { sql(db, "DELETE FROM chunks WHERE id % 7 = 3 OR length(text) < 12"); }},
      {"texts rewritten as they were", [&] { sql(db, "UPDATE chunks SET text = text"); }},
      {"a term falling below the floor",
       [&] { sql(db, "DELETE FROM chunks WHERE text LIKE '%kappa%' AND id % 4 <> 0"); }},
      {"a term reaching it, in headings",
       [&] { sql(db, "UPDATE chunks SET heading = 'nowy' WHERE id % 5 = 1"); }},
      {"one file's chunks replaced in one transaction",
       [&] {
         sql(db, "BEGIN");
         sql(db, "DELETE FROM chunks WHERE id % 10 = 2");
         for (int i = 0; i < 12; ++i) insert(4000 + i, "nowy typ filler beta beta", std::nullopt);
         sql(db, "COMMIT");
       }},
  };
  for (const auto& pass : passes) {
    pass.change();
    auto updated = refresh_term_impacts(db, options);
    ASSERT_TRUE(updated.ok()) << pass.what << ": " << updated.error();
    EXPECT_TRUE(updated->updated && !updated->rebuilt) << pass.what;
    EXPECT_TRUE(impacts_current()) << pass.what;
    const auto incremental = decoded_table(db);
    const auto postings = postings_tables(db);
    expect_bm25_order(pass.what);

    sql(db, "DELETE FROM meta WHERE key = ?1", kImpactMetaKey);
    auto rebuilt = refresh_term_impacts(db, options);
    ASSERT_TRUE(rebuilt.ok() && rebuilt->rebuilt) << pass.what;
    expect_same_lists(incremental, decoded_table(db), options.depth, pass.what);
    EXPECT_EQ(postings, postings_tables(db)) << pass.what;
  }
  EXPECT_NE(impact_table(db).size(), 0u);
}

// Lists only a little deeper than the k served: queries of several words
// run past their stored rows, and the rows after them are walked.
TEST_F(TermImpactsTest, ShallowListsGiveSqlitesOrderForSeveralWords) {
  ASSERT_TRUE(refresh_term_impacts(db, ImpactOptions{20, 4, 1}).ok());
  for (const char* query : {"filler alfa beta", "filler alfa kappa", "alfa beta gamma delta",
                            "typ filler alfa", "filler kappa rzadki", "filler filler alfa",
                            "theta filler epsilon zeta", "typ stan alfa"}) {
    for (std::int64_t k : {1, 2, 4}) {
      auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt);
      ASSERT_TRUE(ids.ok()) << ids.error();
      EXPECT_EQ(*ids, bm25(query, k, std::nullopt)) << query << ", k " << k;
    }
  }
}

// Deep lists: the best rows of three or four words include more rows of
// one word alone from one group (the 86 short chunks that hold "typ" once)
// than the heads of the lists that the postings' way reads first.
TEST_F(TermImpactsTest, DeepListsGiveSqlitesOrderForThreeAndFourWords) {
  ASSERT_TRUE(refresh_term_impacts(db, ImpactOptions{20, 200, 1}).ok());
  for (const char* query : {"typ alfa beta", "typ filler alfa beta", "stan typ kappa",
                            "typ typ alfa", "filler alfa beta"}) {
    for (std::int64_t k : {8, 70, 100, 200}) {
      auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt);
      ASSERT_TRUE(ids.ok()) << ids.error();
      EXPECT_EQ(*ids, bm25(query, k, std::nullopt)) << query << ", k " << k;
    }
  }
}

// Two words found together in thousands of rows, with lists too shallow
// to tell the other word's hits in most of them: the pairs' intersection
// and the threshold walk give up, and the stored postings answer.
TEST_F(TermImpactsTest, TwoWordsOfManySharedRowsGiveSqlitesOrder) {
  Lcg next{7};
  for (int i = 0; i < 2500; ++i) {
    std::string text;
    const int length = 2 + static_cast<int>(next() % 30);
    for (int w = 0; w < length; ++w) {
      const auto r = next() % 10;
      text += (text.empty() ? "" : " ") + std::string(r < 3 ? "omega" : r < 5 ? "psi" : "filler");
    }
    insert(1000 + i, text + " omega psi", std::nullopt);
  }
  ASSERT_TRUE(refresh_term_impacts(db, ImpactOptions{20, 4, 1}).ok());
  for (const char* query : {"omega psi", "psi filler", "omega alfa"}) {
    for (std::int64_t k : {1, 4}) {
      auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt);
      ASSERT_TRUE(ids.ok()) << ids.error();
      EXPECT_EQ(*ids, bm25(query, k, std::nullopt)) << query << ", k " << k;
    }
  }
}

// Two frequent words whose lists are too shallow to tell one word's hits
// in most rows of the other: the threshold walk reads those hits from the
// stored postings, or counts them in the row's text when a term's part is
// missing or does not decode; the answer is SQLite's either way.
TEST_F(TermImpactsTest, TwoWordsTellHitsByStoredPostingsOrTheRowsText) {
  const struct {
    const char* what;
    const char* change;
  } states[] = {
      {"postings current", nullptr},
      {"a term's postings missing", "DELETE FROM chunks_fts_postings WHERE term = 'filler'"},
      {"a part that does not decode",
       "UPDATE chunks_fts_postings SET rows = x'ff' WHERE term = 'alfa'"},
      {"every part missing", "DELETE FROM chunks_fts_postings"},
  };
  for (const std::size_t depth : {4u, 8u, 40u}) {
    ASSERT_TRUE(refresh_term_impacts(db, ImpactOptions{20, depth, 1}).ok());
    for (const auto& state : states) {
      sql(db, "SAVEPOINT state");
      if (state.change != nullptr) sql(db, state.change);
      for (const char* query :
           {"alfa beta", "filler alfa", "beta filler", "typ filler", "gamma delta", "alfa typ"}) {
        for (std::int64_t k : {1, 3, 8}) {
          auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt);
          ASSERT_TRUE(ids.ok()) << ids.error();
          EXPECT_EQ(*ids, bm25(query, k, std::nullopt))
              << state.what << ", depth " << depth << ": " << query << ", k " << k;
        }
      }
      sql(db, "ROLLBACK TO state");
      sql(db, "RELEASE state");
    }
  }
}

// Rows whose word stands in their heading alone: with the stored postings
// removed, the hits the threshold walk counts in a row are those of its
// heading and its text both, as SQLite's bm25 counts them.
TEST_F(TermImpactsTest, HitsCountedInARowIncludeItsHeading) {
  Lcg next{5};
  for (int i = 0; i < 400; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(next() % 12);
    for (int w = 0; w < length; ++w)
      text += (w > 0 ? " " : "") + std::string(w % 3 ? "filler" : "alfa");
    insert(1000 + i, text,
           i % 2 == 0 ? Opt("beta") : Opt("Beta " + std::string(i % 3 ? "gamma" : "alfa")));
  }
  for (const std::size_t depth : {4u, 8u, 40u}) {
    ASSERT_TRUE(refresh_term_impacts(db, ImpactOptions{20, depth, 1}).ok());
    sql(db, "SAVEPOINT state");
    sql(db, "DELETE FROM chunks_fts_postings");
    for (const char* query :
         {"alfa beta", "beta filler", "gamma alfa", "beta gamma", "alfa filler"}) {
      for (std::int64_t k : {1, 3, 8, 40}) {
        auto ids = keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt);
        ASSERT_TRUE(ids.ok()) << ids.error();
        EXPECT_EQ(*ids, bm25(query, k, std::nullopt))
            << "depth " << depth << ": " << query << ", k " << k;
      }
    }
    sql(db, "ROLLBACK TO state");
    sql(db, "RELEASE state");
  }
}

// What the journal cannot vouch for is rebuilt: a write by another
// connection, and a stored table of an older format.
TEST_F(TermImpactsTest, WritesTheJournalDidNotSeeAreRebuilt) {
  ASSERT_TRUE(track_impact_changes(db).ok());
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  {
    auto other = open_index_db(db_path());
    ASSERT_TRUE(other.ok()) << other.error();
    sql(*other, "DELETE FROM chunks WHERE id % 3 = 0");
  }
  insert(5000, "alfa", std::nullopt);
  auto after_other = refresh_term_impacts(db, options);
  ASSERT_TRUE(after_other.ok()) << after_other.error();
  EXPECT_TRUE(after_other->rebuilt);
  expect_bm25_order("after another connection's write");

  // An index whose table an older build wrote: read by nobody, rebuilt once.
  const std::string stamp = *fts_state_stamp(db.handle());
  sql(db, "UPDATE meta SET value = ?2 WHERE key = ?1", kImpactMetaKey,
      "1 " + std::to_string(options.depth) + " " + stamp);
  expect_bm25_order("an older format");
  insert(5001, "beta", std::nullopt);
  auto after_old = refresh_term_impacts(db, options);
  ASSERT_TRUE(after_old.ok());
  EXPECT_TRUE(after_old->rebuilt);
  insert(5002, "gamma", std::nullopt);
  ImpactOptions later = options;
  later.rebuild = false;
  auto next = refresh_term_impacts(db, later);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->updated);
  EXPECT_TRUE(impacts_current());

  // A table gone under its meta key: the update fails, the rebuild makes it.
  sql(db, "DROP TABLE chunks_fts_impact");
  insert(5004, "beta beta", std::nullopt);
  auto remade = refresh_term_impacts(db, options);
  ASSERT_TRUE(remade.ok()) << remade.error();
  EXPECT_TRUE(remade->rebuilt);
  expect_bm25_order("a table made again");

  // A journal that lost a trigger cannot vouch for what it did not see.
  sql(db, "DROP TRIGGER temp.mvl_impact_ai");
  insert(5003, "alfa alfa", std::nullopt);
  auto no_update = refresh_term_impacts(db, later);
  ASSERT_TRUE(no_update.ok());
  EXPECT_FALSE(no_update->updated || no_update->rebuilt);
  EXPECT_FALSE(impacts_current());
  expect_bm25_order("a journal without its insert trigger");
}

// Rows of equal score come in rowid order, also when they lie in different
// term-frequency groups: a row with the term once in 2 tokens scores as one
// with it twice in 8 when rows average 12 tokens (bm25's b = 0.75). A run
// of equal rows longer than the lists' depth cuts through the ties too.
using TermImpactsTiesTest = test::IndexDbFixture;

TEST_F(TermImpactsTiesTest, EqualScoresOfDifferentGroupsComeInRowidOrder) {
  add_file(db, "a.md");
  const std::string once = "x a", twice = "x x b c d e f g";
  const std::vector<std::string> texts = {once, twice, once, once, twice,
                                          once, once,  once, once, once};
  int ord = 0;
  for (const std::string& text : texts) test::add_ordered_chunk(db, ord++, text, std::nullopt);
  const std::string filler("l m n o p q r s t u v w y z aa bb cc dd ee ff");  // 20 tokens
  for (int i = 0; i < 11; ++i) test::add_ordered_chunk(db, ord++, filler, std::nullopt);
  ImpactOptions options{4, 3, 1};
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  ASSERT_NE(impact_table(db).size(), 0u);

  auto scores = db.prepare(
      "SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH 'x' ORDER BY "
      "bm25(chunks_fts), rowid");
  ASSERT_TRUE(scores.ok());
  Ids reference;
  std::vector<double> values;
  while (*scores->step()) {
    reference.push_back(scores->column_int64(0));
    values.push_back(scores->column_double(1));
  }
  ASSERT_EQ(reference.size(), texts.size());
  ASSERT_EQ(values.front(), values.back()) << "the fixture must tie every row of x";
  for (std::size_t k = 1; k <= texts.size(); ++k) {
    auto ids = keyword_search(db, "x", k, std::nullopt);
    ASSERT_TRUE(ids.ok()) << ids.error();
    EXPECT_EQ(*ids, Ids(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(k)))
        << "k " << k;
  }
}

// The update of one term's lists, group by group.
TEST(ImpactChangesTest, GroupsGainAndLoseRows) {
  auto group = [](std::uint32_t hits, std::vector<std::uint32_t> tokens,
                  std::vector<std::int64_t> rowids, std::uint64_t rows) {
    ImpactGroup g;
    g.hits = hits;
    g.tokens = std::move(tokens);
    g.rowids = std::move(rowids);
    g.rows = rows;
    g.complete = rows <= g.rowids.size();
    return g;
  };
  const struct {
    const char* what;
    std::vector<ImpactRowChange> gone, added;
    std::vector<std::int64_t> rowids_of_1, rowids_of_2;  // after
    bool fits, short_group;
  } cases[] = {
      {"a short row enters and pushes the last out",
       {},
       {{50, 1, 2}},
       {7, 50, 8},
       {3},
       true,
       false},
      {"a long row of a group not complete stays out",
       {},
       {{51, 1, 99}},
       {7, 8, 9},
       {3},
       true,
       false},
      {"a long row of a complete group is kept",
       {},
       {{52, 2, 99}},
       {7, 8, 9},
       {3, 52},
       true,
       false},
      {"a stored row lost leaves the group short", {{8, 1, 0}}, {}, {7, 9}, {3}, true, true},
      {"a row not stored lost shortens only the count",
       {{60, 1, 0}},
       {},
       {7, 8, 9},
       {3},
       true,
       false},
      {"a changed row goes back in its place",
       {{8, 1, 0}},
       {{8, 1, 4}},
       {7, 8, 9},
       {3},
       true,
       false},
      {"the last row of a group takes the group", {{3, 2, 0}}, {}, {7, 8, 9}, {}, true, false},
      {"a row of a group that is not there", {{70, 5, 0}}, {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    TermImpacts term;
    term.rows = 6;
    term.groups = {group(1, {1, 4, 4}, {7, 8, 9}, 5), group(2, {6}, {3}, 1)};
    bool short_group = false;
    const bool fits = apply_impact_changes(term, c.gone, c.added, 3, 3, short_group);
    EXPECT_EQ(fits, c.fits) << c.what;
    if (!fits) continue;
    EXPECT_EQ(short_group, c.short_group) << c.what;
    EXPECT_EQ(term.rows, 6 - static_cast<std::int64_t>(c.gone.size()) +
                             static_cast<std::int64_t>(c.added.size()))
        << c.what;
    EXPECT_EQ(term.groups[0].rowids, c.rowids_of_1) << c.what;
    if (c.rowids_of_2.empty()) {
      EXPECT_EQ(term.groups.size(), 1u) << c.what;
    } else {
      ASSERT_EQ(term.groups.size(), 2u) << c.what;
      EXPECT_EQ(term.groups[1].rowids, c.rowids_of_2) << c.what;
    }
  }
  // Rows kept beyond those served are spare: losing one is no shortage.
  TermImpacts term;
  term.rows = 6;
  term.groups = {group(1, {1, 4, 4}, {7, 8, 9}, 5), group(2, {6}, {3}, 1)};
  bool short_group = true;
  ASSERT_TRUE(apply_impact_changes(term, {{8, 1, 0}}, {}, 3, 2, short_group));
  EXPECT_FALSE(short_group);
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

// Queries of three words or more are ranked by the stored postings and
// row lengths while their stamp matches, and only then: a row whose stored
// length is made 1 comes first while they are current; once the index
// changed, or with postings that are missing, damaged or short of a term's
// rows, the answer is SQLite's.
TEST_F(TermImpactsTest, ThreeWordsAreRankedByStoredPostingsWhileTheirStampMatches) {
  ASSERT_TRUE(refresh_term_impacts(db, options).ok());
  const std::string query = "filler alfa beta";
  const Ids right = bm25(query, 1, std::nullopt);
  auto statement = db.prepare(
      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'filler AND alfa AND beta' "
      "ORDER BY bm25(chunks_fts) DESC LIMIT 1");
  ASSERT_TRUE(statement.ok() && *statement->step());
  const std::int64_t last = statement->column_int64(0);
  ASSERT_NE(right, Ids{last});

  auto read_blob = [&](const std::string& select, const std::string& term, std::int64_t key) {
    auto read = db.prepare(select);
    EXPECT_TRUE(read.ok());
    if (!term.empty()) read->bind(2, term);
    read->bind(1, key);
    EXPECT_TRUE(*read->step());
    return read->column_blob(0);
  };
  auto write_blob = [&](const std::string& update, const std::string& term, std::int64_t key,
                        const std::string& blob) {
    auto change = db.prepare(update);
    ASSERT_TRUE(change.ok());
    change->bind(1, key);
    if (!term.empty()) change->bind(2, term);
    change->bind_blob(3, {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
    ASSERT_TRUE(change->run().ok());
  };
  // The row made one token long with the three words many times over: it
  // scores above every real row.
  const std::int64_t length_part = last >> kLengthPartBits;
  const std::string kept_lengths =
      read_blob("SELECT sizes FROM chunks_fts_lengths WHERE part = ?1", "", length_part);
  std::vector<std::uint32_t> slots;
  ASSERT_TRUE(decode_length_part(kept_lengths, slots));
  slots[static_cast<std::size_t>(last - (length_part << kLengthPartBits))] = 1;
  write_blob("UPDATE chunks_fts_lengths SET sizes = ?3 WHERE part = ?1 AND ?2 IS NULL", "",
             length_part, encode_length_part(slots));
  const std::int64_t part = last >> kPostingPartBits;
  std::map<std::string, std::string> kept_postings;
  for (const std::string term : {"filler", "alfa", "beta"}) {
    kept_postings[term] =
        read_blob("SELECT rows FROM chunks_fts_postings WHERE part = ?1 AND term = ?2", term, part);
    std::vector<PostingRow> rows;
    ASSERT_TRUE(decode_posting_part(kept_postings[term], part, rows));
    for (PostingRow& row : rows)
      if (row.rowid == last) row.hits = 1000;
    write_blob("UPDATE chunks_fts_postings SET rows = ?3 WHERE part = ?1 AND term = ?2", term, part,
               encode_posting_part(rows, part));
  }
  EXPECT_EQ(*keyword_search(db, query, 1, std::nullopt), Ids{last});

  // Put back as they were: SQLite's order again.
  write_blob("UPDATE chunks_fts_lengths SET sizes = ?3 WHERE part = ?1 AND ?2 IS NULL", "",
             length_part, kept_lengths);
  for (const auto& [term, blob] : kept_postings)
    write_blob("UPDATE chunks_fts_postings SET rows = ?3 WHERE part = ?1 AND term = ?2", term, part,
               blob);
  EXPECT_EQ(*keyword_search(db, query, 1, std::nullopt), right);

  const struct {
    const char* what;
    const char* change;
  } damages[] = {
      {"a term's postings missing", "DELETE FROM chunks_fts_postings WHERE term = 'alfa'"},
      {"a part short of rows",
       "UPDATE chunks_fts_postings SET rows = substr(rows, 1, length(rows) - 2) WHERE term = "
       "'beta'"},
      {"a part that does not decode",
       "UPDATE chunks_fts_postings SET rows = x'ff' WHERE term = 'filler'"},
      {"row lengths missing", "DELETE FROM chunks_fts_lengths"},
  };
  for (const auto& damage : damages) {
    sql(db, "SAVEPOINT damage");
    sql(db, damage.change);
    for (std::int64_t k : {1, 8, 40})
      EXPECT_EQ(*keyword_search(db, query, static_cast<std::uint64_t>(k), std::nullopt),
                bm25(query, k, std::nullopt))
          << damage.what << ", k " << k;
    sql(db, "ROLLBACK TO damage");
    sql(db, "RELEASE damage");
  }

  write_blob("UPDATE chunks_fts_lengths SET sizes = ?3 WHERE part = ?1 AND ?2 IS NULL", "",
             length_part, encode_length_part(slots));
  insert(2000, "unrelated words", std::nullopt);
  EXPECT_EQ(*keyword_search(db, query, 1, std::nullopt), bm25(query, 1, std::nullopt));
}

// Real prose (a project of bench/make_corpus.py, indexed by a full pass):
// queries of one to four words, common, middling and rare, give SQLite's
// own bm25 order with stored lists deep enough to answer them, with lists
// too shallow (the rows are walked then) and without the lists; and after
// a chunk changed to hold several common words in few tokens, both before
// the lists are brought up to date (the rows are walked) and after.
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
                                            at(2) + " " + at(5) + " " + at(12),
                                            at(3) + " " + at(rare) + " " + at(rarer),
                                            at(0) + " " + at(1) + " " + at(2) + " " + at(3),
                                            at(1) + " " + at(3) + " " + at(19) + " " + at(99),
                                            at(0) + " " + at(4) + " " + at(8) + " " + at(30),
                                            at(2) + " " + at(40) + " " + at(300) + " " + at(rare),
                                            at(0) + " " + at(0) + " " + at(5),
                                            at(4) + " " + at(7) + " " + at(11) + " " + at(15),
                                            at(1) + " " + at(2) + " " + at(rare)};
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
    EXPECT_EQ(meta_get(db, kPostingsMetaKey), postings_meta_value(*fts_state_stamp(db.handle())));
    expect_bm25_order("impacts of depth " + std::to_string(options.depth));
  }

  ASSERT_TRUE(track_impact_changes(db).ok());
  std::int64_t changed = 0;
  {
    auto middle = db.prepare(
        "SELECT id FROM chunks ORDER BY id LIMIT 1 OFFSET (SELECT count(*) / 2 FROM chunks)");
    ASSERT_TRUE(middle.ok() && *middle->step());
    changed = middle->column_int64(0);
  }
  const std::string common = at(1) + " " + at(3) + " " + at(19);
  sql(db, "UPDATE chunks SET text = ?2 WHERE id = ?1", changed, common + " " + common);
  expect_bm25_order("a chunk changed after the lists were written");
  auto updated = refresh_term_impacts(db, ImpactOptions{40, 50, 1});
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_TRUE(updated->updated);
  expect_bm25_order("lists updated for the changed chunk");
  auto first = keyword_search(db, common, 1, std::nullopt);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, Ids{changed});

  // A file changed after the postings were written: its chunks replaced by
  // new ones, which hold the common words in few tokens.
  sql(db, "BEGIN");
  auto file = db.prepare("SELECT rel_path FROM chunks WHERE id = ?1");
  ASSERT_TRUE(file.ok());
  file->bind(1, changed);
  ASSERT_TRUE(*file->step());
  const std::string rel_path = file->column_text(0);
  file->reset();
  sql(db,
      "INSERT INTO chunks(rel_path, ord, heading, text) SELECT rel_path, ord + 1000, heading, ?2 "
      "FROM chunks WHERE rel_path = ?1",
      rel_path, at(0) + " " + at(4) + " " + at(7));
  sql(db, "DELETE FROM chunks WHERE rel_path = ?1 AND ord < 1000", rel_path);
  sql(db, "COMMIT");
  expect_bm25_order("a file changed after the postings were written");
  updated = refresh_term_impacts(db, ImpactOptions{40, 50, 1});
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_TRUE(updated->updated);
  expect_bm25_order("postings updated for the changed file");
}

TEST(ImpactGroupsTest, PostingsAndLengthsEncodeDecodeAndDamage) {
  const std::int64_t part = 3;
  const std::int64_t base = part << kPostingPartBits;
  const std::vector<PostingRow> rows = {{base, 1}, {base + 1, 300}, {base + 9000, 2}};
  const std::string blob = encode_posting_part(rows, part);
  std::vector<PostingRow> decoded;
  ASSERT_TRUE(decode_posting_part(blob, part, decoded));
  ASSERT_EQ(decoded.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(decoded[i].rowid, rows[i].rowid);
    EXPECT_EQ(decoded[i].hits, rows[i].hits);
  }
  // Into slots: the same rows, and the same blobs found bad.
  std::vector<unsigned char> held(std::size_t{1} << kPostingPartBits, 0);
  std::vector<std::uint32_t> hits(held.size(), 0);
  held[1] = 1;
  EXPECT_EQ(read_posting_slots(blob, 2, held.data(), hits.data()), 3);
  EXPECT_EQ(held[0], 2);
  EXPECT_EQ(held[1], 3);
  EXPECT_EQ(held[9000], 2);
  EXPECT_EQ(held[2], 0);
  EXPECT_EQ(hits[1], 300u);
  EXPECT_EQ(hits[9000], 2u);
  EXPECT_EQ(read_posting_slots("", 1, held.data(), hits.data()), 0);
  for (const std::string& bad : {blob.substr(0, blob.size() - 1), blob + "\x01",
                                 encode_posting_part({{base + 5, 1}, {base + 5, 1}}, part),
                                 encode_posting_part({{base + 5, 0}}, part),
                                 encode_posting_part({{base + (1 << kPostingPartBits), 1}}, part),
                                 std::string("\x01\xff\xff\xff\xff\x01")}) {
    decoded.clear();
    EXPECT_FALSE(decode_posting_part(bad, part, decoded)) << bad.size();
    EXPECT_EQ(read_posting_slots(bad, 1, held.data(), hits.data()), -1) << bad.size();
  }

  std::vector<std::uint32_t> slots(std::size_t{1} << kLengthPartBits, 0);
  slots[0] = 7;
  slots[10] = 70000;  // stored as the mark of a length read elsewhere
  const std::string sizes = encode_length_part(slots);
  EXPECT_EQ(sizes.size(), 22u);
  std::vector<std::uint32_t> back;
  ASSERT_TRUE(decode_length_part(sizes, back));
  EXPECT_EQ(back[0], 7u);
  EXPECT_EQ(back[10], kLengthTooLong);
  EXPECT_EQ(back[11], 0u);
  EXPECT_FALSE(decode_length_part(sizes + "x", back));
  EXPECT_FALSE(decode_length_part(std::string((slots.size() + 1) * 2, 'x'), back));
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

  // The heads alone: the rows past them are skipped, and a group cut so is
  // not complete; damage past the heads still shows.
  ImpactGroup c{2, true, {1, 5}, {40, 30}};
  auto heads = decode_impact_groups(encode_impact_groups({a, c, b}), 1);
  ASSERT_TRUE(heads.ok()) << heads.error();
  ASSERT_EQ(heads->size(), 3u);
  EXPECT_EQ((*heads)[0].rowids, std::vector<std::int64_t>{7});
  EXPECT_EQ((*heads)[1].tokens, std::vector<std::uint32_t>{1});
  EXPECT_EQ((*heads)[1].rows, 2u);
  EXPECT_FALSE((*heads)[1].complete);
  EXPECT_EQ((*heads)[2].hits, 4u);
  EXPECT_TRUE((*heads)[2].complete);
  EXPECT_FALSE(decode_impact_groups(blob.substr(0, blob.size() - 1), 1).ok());
  EXPECT_FALSE(decode_impact_groups(blob + "x", 1).ok());
}

}  // namespace
}  // namespace mvl
