// The stored lists built anew: every frequent term's rows walked (by the
// build function `mvl_impacts`, several read-only connections at once)
// into its groups and postings, and written with the row lengths in one
// write transaction.

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <atomic>
#include <new>
#include <thread>
#include "index/rank/lists_internal.h"
#include "index/rank/term_impacts.h"

#include "index/index_db.h"
#include "index/rank/fts_rank.h"
#include "index/search.h"

namespace mvl::rank {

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
      ids_.push_back(statement.column_int64(0));
      sizes_.push_back(docsize_tokens(statement.column_blob_view(1)));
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

  // The rows in rowid order and their lengths.
  const std::vector<std::int64_t>& ids() const { return ids_; }
  const std::vector<std::uint32_t>& sizes() const { return sizes_; }

 private:
  static constexpr std::uint32_t kMissing = UINT32_MAX;
  std::vector<std::int64_t> ids_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint32_t> dense_;
};

namespace {

// One term-frequency group while the walk goes on: the `depth` shortest
// rows so far as a heap, the longest (then the largest rowid) on top.
struct GroupBuild {
  std::vector<std::pair<std::uint32_t, std::int64_t>> best;
  std::uint64_t rows = 0;
};

// A term's postings while the walk goes on, in rowid order.
struct PostingsBuild {
  std::vector<PostingRow> rows;

  // False when the rows do not come in rowid order.
  bool add(std::int64_t rowid, std::uint32_t hits) {
    if (!rows.empty() && rowid <= rows.back().rowid) return false;
    rows.push_back({rowid, hits});
    return true;
  }
};

struct TermWalk {
  const BuildContext* context = nullptr;
  std::vector<GroupBuild> groups;  // by hits
  std::int64_t rows = 0;
  PostingsBuild postings;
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
  if (auto stored =
          walk.context->sizes == nullptr ? std::nullopt : walk.context->sizes->of(rowid)) {
    tokens = *stored;
  } else {
    int size = 0;
    rc = api->xColumnSize(fts, -1, &size);
    if (rc != SQLITE_OK) return rc;
    tokens = static_cast<std::uint32_t>(std::max(0, size));
  }
  if (!walk.postings.add(rowid, hits)) return SQLITE_CORRUPT;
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
// term's number of rows, its groups and its postings, as one blob (see
// `parse_term_blob`); NULL when the query is not of one token.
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
      group.rows = build.rows;
      for (const auto& [tokens, rowid] : build.best) {
        group.tokens.push_back(tokens);
        group.rowids.push_back(rowid);
      }
      groups.push_back(std::move(group));
    }
    const auto parts = encode_posting_parts(walk.postings.rows);
    const std::string encoded = encode_impact_groups(groups);
    std::string blob;
    put_varint(blob, static_cast<std::uint64_t>(walk.rows));
    put_varint(blob, encoded.size());
    blob += encoded;
    put_varint(blob, parts.size());
    for (const auto& [part, rows] : parts) {
      put_varint(blob, static_cast<std::uint64_t>(part));
      put_varint(blob, rows.size());
      blob += rows;
    }
    sqlite3_result_blob(ctx, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_code(ctx, SQLITE_NOMEM);
  }
}

}  // namespace

