#pragma once
// Owners of SQLite connections and statements.
//
// `SqliteConnection` owns one `sqlite3*` and its prepared-statement cache;
// `SqliteStatement` owns one prepared statement. SQL text handed to this
// module is always program text; every value that comes from outside (paths,
// document text, queries, settings) travels as a bound parameter, never as
// part of the SQL.
//
// A connection is used by one thread at a time and is never shared. A
// statement must not outlive the connection that prepared it in any way
// other than being destroyed (that stays safe: the connection closes with
// sqlite3_close_v2, which waits for its last statement).
//
// Failures come back as the display text of the database error
// (`sql_error_to_string`), for example "database is locked", with the kind
// of its result code: database_busy (busy, locked), database_damaged
// (corrupt, not a database), other for the rest.

#include "core/result.h"

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mvl {

// The display text of a database error: the connection's own message when
// it describes `code`, else SQLite's text for the code.
std::string sql_error_to_string(sqlite3* db, int code);
// The kind of a result code (extended codes by their primary code).
ErrorCode sql_error_code(int code);
// `text` as an error of that kind; without `text`, sql_error_to_string's.
Error sql_error(sqlite3* db, int code);
Error sql_error(std::string text, int code);

struct SqliteStatementCache;

class SqliteStatement {
 public:
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Binds a value to the parameter ?index (1-based). A failed bind is kept
  // and reported by the next `step` or `run`.
  SqliteStatement& bind(int index, std::int64_t value);
  template <std::integral T>
  SqliteStatement& bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqliteStatement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  SqliteStatement& bind(int index, std::nullptr_t);
  SqliteStatement& bind(int index, const std::optional<std::string>& text);
  SqliteStatement& bind_blob(int index, std::span<const unsigned char> bytes);
  // The bytes of a string (an encoded record) as a blob.
  SqliteStatement& bind_blob(int index, std::string_view bytes) {
    return bind_blob(index, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <typename... Args>
  SqliteStatement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances the statement: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done, discarding rows.
  Status run();
  // Rewinds the statement so it can run again (bindings stay).
  void reset();

  // Readers of the current row (0-based column). These take the column as
  // SQLite converts it: a NULL reads as 0 or empty.
  int column_count() const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The column as text; empty when NULL.
  std::string column_text(int column) const;
  // The column as text; absent when NULL.
  std::optional<std::string> column_optional_text(int column) const;
  std::string column_blob(int column) const;
  // The blob read in place: valid until the next step, reset or column read
  // of the statement; empty when NULL.
  std::string_view column_blob_view(int column) const;

  // Strict readers of the current row: the column must hold that kind (a
  // text a text, an integer an integer; the optional text also NULL).
  // Anything else is an error that names what it holds, where and under
  // which name: "Invalid column type Null at index: 3, name: chunk_count".
  Result<std::string> checked_text(int column) const;
  Result<std::optional<std::string>> checked_optional_text(int column) const;
  Result<std::int64_t> checked_int64(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3_stmt* stmt, std::weak_ptr<SqliteStatementCache> cache, std::string key);
  void note_bind(int rc);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<SqliteStatementCache> cache_;  // set for statements of the cache
  std::string key_;                            // their SQL text
  int bind_error_ = SQLITE_OK;
};

class SqliteConnection {
 public:
  SqliteConnection() = default;
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Opens `path` with the sqlite3_open_v2 `flags`.
  static Result<SqliteConnection> open(const std::filesystem::path& path, int flags);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs a fixed script of one or more statements (no parameters).
  Status exec(const std::string& script);
  // Prepares one statement for this call.
  Result<SqliteStatement> prepare(std::string_view sql);
  // Takes the statement from the connection's cache (prepares it the first
  // time); it goes back, reset and unbound, when the handle is destroyed.
  Result<SqliteStatement> prepare_cached(std::string_view sql);

  // Whether the table has a column of that name.
  bool has_column(std::string_view table, std::string_view column);

  Status set_busy_timeout(int milliseconds);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;

  // Closes the connection (also done by the destructor).
  void close();

 private:
  explicit SqliteConnection(sqlite3* db);

  sqlite3* db_ = nullptr;
  std::shared_ptr<SqliteStatementCache> cache_;
};

// A transaction that rolls back unless committed.
class SqliteTransaction {
 public:
  // Starts it with `begin_sql` ("BEGIN DEFERRED", "BEGIN IMMEDIATE").
  static Result<SqliteTransaction> begin(SqliteConnection& db,
                                         const char* begin_sql = "BEGIN DEFERRED");
  ~SqliteTransaction();
  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  Status commit();
  void rollback();

 private:
  explicit SqliteTransaction(SqliteConnection* db) : db_(db) {}
  SqliteConnection* db_ = nullptr;  // null once finished
};

}  // namespace mvl
