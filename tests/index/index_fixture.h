#pragma once
// A fresh index database for tests that fill its tables by hand, and the
// statements they fill it with.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_db.h"
#include "index/search.h"
#include "sqlite/sqlite.h"
#include "support/temp_env.h"

namespace mvl::test {

// Runs one statement with `args` bound to ?1, ?2, ...; fails the test when
// it cannot be prepared or run.
template <typename... Args>
void sql(SqliteConnection& db, std::string_view text, const Args&... args) {
  auto statement = db.prepare(text);
  ASSERT_TRUE(statement.ok()) << statement.error();
  statement->bind_all(args...);
  auto done = statement->run();
  ASSERT_TRUE(done.ok()) << done.error();
}

// A `files` row with the content hash "h".
inline void add_file(SqliteConnection& db, const char* rel_path,
                     const std::optional<std::string>& type = std::nullopt,
                     const std::optional<std::string>& state = std::nullopt,
                     const std::optional<std::string>& resource = std::nullopt) {
  sql(db,
      "INSERT INTO files(rel_path, content_hash, type, state, resource) VALUES(?1,'h',?2,?3,?4)",
      rel_path, type, state, resource);
}

// An `edges` row; `dst` is empty for a link that resolved to no file.
inline void add_edge(SqliteConnection& db, const char* src, const char* kind,
                     const std::optional<std::string>& dst, const char* raw_target,
                     const char* strength = "strong") {
  sql(db,
      "INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) "
      "VALUES(?1,?2,?3,?4,?5)",
      src, kind, dst, raw_target, strength);
}

// Opens a new index database at db_path() before each test.
class IndexDbFixture : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto opened = open_index_db(db_path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = std::move(opened).value();
  }

  std::filesystem::path db_path() { return dir() / "index" / "knowledge.db"; }

  SqliteConnection db;
};

// A chunk of 'a.md' at `ord` (its uuid "u<ord>") with its heading, in the
// section "even" or "odd" by `ord`.
inline void add_ordered_chunk(SqliteConnection& db, std::int64_t ord, const std::string& text,
                              const std::optional<std::string>& heading) {
  sql(db,
      "INSERT INTO chunks(rel_path, heading, ord, char_start, char_end, text, source_uuid, "
      "section) "
      "VALUES('a.md', ?1, ?2, 0, 1, ?3, 'u' || ?2, ?4)",
      heading, ord, text, std::optional<std::string>(ord % 2 == 0 ? "even" : "odd"));
}

// The first `k` chunk ids of `query` in SQLite's own `ORDER BY bm25` order,
// only of the `scope` section when given: the reference the keyword
// ranking is compared with.
inline std::vector<std::int64_t> sqlite_bm25_order(SqliteConnection& db, const std::string& query,
                                                   std::int64_t k,
                                                   const std::optional<std::string>& scope) {
  std::vector<std::int64_t> ids;
  auto statement = db.prepare(
      scope ? "SELECT chunks_fts.rowid FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid "
              "WHERE chunks_fts MATCH ?1 AND c.section = ?3 ORDER BY bm25(chunks_fts) LIMIT ?2"
            : "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY bm25(chunks_fts) "
              "LIMIT ?2");
  EXPECT_TRUE(statement.ok());
  if (!statement.ok()) return ids;
  statement->bind(1, fts_match_query(query)).bind(2, k);
  if (scope) statement->bind(3, *scope);
  while (*statement->step()) ids.push_back(statement->column_int64(0));
  return ids;
}

}  // namespace mvl::test