Status register_impacts_function(SqliteConnection& db, BuildContext* context) {
  MVL_ASSIGN_OR_RETURN(fts5_api * api, fts5_api_of(db));
  const int rc = api->xCreateFunction(api, "mvl_impacts", context, impacts_function, nullptr);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

namespace {

// A reader's answer when another writer changed the index after the build
// began: nothing is written then.
constexpr const char* kChangedWhileRead = "the index changed while its ranking data was read";

}  // namespace

Status parse_term_blob(std::string_view blob, BuiltTerm& out) {
  const Error bad{"bad ranking data of a term"};
  std::uint64_t rows = 0, size = 0, parts = 0;
  if (!get_varint(blob, rows) || !get_varint(blob, size) || size > blob.size()) return bad;
  out.rows = static_cast<std::int64_t>(rows);
  out.groups = std::string(blob.substr(0, static_cast<std::size_t>(size)));
  blob.remove_prefix(static_cast<std::size_t>(size));
  if (!get_varint(blob, parts) || parts > blob.size()) return bad;
  out.parts.clear();
  for (std::uint64_t i = 0; i < parts; ++i) {
    std::uint64_t part = 0;
    if (!get_varint(blob, part) || !get_varint(blob, size) || size > blob.size()) return bad;
    out.parts.emplace_back(static_cast<std::int64_t>(part),
                           std::string(blob.substr(0, static_cast<std::size_t>(size))));
    blob.remove_prefix(static_cast<std::size_t>(size));
  }
  if (!blob.empty()) return bad;
  return ok_status();
}

namespace {

constexpr const char* kPostingsSchema =
    "CREATE TABLE IF NOT EXISTS chunks_fts_postings (term TEXT NOT NULL, part INTEGER NOT NULL, "
    "rows BLOB NOT NULL, PRIMARY KEY (term, part)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS chunks_fts_lengths (part INTEGER PRIMARY KEY, sizes BLOB NOT "
    "NULL);";

}  // namespace

Status put_postings(SqliteStatement& drop, SqliteStatement& insert, const BuiltTerm& term) {
  drop.reset();
  drop.bind(1, term.term);
  MVL_TRY(drop.run());
  for (const auto& [part, rows] : term.parts) {
    insert.reset();
    insert.bind(1, term.term).bind(2, part);
    insert.bind_blob(3, rows);
    MVL_TRY(insert.run());
  }
  return ok_status();
}

namespace {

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
  BuildContext context{&sizes, impact_capacity(options.depth)};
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
        impacts.bind(1, quote_fts_term(term))
            .bind(2, static_cast<std::int64_t>(impact_capacity(options.depth)));
        MVL_ASSIGN_OR_RETURN(auto row, impacts.step());
        if (!row || impacts.column_is_null(0)) continue;
        BuiltTerm built;
        built.term = term;
        MVL_TRY(parse_term_blob(impacts.column_blob_view(0), built));
        out.push_back(std::move(built));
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

// it was written.
Status rebuild_table(SqliteConnection& db, const ImpactOptions& options, bool journal,
                     ImpactBuild& build) {
  // The stamp and the row lengths of one state.
  DocSizes sizes;
  std::string stamp;
  {
    MVL_TRY(db.exec("BEGIN"));
    auto read = [&]() -> Status {
      MVL_ASSIGN_OR_RETURN(stamp, fts_state_stamp(db.handle()));
      return sizes.load(db);
    };
    Status read_done = read();
    (void)db.exec("COMMIT");
    MVL_TRY(read_done);
  }
  const std::string wanted = impact_meta_value(options.depth, stamp);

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
    if (!outcome.ok() && outcome.code() == ErrorCode::changed_while_read) return ok_status();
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
  if (now != stamp) return ok_status();
  MVL_TRY(db.exec(
      "CREATE TABLE IF NOT EXISTS chunks_fts_impact (term TEXT PRIMARY KEY, rows INTEGER NOT NULL, "
      "groups BLOB NOT NULL) WITHOUT ROWID;"
      "DELETE FROM chunks_fts_impact;"));
  MVL_TRY(db.exec(std::string(kPostingsSchema) +
                  "DELETE FROM chunks_fts_postings; DELETE FROM chunks_fts_lengths;"));
  MVL_ASSIGN_OR_RETURN(
      auto insert,
      db.prepare("INSERT INTO chunks_fts_impact(term, rows, groups) VALUES(?1,?2,?3)"));
  MVL_ASSIGN_OR_RETURN(auto drop_postings,
                       db.prepare("DELETE FROM chunks_fts_postings WHERE term=?1"));
  MVL_ASSIGN_OR_RETURN(
      auto insert_part,
      db.prepare("INSERT INTO chunks_fts_postings(term, part, rows) VALUES(?1,?2,?3)"));
  for (const BuiltTerm& term : terms) {
    insert.reset();
    insert.bind(1, term.term).bind(2, term.rows);
    insert.bind_blob(3, term.groups);
    MVL_TRY(insert.run());
    MVL_TRY(put_postings(drop_postings, insert_part, term));
  }
  {
    MVL_ASSIGN_OR_RETURN(auto insert_lengths,
                         db.prepare("INSERT INTO chunks_fts_lengths(part, sizes) VALUES(?1,?2)"));
    const auto& ids = sizes.ids();
    std::vector<std::uint32_t> slots(std::size_t{1} << kLengthPartBits, 0);
    for (std::size_t i = 0; i < ids.size();) {
      const std::int64_t part = ids[i] >> kLengthPartBits;
      std::fill(slots.begin(), slots.end(), 0);
      for (; i < ids.size() && (ids[i] >> kLengthPartBits) == part; ++i)
        slots[static_cast<std::size_t>(ids[i] - (part << kLengthPartBits))] = sizes.sizes()[i];
      const std::string blob = encode_length_part(slots);
      insert_lengths.reset();
      insert_lengths.bind(1, part);
      insert_lengths.bind_blob(2, blob);
      MVL_TRY(insert_lengths.run());
    }
  }
  MVL_TRY(meta_set(db, kImpactMetaKey, wanted));
  MVL_TRY(meta_set(db, kPostingsMetaKey, postings_meta_value(stamp)));
  if (journal) {
    MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
    MVL_TRY(reset_journal(db, version, stamp));
  }
  MVL_TRY(transaction.commit());
  build.rebuilt = true;
  build.terms = terms.size();
  return ok_status();
}

}  // namespace mvl::rank
