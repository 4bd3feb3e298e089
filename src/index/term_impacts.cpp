#include "index/term_impacts.h"

#include "core/hash.h"
#include "index/fts_rank.h"
#include "index/index_db.h"
#include "index/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace mvl {
namespace {

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

bool get_varint(std::string_view& in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Every row's length in tokens, all columns, as `chunks_fts_docsize` holds
// it: by rowid directly while the rowids are dense, else by search.
class DocSizes {
 public:
  Status load(SqliteConnection& db) {
    MVL_ASSIGN_OR_RETURN(auto statement,
                         db.prepare("SELECT id, sz FROM chunks_fts_docsize ORDER BY id"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, statement.step());
      if (!row) break;
      const auto* blob =
          static_cast<const unsigned char*>(sqlite3_column_blob(statement.handle(), 1));
      const int n = sqlite3_column_bytes(statement.handle(), 1);
      std::uint64_t total = 0, value = 0;
      for (int i = 0; i < n; ++i) {
        value = (value << 7) | (blob[i] & 0x7f);
        if ((blob[i] & 0x80) == 0) {
          total += value;
          value = 0;
        }
      }
      ids_.push_back(statement.column_int64(0));
      sizes_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)));
    }
    if (!ids_.empty() && ids_.front() >= 0 &&
        ids_.back() <= static_cast<std::int64_t>(4 * ids_.size() + 1024)) {
      dense_.assign(static_cast<std::size_t>(ids_.back()) + 1, kMissing);
      for (std::size_t i = 0; i < ids_.size(); ++i)
        dense_[static_cast<std::size_t>(ids_[i])] = sizes_[i];
    }
    return ok_status();
  }

  std::optional<std::uint32_t> of(std::int64_t rowid) const {
    if (!dense_.empty()) {
      if (rowid < 0 || static_cast<std::size_t>(rowid) >= dense_.size()) return std::nullopt;
      const std::uint32_t size = dense_[static_cast<std::size_t>(rowid)];
      if (size == kMissing) return std::nullopt;
      return size;
    }
    auto at = std::lower_bound(ids_.begin(), ids_.end(), rowid);
    if (at == ids_.end() || *at != rowid) return std::nullopt;
    return sizes_[static_cast<std::size_t>(at - ids_.begin())];
  }

 private:
  static constexpr std::uint32_t kMissing = UINT32_MAX;
  std::vector<std::int64_t> ids_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint32_t> dense_;
};

// What the build function `mvl_impacts` of one connection works with.
struct BuildContext {
  const DocSizes* sizes = nullptr;
  std::size_t depth = 0;
};

// One term-frequency group while the walk goes on: the `depth` shortest
// rows so far as a heap, the longest (then the largest rowid) on top.
struct GroupBuild {
  std::vector<std::pair<std::uint32_t, std::int64_t>> best;
  std::uint64_t rows = 0;
};

struct TermWalk {
  const BuildContext* context = nullptr;
  std::vector<GroupBuild> groups;  // by hits
  std::int64_t rows = 0;
};

int impact_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto& walk = *static_cast<TermWalk*>(data);
  Fts5PhraseIter iter;
  int column = 0, offset = 0;
  int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  std::uint32_t hits = 0;
  while (column >= 0) {
    ++hits;
    api->xPhraseNext(fts, &iter, &column, &offset);
  }
  if (hits == 0) return SQLITE_OK;
  ++walk.rows;
  const sqlite3_int64 rowid = api->xRowid(fts);
  std::uint32_t tokens = 0;
  if (auto stored = walk.context->sizes->of(rowid)) {
    tokens = *stored;
  } else {
    int size = 0;
    rc = api->xColumnSize(fts, -1, &size);
    if (rc != SQLITE_OK) return rc;
    tokens = static_cast<std::uint32_t>(std::max(0, size));
  }
  if (walk.groups.size() <= hits) walk.groups.resize(static_cast<std::size_t>(hits) + 1);
  GroupBuild& group = walk.groups[hits];
  ++group.rows;
  const std::pair<std::uint32_t, std::int64_t> entry{tokens, rowid};
  if (group.best.size() < walk.context->depth) {
    group.best.push_back(entry);
    std::push_heap(group.best.begin(), group.best.end());
  } else if (entry < group.best.front()) {
    std::pop_heap(group.best.begin(), group.best.end());
    group.best.back() = entry;
    std::push_heap(group.best.begin(), group.best.end());
  }
  return SQLITE_OK;
}

