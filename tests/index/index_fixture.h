#pragma once
// A fresh index database for tests that fill its tables by hand, and the
// statements they fill it with.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "index/index_db.h"
#include "index/sqlite.h"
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
  sql(db, "INSERT INTO files(rel_path, content_hash, type, state, resource) VALUES(?1,'h',?2,?3,?4)",
      rel_path, type, state, resource);
}

// An `edges` row; `dst` is empty for a link that resolved to no file.
inline void add_edge(SqliteConnection& db, const char* src, const char* kind,
                     const std::optional<std::string>& dst, const char* raw_target,
                     const char* strength = "strong") {
  sql(db, "INSERT INTO edges(src_rel_path,kind,dst_rel_path,raw_target,strength) VALUES(?1,?2,?3,?4,?5)",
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

}  // namespace mvl::test
