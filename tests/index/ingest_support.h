#pragma once
// Helpers of the ingestion, edge and walk tests: a fresh index database and
// small queries over it.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/embedder.h"
#include "index/index_db.h"
#include "sqlite/sqlite.h"

namespace mvl::test {

inline SqliteConnection open_test_db(const std::filesystem::path& path) {
  auto db = open_index_db(path);
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
  return db.ok() ? std::move(db).value() : SqliteConnection{};
}

// Every row of a query as texts joined by "|" (NULL as "<null>"), with
// `arg` bound to ?1 when given.
inline std::vector<std::string> rows_of(SqliteConnection& db, std::string_view sql,
                                        std::optional<std::string_view> arg = std::nullopt) {
  std::vector<std::string> rows;
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.ok()) << (statement.ok() ? "" : statement.error());
  if (!statement.ok()) return rows;
  if (arg) statement->bind(1, *arg);
  const int columns = statement->column_count();
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
    if (!row.ok() || !*row) break;
    std::string line;
    for (int c = 0; c < columns; ++c) {
      if (c > 0) line += '|';
      line += statement->column_is_null(c) ? "<null>" : statement->column_text(c);
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

// The single value of a query ("<none>" without a row).
inline std::string value_of(SqliteConnection& db, std::string_view sql,
                            std::optional<std::string_view> arg = std::nullopt) {
  auto rows = rows_of(db, sql, arg);
  return rows.empty() ? "<none>" : rows.front();
}

// Vectors of four components; records every call, and answers one vector
// short when asked to.
// Safe to call from several threads.
class CountingEmbedder final : public TextEmbedder {
 public:
  mutable std::vector<std::vector<std::string>> calls;
  bool short_answer = false;

  Result<std::vector<Embedding>> embed(const std::vector<std::string>& texts) const override {
    {
      std::lock_guard lock(mutex_);
      calls.push_back(texts);
    }
    std::vector<Embedding> out;
    for (const std::string& text : texts)
      out.push_back({1.0f, static_cast<float>(text.size()), 0.5f, 0.25f});
    if (short_answer && !out.empty()) out.pop_back();
    return out;
  }
  std::uint64_t dim() const override { return 4; }
  std::string model_id() const override { return "counting"; }

 private:
  mutable std::mutex mutex_;
};

inline bool has_table(SqliteConnection& db, std::string_view name) {
  return value_of(db, "SELECT count(*) FROM sqlite_master WHERE name=?1", name) == "1";
}

}  // namespace mvl::test