// mvl_impacts(chunks_fts, depth) on the first row of a one-term query: the
// term's number of rows and its groups, as one blob (a varint, then
// `encode_impact_groups`); NULL when the query is not of one token.
void impacts_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                      sqlite3_value**) {
  const auto* context = static_cast<const BuildContext*>(api->xUserData(fts));
  if (context == nullptr)
    return sqlite3_result_error(ctx, "mvl_impacts is only for the ranking data's build", -1);
  if (api->xPhraseCount(fts) != 1 || api->xPhraseSize(fts, 0) != 1) return sqlite3_result_null(ctx);
  try {
    TermWalk walk;
    walk.context = context;
    const int rc = api->xQueryPhrase(fts, 0, &walk, impact_row);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    std::vector<ImpactGroup> groups;
    for (std::size_t hits = 1; hits < walk.groups.size(); ++hits) {
      GroupBuild& build = walk.groups[hits];
      if (build.rows == 0) continue;
      std::sort_heap(build.best.begin(), build.best.end());
      ImpactGroup group;
      group.hits = static_cast<std::uint32_t>(hits);
      group.complete = build.rows <= build.best.size();
      for (const auto& [tokens, rowid] : build.best) {
        group.tokens.push_back(tokens);
        group.rowids.push_back(rowid);
      }
      groups.push_back(std::move(group));
    }
    std::string blob;
    put_varint(blob, static_cast<std::uint64_t>(walk.rows));
    blob += encode_impact_groups(groups);
    sqlite3_result_blob(ctx, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_code(ctx, SQLITE_NOMEM);
  }
}

Status register_impacts_function(SqliteConnection& db, BuildContext* context) {
  MVL_ASSIGN_OR_RETURN(fts5_api * api, fts5_api_of(db));
  const int rc = api->xCreateFunction(api, "mvl_impacts", context, impacts_function, nullptr);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

// A reader's answer when another writer changed the index after the build
// began: nothing is written then.
constexpr const char* kChangedWhileRead = "the index changed while its ranking data was read";

struct BuiltTerm {
  std::string term;
  std::int64_t rows = 0;
  std::string groups;
};

// Term ranges the readers take one at a time (the vocabulary is walked in
// term order; an empty upper end is the end of the vocabulary).
const std::vector<std::pair<std::string, std::string>>& term_ranges() {
  static const std::vector<std::pair<std::string, std::string>> ranges = [] {
    const std::vector<std::string> cuts = {"",  "b", "d", "f", "i", "k", "m",
                                           "o", "p", "r", "s", "t", "w", "\x80"};
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < cuts.size(); ++i)
      out.emplace_back(cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : "");
    return out;
  }();
  return ranges;
}

// One reader: the terms of the ranges it takes, in its own read
// transaction, on a state whose stamp must be `stamp`.
Status read_terms(SqliteConnection& db, const ImpactOptions& options, const DocSizes& sizes,
                  const std::string& stamp, std::atomic<std::size_t>& next_range,
                  std::vector<BuiltTerm>& out) {
  BuildContext context{&sizes, options.depth};
  MVL_TRY(register_impacts_function(db, &context));
  MVL_TRY(db.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.mvl_vocab USING fts5vocab(main, chunks_fts, row)"));
  MVL_TRY(db.exec("BEGIN"));
  auto read = [&]() -> Status {
    MVL_ASSIGN_OR_RETURN(auto seen, fts_state_stamp(db.handle()));
    if (seen != stamp) return Error{kChangedWhileRead, ErrorCode::changed_while_read};
    MVL_ASSIGN_OR_RETURN(
        auto bounded,
        db.prepare("SELECT term, doc FROM temp.mvl_vocab WHERE term >= ?1 AND term < ?2"));
    MVL_ASSIGN_OR_RETURN(auto open_ended,
                         db.prepare("SELECT term, doc FROM temp.mvl_vocab WHERE term >= ?1"));
    MVL_ASSIGN_OR_RETURN(auto impacts, db.prepare("SELECT mvl_impacts(chunks_fts, ?2) FROM "
                                                  "chunks_fts WHERE chunks_fts MATCH ?1 LIMIT 1"));
    const auto& ranges = term_ranges();
    for (std::size_t r = next_range++; r < ranges.size(); r = next_range++) {
      SqliteStatement& vocab = ranges[r].second.empty() ? open_ended : bounded;
      vocab.reset();
      vocab.bind(1, ranges[r].first);
      if (!ranges[r].second.empty()) vocab.bind(2, ranges[r].second);
      std::vector<std::string> terms;
      while (true) {
        MVL_ASSIGN_OR_RETURN(auto row, vocab.step());
        if (!row) break;
        if (vocab.column_int64(1) >= options.min_rows) terms.push_back(vocab.column_text(0));
      }
      for (const std::string& term : terms) {
        impacts.reset();
        impacts.bind(1, quote_fts_term(term)).bind(2, static_cast<std::int64_t>(options.depth));
        MVL_ASSIGN_OR_RETURN(auto row, impacts.step());
        if (!row || impacts.column_is_null(0)) continue;
        std::string blob = impacts.column_blob(0);
        std::string_view rest(blob);
        std::uint64_t rows = 0;
        if (!get_varint(rest, rows)) return Error{"bad ranking data of a term"};
        out.push_back({term, static_cast<std::int64_t>(rows), std::string(rest)});
      }
    }
    return ok_status();
  };
  Status done = read();
  (void)db.exec("COMMIT");
  // The context lives on this stack: the function must not keep it.
  Status unregistered = register_impacts_function(db, nullptr);
  if (done.ok()) return unregistered;
  return done;
}

}  // namespace

std::string encode_impact_groups(const std::vector<ImpactGroup>& groups) {
  std::string out;
  put_varint(out, groups.size());
  for (const ImpactGroup& group : groups) {
    put_varint(out, group.hits);
    put_varint(out, group.complete ? 1 : 0);
    put_varint(out, group.rowids.size());
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < group.rowids.size(); ++i) {
      put_varint(out, group.tokens[i] - previous);
      previous = group.tokens[i];
      put_varint(out, static_cast<std::uint64_t>(group.rowids[i]));
    }
  }
  return out;
}

