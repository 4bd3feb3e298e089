/*
 * Wraps the SQLite C API in owning handles for connections, statements and transactions, and turns
 * result codes into errors with a text and a kind. A statement is prepared, bound, stepped and
 * read; a failed bind surfaces only at the next step. Cached statements leave the connection's map
 * while in use and return to it when their handle is released. They hold the cache weakly, so
 * closing the connection first merely makes them finalize themselves. A transaction borrows its
 * connection and rolls back on destruction unless it was committed.
 */
#include "sqlite/sqlite.h"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

namespace mvl {

// Prepared statements kept for reuse, keyed by their SQL text. A statement
// that is in use is taken out of the map, so two users never share one.
struct SqliteStatementCache {
  // Limits the idle statements only. When the map is full, a returning statement is finalized and
  // no older one is evicted.
  static constexpr std::size_t kCapacity = 64;
  std::unordered_map<std::string, sqlite3_stmt*> statements;

  ~SqliteStatementCache() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
  }
};

std::string sql_error_to_string(sqlite3* db, int code) {
  // Only the low byte is compared, so extended codes match their primary code:
  // SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 0xff = 5, which is SQLITE_BUSY. Without the match, the
  // connection's message could describe a different call.
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == (code & 0xff)) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

ErrorCode sql_error_code(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::database_busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorCode::database_damaged;
    default:
      return ErrorCode::other;
  }
}

Error sql_error(sqlite3* db, int code) { return sql_error(sql_error_to_string(db, code), code); }

Error sql_error(std::string text, int code) { return Error{std::move(text), sql_error_code(code)}; }

// ---------------------------------------------------------------------------
// Statements

SqliteStatement::SqliteStatement(sqlite3_stmt* stmt, std::weak_ptr<SqliteStatementCache> cache,
                                 std::string key)
    : stmt_(stmt), cache_(std::move(cache)), key_(std::move(key)) {}

SqliteStatement::~SqliteStatement() { release(); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      key_(std::move(other.key_)),
      bind_error_(other.bind_error_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The old statement must go back under its own key, so this comes before key_ and cache_ are
    // overwritten.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    key_ = std::move(other.key_);
    bind_error_ = other.bind_error_;
  }
  return *this;
}

// Hands a cached statement back to its cache, or finalizes it.
void SqliteStatement::release() {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  // The lock fails for a statement that was never cached and for one whose connection has closed;
  // both are finalized below.
  if (auto cache = cache_.lock()) {
    // The reset ends any unfinished run, so an idle statement does not keep a read open. It leaves
    // bindings in place, hence the separate clearing, which stops the next user from inheriting
    // old values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The insertion fails when the same SQL is already idle, which happens when two handles for
    // one text were out together. The second to return is then finalized.
    if (cache->statements.size() < SqliteStatementCache::kCapacity &&
        cache->statements.emplace(key_, stmt).second) {
      return;
    }
  }
  sqlite3_finalize(stmt);
}

// Keeps the first failure of a chain of binds; a later successful bind does not clear it.
void SqliteStatement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may be
  // gone before the statement is stepped.
  note_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& text) {
  // An absent value becomes SQL NULL, while an empty string stays an empty text.
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::span<const unsigned char> bytes) {
  note_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Result<bool> SqliteStatement::step() {
  sqlite3* db = sqlite3_db_handle(stmt_);
  // Checked before stepping, so a statement with a parameter that failed to bind does not run.
  if (bind_error_ != SQLITE_OK) return sql_error(db, bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, because later calls on the connection may replace it.
  Error error = sql_error(db, rc);
  sqlite3_reset(stmt_);
  return error;
}

Status SqliteStatement::run() {
  while (true) {
    // Rows have to be stepped through as well, since a statement that returns some is complete
    // only at SQLITE_DONE.
    MVL_ASSIGN_OR_RETURN(auto row, step());
    if (!row) return ok_status();
  }
}

void SqliteStatement::reset() { sqlite3_reset(stmt_); }

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

bool SqliteStatement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::column_double(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  // The size is asked after the text, because fetching the text may convert the value and change
  // its length. Using it also keeps embedded zero bytes.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return std::string(reinterpret_cast<const char*>(text), size);
}

std::optional<std::string> SqliteStatement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::string SqliteStatement::column_blob(int column) const {
  return std::string(column_blob_view(column));
}

std::string_view SqliteStatement::column_blob_view(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob too, so only column_is_null tells that
  // from NULL.
  if (data == nullptr) return {};
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return std::string_view(static_cast<const char*>(data), size);
}

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

Error column_type_error(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  // SQLite can return a null column name when out of memory, and a null C string must not be
  // formatted.
  return Error{fmt::format("Invalid column type {} at index: {}, name: {}",
                           storage_class_name(sqlite3_column_type(stmt, column)), column,
                           name != nullptr ? name : "")};
}

}  // namespace

Result<std::string> SqliteStatement::checked_text(int column) const {
  // The type is tested before reading, because column_text would convert: an integer 7 would come
  // back as "7".
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return column_type_error(stmt_, column);
  return column_text(column);
}

Result<std::optional<std::string>> SqliteStatement::checked_optional_text(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return column_type_error(stmt_, column);
  return std::optional<std::string>{column_text(column)};
}

Result<std::int64_t> SqliteStatement::checked_int64(int column) const {
  // Rejects what column_int64 would silently convert, such as a real 2.5 read as 2.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return column_type_error(stmt_, column);
  return column_int64(column);
}

// ---------------------------------------------------------------------------
// Connections

SqliteConnection::SqliteConnection(sqlite3* db)
    : db_(db), cache_(std::make_shared<SqliteStatementCache>()) {}

SqliteConnection::~SqliteConnection() { close(); }

// The source is left closed and without a cache, so prepare_cached must not be called on it until
// it is assigned again.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// May be called repeatedly. Statements still in use are not in the cache; they keep the underlying
// database alive until they are finalized.
void SqliteConnection::close() {
  cache_.reset();  // finalizes the idle cached statements
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Result<SqliteConnection> SqliteConnection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. It holds the message, so the error is built
    // before the handle is closed.
    Error error = sql_error(db, rc);
    sqlite3_close_v2(db);
    return error;
  }
  return SqliteConnection(db);
}