Result<std::vector<ImpactGroup>> decode_impact_groups(std::string_view blob) {
  const Error bad{"bad ranking data of a term"};
  std::uint64_t count = 0;
  if (!get_varint(blob, count) || count > blob.size()) return bad;
  std::vector<ImpactGroup> groups(static_cast<std::size_t>(count));
  for (ImpactGroup& group : groups) {
    std::uint64_t hits = 0, complete = 0, rows = 0;
    if (!get_varint(blob, hits) || !get_varint(blob, complete) || !get_varint(blob, rows) ||
        rows > blob.size()) {
      return bad;
    }
    group.hits = static_cast<std::uint32_t>(hits);
    group.complete = complete != 0;
    group.tokens.reserve(static_cast<std::size_t>(rows));
    group.rowids.reserve(static_cast<std::size_t>(rows));
    std::uint64_t tokens = 0;
    for (std::uint64_t i = 0; i < rows; ++i) {
      std::uint64_t delta = 0, rowid = 0;
      if (!get_varint(blob, delta) || !get_varint(blob, rowid)) return bad;
      tokens += delta;
      group.tokens.push_back(static_cast<std::uint32_t>(tokens));
      group.rowids.push_back(static_cast<std::int64_t>(rowid));
    }
  }
  if (!blob.empty()) return bad;
  return groups;
}

Result<std::string> fts_state_stamp(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT id, block FROM chunks_fts_data WHERE id IN (1, 10) ORDER BY id", -1, &statement,
      nullptr);
  std::uint64_t hash = kFnv1a64Offset;
  int records = 0;
  while (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) break;
    rc = SQLITE_OK;
    const std::string id = std::to_string(sqlite3_column_int64(statement, 0));
    const auto* block = static_cast<const char*>(sqlite3_column_blob(statement, 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
    hash = fnv1a64(id, hash);
    hash =
        fnv1a64(std::string_view(block == nullptr ? "" : block, block == nullptr ? 0 : size), hash);
    ++records;
  }
  if (rc != SQLITE_DONE) {
    Error error = sql_error(db, rc);
    sqlite3_finalize(statement);
    return error;
  }
  sqlite3_finalize(statement);
  return fnv1a64_hex_of(hash) + "-" + std::to_string(records);
}

std::string impact_meta_value(std::size_t depth, std::string_view stamp) {
  return std::string(kImpactFormat) + " " + std::to_string(depth) + " " + std::string(stamp);
}

Result<ImpactBuild> refresh_term_impacts(SqliteConnection& db, const ImpactOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  ImpactBuild build;
  if (options.depth == 0) return build;

  // The stamp and the row lengths of one state.
  DocSizes sizes;
  std::string stamp;
  {
    MVL_TRY(db.exec("BEGIN"));
    auto read = [&]() -> Status {
      MVL_ASSIGN_OR_RETURN(stamp, fts_state_stamp(db.handle()));
      if (meta_get(db, kImpactMetaKey) == impact_meta_value(options.depth, stamp))
        return ok_status();
      return sizes.load(db);
    };
    Status read_done = read();
    (void)db.exec("COMMIT");
    MVL_TRY(read_done);
  }
  const std::string wanted = impact_meta_value(options.depth, stamp);
  if (meta_get(db, kImpactMetaKey) == wanted) return build;

  // The terms, read by several connections at once when the database is a
  // file.
  const char* file = sqlite3_db_filename(db.handle(), "main");
  const unsigned threads = file == nullptr || *file == '\0' ? 1 : std::max(1u, options.threads);
  std::atomic<std::size_t> next_range{0};
  std::vector<std::vector<BuiltTerm>> parts(threads);
  std::vector<Status> outcomes(threads, ok_status());
  if (threads == 1) {
    outcomes[0] = read_terms(db, options, sizes, stamp, next_range, parts[0]);
  } else {
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        auto reader = open_index_db_readonly(file, VectorAccess::not_needed);
        if (!reader.ok()) {
          outcomes[t] = std::move(reader).take_error();
          return;
        }
        outcomes[t] = read_terms(*reader, options, sizes, stamp, next_range, parts[t]);
      });
    }
    for (auto& reader : readers) reader.join();
  }
  for (Status& outcome : outcomes) {
    if (!outcome.ok() && outcome.code() == ErrorCode::changed_while_read) return build;
  }
  for (Status& outcome : outcomes) MVL_TRY(outcome);

  std::vector<BuiltTerm> terms;
  for (auto& part : parts) {
    for (auto& term : part) terms.push_back(std::move(term));
  }
  std::sort(terms.begin(), terms.end(),
            [](const BuiltTerm& a, const BuiltTerm& b) { return a.term < b.term; });

  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  MVL_ASSIGN_OR_RETURN(auto now, fts_state_stamp(db.handle()));
  // Another writer came in between: the data read is of an older state.
  if (now != stamp) return build;
  MVL_TRY(db.exec(
      "CREATE TABLE IF NOT EXISTS chunks_fts_impact (term TEXT PRIMARY KEY, rows INTEGER NOT NULL, "
      "groups BLOB NOT NULL) WITHOUT ROWID;"
      "DELETE FROM chunks_fts_impact;"));
  MVL_ASSIGN_OR_RETURN(
      auto insert,
      db.prepare("INSERT INTO chunks_fts_impact(term, rows, groups) VALUES(?1,?2,?3)"));
  for (const BuiltTerm& term : terms) {
    insert.reset();
    insert.bind(1, term.term).bind(2, term.rows);
    insert.bind_blob(
        3, {reinterpret_cast<const unsigned char*>(term.groups.data()), term.groups.size()});
    MVL_TRY(insert.run());
  }
  MVL_TRY(meta_set(db, kImpactMetaKey, wanted));
  MVL_TRY(transaction.commit());
  build.rebuilt = true;
  build.terms = terms.size();
  build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return build;
}

}  // namespace mvl