Status SqliteConnection::exec(const std::string& script) {
  char* raw = nullptr;
  // Execution stops at the first failing statement; earlier ones keep their effect unless a
  // surrounding transaction is rolled back.
  int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &raw);
  std::unique_ptr<char, decltype(&sqlite3_free)> message(raw, &sqlite3_free);
  if (rc == SQLITE_OK) return ok_status();
  return message ? sql_error(std::string(message.get()), rc) : sql_error(db_, rc);
}

Result<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Anything after the
  // first statement is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return sql_error(db_, rc);
  }
  // SQLite reports success with no statement for text that holds only blanks or comments.
  if (stmt == nullptr) return Error{"empty SQL statement"};
  return SqliteStatement(stmt, {}, {});
}

Result<SqliteStatement> SqliteConnection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  auto found = cache_->statements.find(key);
  if (found != cache_->statements.end()) {
    sqlite3_stmt* stmt = found->second;
    // Taking the entry out gives this handle sole ownership; a nested call with the same SQL
    // prepares another statement.
    cache_->statements.erase(found);
    return SqliteStatement(stmt, cache_, std::move(key));
  }
  MVL_ASSIGN_OR_RETURN(SqliteStatement statement, prepare(sql));
  // Set only once preparing has succeeded. The map gets its entry later, when the handle is
  // released.
  statement.cache_ = cache_;
  statement.key_ = std::move(key);
  return statement;
}

bool SqliteConnection::has_column(std::string_view table, std::string_view column) {
  Result<SqliteStatement> query = prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  // A failure answers false, just like a missing table or column, so callers cannot tell these
  // apart.
  if (!query.ok()) return false;
  query->bind(1, table).bind(2, column);
  const Result<bool> row = query->step();
  return row.ok() && *row;
}

Status SqliteConnection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return sql_error(db_, rc);
  return ok_status();
}

std::int64_t SqliteConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

// ---------------------------------------------------------------------------
// Transactions

Result<SqliteTransaction> SqliteTransaction::begin(SqliteConnection& db, const char* begin_sql) {
  MVL_TRY(db.exec(begin_sql));
  // Built only after the begin succeeded, so a failed one triggers no rollback. It keeps the
  // connection's address, so the connection must neither move nor be destroyed before the
  // transaction finishes.
  return SqliteTransaction(&db);
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() { rollback(); }

Status SqliteTransaction::commit() {
  if (db_ == nullptr) return Error{"transaction already finished"};
  Status committed = db_->exec("COMMIT");
  // A failed COMMIT, for example on a busy database, can leave the transaction open. It is rolled
  // back here, so the commit cannot be retried, and the caller receives the commit's own error.
  if (!committed.ok()) {
    rollback();
    return committed;
  }
  db_ = nullptr;
  return ok_status();
}

void SqliteTransaction::rollback() {
  if (db_ == nullptr) return;
  // A failed statement may already have ended the transaction; then there is
  // nothing to roll back.
  if (sqlite3_get_autocommit(db_->handle()) == 0) (void)db_->exec("ROLLBACK");
  // Marks it finished even if ROLLBACK failed, so the destructor does not try again.
  db_ = nullptr;
}

}  // namespace mvl
