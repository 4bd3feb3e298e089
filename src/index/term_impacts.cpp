/*
 * Builds and keeps current the stored ranking data of frequent terms: per hit count the shortest
 * rows, the postings in parts, and the row lengths, tied to one state of the full-text index by a
 * stamp. `refresh_term_impacts` compares that stamp first; when it differs, it applies the changes
 * journaled by temporary triggers, or else has `rebuild_table` read the vocabulary again.
 * `track_impact_changes` has to run before a connection's writes, because only writes made after
 * it reach the journal. Both ways take a term's lists from the SQL function `mvl_impacts`,
 * registered only while they run. The tables and the stamps that vouch for them are written in one
 * transaction.
 */
#include "index/term_impacts.h"

#include "core/hash.h"
#include "index/fts_rank.h"
#include "index/index_db.h"
#include "index/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

namespace mvl {
namespace {

// Seven bits to a byte, lowest first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02. Small values take one byte, which is why the lists below store differences. A
// negative number cast to unsigned takes ten bytes.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Takes one number off the front of `in`. False when the input ends inside a number or when ten
// bytes pass without a final one; `in` has then been shortened and `value` is partial, so callers
// give up on the whole blob.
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
  // Called once on an empty object. The order by id is what the binary search in `of` and the
  // parts of row lengths written by `rebuild_table` rely on.
  Status load(SqliteConnection& db) {
    MVL_ASSIGN_OR_RETURN(auto statement,
                         db.prepare("SELECT id, sz FROM chunks_fts_docsize ORDER BY id"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, statement.step());
      if (!row) break;
      ids_.push_back(statement.column_int64(0));
      sizes_.push_back(docsize_tokens(statement.column_blob_view(1)));
    }
    // Direct lookup costs four bytes per possible rowid, so it is used only while the ids fill a
    // fair share of the range: with 1000 rows the largest id may be up to 4 * 1000 + 1024 = 5024.
    // Negative ids cannot index the vector and leave the search in place.
    if (!ids_.empty() && ids_.front() >= 0 &&
        ids_.back() <= static_cast<std::int64_t>(4 * ids_.size() + 1024)) {
      dense_.assign(static_cast<std::size_t>(ids_.back()) + 1, kMissing);
      for (std::size_t i = 0; i < ids_.size(); ++i)
        dense_[static_cast<std::size_t>(ids_[i])] = sizes_[i];
    }
    return ok_status();
  }

  // Empty for a row without a stored length; `impact_row` then asks FTS5 for it. Const and without
  // side effects, so the reader threads share one object without a lock.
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
  // Marks a rowid in the dense range that has no row, as distinct from a row of zero tokens.
  static constexpr std::uint32_t kMissing = UINT32_MAX;
  std::vector<std::int64_t> ids_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint32_t> dense_;
};

// What the build function `mvl_impacts` of one connection works with; no
// sizes: each row's length is looked up as it comes.
struct BuildContext {
  // Null during an update by the journal, where few terms are walked and loading every length
  // would not pay.
  const DocSizes* sizes = nullptr;
  // The stored capacity of a group (`impact_capacity`), not the smaller depth that has to be
  // served.
  std::size_t depth = 0;
};

// One term-frequency group while the walk goes on: the `depth` shortest
// rows so far as a heap, the longest (then the largest rowid) on top.
struct GroupBuild {
  // Pairs of (tokens, rowid). With equal hits bm25 ranks a shorter row higher, so the shortest
  // rows are the ones that can reach the top of a result; the rowid settles equal lengths.
  std::vector<std::pair<std::uint32_t, std::int64_t>> best;
  // Counts the rows that did not stay in `best` as well, which is how a group that holds all its
  // rows is told from a cut one.
  std::uint64_t rows = 0;
};

// A term's postings while the walk goes on, in rowid order.
struct PostingsBuild {
  std::vector<PostingRow> rows;

  // False when the rows do not come in rowid order.
  bool add(std::int64_t rowid, std::uint32_t hits) {
    // Strictly increasing ids are needed by the encoding, which stores each rowid as the unsigned
    // distance from the one before.
    if (!rows.empty() && rowid <= rows.back().rowid) return false;
    rows.push_back({rowid, hits});
    return true;
  }
};

// What one walk over a term's rows gathers; `impact_row` fills it and `impacts_function` encodes
// it.
struct TermWalk {
  const BuildContext* context = nullptr;
  // The index is the hit count, so entry 0 stays unused and the vector grows to the largest count
  // met plus one; counts no row has are left with `rows` 0.
  std::vector<GroupBuild> groups;  // by hits
  std::int64_t rows = 0;
  PostingsBuild postings;
};

// Called by `xQueryPhrase` once for each row that holds the term. It counts the hits over all
// columns, finds the row's length, appends to the postings and offers the row to the group of its
// hit count. A return value other than SQLITE_OK ends the walk and becomes the error of the SQL
// function.
int impact_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto& walk = *static_cast<TermWalk*>(data);
  Fts5PhraseIter iter;
  int column = 0, offset = 0;
  int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  std::uint32_t hits = 0;
  // FTS5 reports the end of the hits with a negative column.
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
    // Column -1 asks for the total over all columns, the same measure as the stored lengths of
    // `DocSizes`.
    rc = api->xColumnSize(fts, -1, &size);
    if (rc != SQLITE_OK) return rc;
    tokens = static_cast<std::uint32_t>(std::max(0, size));
  }
  if (!walk.postings.add(rowid, hits)) return SQLITE_CORRUPT;
  // Has to come before the reference below is taken, since a resize moves the groups.
  if (walk.groups.size() <= hits) walk.groups.resize(static_cast<std::size_t>(hits) + 1);
  GroupBuild& group = walk.groups[hits];
  ++group.rows;
  const std::pair<std::uint32_t, std::int64_t> entry{tokens, rowid};
  // Keeps the `depth` smallest pairs without sorting every row. With depth 2 and (5,1), (9,2)
  // held, a new (7,3) is smaller than the top (9,2) and takes its place, while (9,4) would be left
  // out and only counted.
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
  // Outside a build or an update the function is registered with a null context, so a stray call
  // ends here instead of reading a context that is gone.
  if (context == nullptr)
    return sqlite3_result_error(ctx, "mvl_impacts is only for the ranking data's build", -1);
  // A term that the tokenizer splits, or reduces to nothing, has no single list of rows; the
  // callers treat NULL as no data.
  if (api->xPhraseCount(fts) != 1 || api->xPhraseSize(fts, 0) != 1) return sqlite3_result_null(ctx);
  try {
    TermWalk walk;
    walk.context = context;
    // This one call visits all rows of the term, whichever row the outer query stands on. That is
    // why the callers' queries say LIMIT 1: each further row would repeat the whole walk.
    const int rc = api->xQueryPhrase(fts, 0, &walk, impact_row);
    if (rc != SQLITE_OK) return sqlite3_result_error_code(ctx, rc);
    std::vector<ImpactGroup> groups;
    for (std::size_t hits = 1; hits < walk.groups.size(); ++hits) {
      GroupBuild& build = walk.groups[hits];
      if (build.rows == 0) continue;
      // Turns the heap into ascending (tokens, rowid) order. `encode_impact_groups` needs it for
      // its length differences, and `apply_impact_changes` looks for the place of a new row in
      // that order.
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
    // The size in front lets `parse_term_blob` cut out the encoded groups and store them without
    // decoding them.
    put_varint(blob, encoded.size());
    blob += encoded;
    put_varint(blob, parts.size());
    for (const auto& [part, rows] : parts) {
      put_varint(blob, static_cast<std::uint64_t>(part));
      put_varint(blob, rows.size());
      blob += rows;
    }
    // SQLITE_TRANSIENT has SQLite take its own copy, since `blob` ends with this scope.
    sqlite3_result_blob(ctx, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_code(ctx, SQLITE_NOMEM);
  }
}

// Registering the name again makes the new context the one in use. Callers pass null when they are
// done, because the context they gave lives on their stack.
Status register_impacts_function(SqliteConnection& db, BuildContext* context) {
  MVL_ASSIGN_OR_RETURN(fts5_api * api, fts5_api_of(db));
  const int rc = api->xCreateFunction(api, "mvl_impacts", context, impacts_function, nullptr);
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

// A reader's answer when another writer changed the index after the build
// began: nothing is written then.
constexpr const char* kChangedWhileRead = "the index changed while its ranking data was read";

// One term as it will be stored. Groups and postings stay in encoded form, which keeps the memory
// of a full rebuild small and spares a second encoding.
struct BuiltTerm {
  std::string term;
  std::int64_t rows = 0;
  std::string groups;
  std::vector<std::pair<std::int64_t, std::string>> parts;  // postings
};

// The blob of `mvl_impacts`: a varint of rows, the groups (their size,
// then `encode_impact_groups`), the postings (the number of parts, then
// per part its number, its size and `encode_posting_part`).
Status parse_term_blob(std::string_view blob, BuiltTerm& out) {
  const Error bad{"bad ranking data of a term"};
  std::uint64_t rows = 0, size = 0, parts = 0;
  // Each size is checked against what is left before it is used to cut, so a damaged blob ends as
  // an error and not as a read past its end. On an error `out` may be partly filled.
  if (!get_varint(blob, rows) || !get_varint(blob, size) || size > blob.size()) return bad;
  out.rows = static_cast<std::int64_t>(rows);
  out.groups = std::string(blob.substr(0, static_cast<std::size_t>(size)));
  blob.remove_prefix(static_cast<std::size_t>(size));
  // A part takes at least two bytes, so a count above the bytes left cannot be true; the check
  // also bounds the loop.
  if (!get_varint(blob, parts) || parts > blob.size()) return bad;
  out.parts.clear();
  for (std::uint64_t i = 0; i < parts; ++i) {
    std::uint64_t part = 0;
    if (!get_varint(blob, part) || !get_varint(blob, size) || size > blob.size()) return bad;
    out.parts.emplace_back(static_cast<std::int64_t>(part),
                           std::string(blob.substr(0, static_cast<std::size_t>(size))));
    blob.remove_prefix(static_cast<std::size_t>(size));
  }
  // Bytes left over mean that the blob was not read as it was written.
  if (!blob.empty()) return bad;
  return ok_status();
}

// The key (term, part) without a rowid keeps the parts of one term side by side in part order. Row
// lengths do not depend on a term and have a table of their own, keyed by part alone.
constexpr const char* kPostingsSchema =
    "CREATE TABLE IF NOT EXISTS chunks_fts_postings (term TEXT NOT NULL, part INTEGER NOT NULL, "
    "rows BLOB NOT NULL, PRIMARY KEY (term, part)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS chunks_fts_lengths (part INTEGER PRIMARY KEY, sizes BLOB NOT "
    "NULL);";

// Writes a term's postings anew: its old parts go.
Status put_postings(SqliteStatement& drop, SqliteStatement& insert, const BuiltTerm& term) {
  // Deleting first also removes parts in which the term no longer has a row; inserting over the
  // old ones would leave those behind, and the plain INSERT would fail on the parts that exist.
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

// Term ranges the readers take one at a time (the vocabulary is walked in
// term order; an empty upper end is the end of the vocabulary).
const std::vector<std::pair<std::string, std::string>>& term_ranges() {
  // Initialised once even when several readers arrive together, as the language guarantees for a
  // local static. Each cut begins one range and ends the one before: "b" to below "d", for
  // example. The first range also takes digits and whatever else sorts before "b"; the last, from
  // byte 0x80 on, takes terms that begin outside ASCII.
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
  // Every reader has its own context and output vector; only the lengths, which are read, and the
  // atomic range counter are shared.
  BuildContext context{&sizes, impact_capacity(options.depth)};
  MVL_TRY(register_impacts_function(db, &context));
  MVL_TRY(db.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.mvl_vocab USING fts5vocab(main, chunks_fts, row)"));
  // The stamp check, the vocabulary and the walks have to see one state. The stamp is the first
  // thing read in this transaction, so whatever is read after it belongs to the state it names.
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
    // The counter hands each range to exactly one reader, and a reader that finishes early simply
    // takes the next, so ranges of unequal size do not leave threads idle.
    for (std::size_t r = next_range++; r < ranges.size(); r = next_range++) {
      SqliteStatement& vocab = ranges[r].second.empty() ? open_ended : bounded;
      vocab.reset();
      vocab.bind(1, ranges[r].first);
      if (!ranges[r].second.empty()) vocab.bind(2, ranges[r].second);
      // The range's terms are gathered first, so the vocabulary scan has ended before the walks
      // over the same index begin.
      std::vector<std::string> terms;
      while (true) {
        MVL_ASSIGN_OR_RETURN(auto row, vocab.step());
        if (!row) break;
        // Terms in fewer than `min_rows` rows get no lists.
        if (vocab.column_int64(1) >= options.min_rows) terms.push_back(vocab.column_text(0));
      }
      for (const std::string& term : terms) {
        impacts.reset();
        // Quoted so that the term is matched as text and not read as query syntax.
        impacts.bind(1, quote_fts_term(term))
            .bind(2, static_cast<std::int64_t>(impact_capacity(options.depth)));
        MVL_ASSIGN_OR_RETURN(auto row, impacts.step());
        if (!row || impacts.column_is_null(0)) continue;
        BuiltTerm built;
        built.term = term;
        // The view points into the current row of `impacts`, so it is parsed before the next
        // reset.
        MVL_TRY(parse_term_blob(impacts.column_blob_view(0), built));
        out.push_back(std::move(built));
      }
    }
    return ok_status();
  };
  // The reading sits in a lambda so that an early error still passes through the COMMIT and the
  // unregistering below, and so that its statements are gone before the transaction ends.
  Status done = read();
  (void)db.exec("COMMIT");
  // The context lives on this stack: the function must not keep it.
  Status unregistered = register_impacts_function(db, nullptr);
  // An error of the reading comes before one of the clean-up.
  if (done.ok()) return unregistered;
  return done;
}

// ---------------------------------------------------------------------------
// The journal of one connection's writes and the update by it

// Temporary (the connection's own): the first state of each chunk row the
// connection wrote since the table was last current, and the state that
// was (the connection's data version, which any other connection's commit
// changes, and the stamp). The triggers record a row's text as it was
// before its first change in the journal; a row the journal names as new
// did not exist then. While the table is to be rebuilt anyway (stale when
// the journal began, or the index empty, where a first pass writes every
// row), they record nothing.
constexpr const char* kJournalSchema = R"sql(
CREATE TEMP TABLE IF NOT EXISTS mvl_impact_journal (
  id INTEGER PRIMARY KEY, existed INTEGER NOT NULL, text TEXT, heading TEXT);
CREATE TEMP TABLE IF NOT EXISTS mvl_impact_base (
  one INTEGER PRIMARY KEY CHECK (one = 1), data_version INTEGER NOT NULL, stamp TEXT NOT NULL,
  rebuild INTEGER NOT NULL);
CREATE TEMP TRIGGER IF NOT EXISTS mvl_impact_ai AFTER INSERT ON main.chunks
WHEN NOT (SELECT rebuild FROM mvl_impact_base) BEGIN
  INSERT OR IGNORE INTO mvl_impact_journal(id, existed) VALUES (new.id, 0);
END;
CREATE TEMP TRIGGER IF NOT EXISTS mvl_impact_au AFTER UPDATE OF id, text, heading ON main.chunks
WHEN NOT (SELECT rebuild FROM mvl_impact_base) BEGIN
  INSERT OR IGNORE INTO mvl_impact_journal(id, existed, text, heading)
    VALUES (old.id, 1, old.text, old.heading);
  INSERT OR IGNORE INTO mvl_impact_journal(id, existed) VALUES (new.id, 0);
END;
CREATE TEMP TRIGGER IF NOT EXISTS mvl_impact_ad AFTER DELETE ON main.chunks
WHEN NOT (SELECT rebuild FROM mvl_impact_base) BEGIN
  INSERT OR IGNORE INTO mvl_impact_journal(id, existed, text, heading)
    VALUES (old.id, 1, old.text, old.heading);
END;
)sql";

// A change of more rows than this share of the index is cheaper rebuilt.
constexpr std::int64_t kJournalFloor = 2000;
// Together with the floor this allows, at a largest chunk id of 50000, a journal of 2000 + 50000 /
// 10 = 7000 rows; one more leads to a rebuild.
constexpr std::int64_t kJournalShare = 10;  // one tenth of the rows

// The base table stands for the whole journal, because `track_impact_changes` creates everything
// in one transaction. Whether the triggers are still there is checked apart, in
// `refresh_term_impacts`.
Result<bool> journal_exists(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("SELECT EXISTS(SELECT 1 FROM temp.sqlite_master WHERE "
                                         "type='table' AND name='mvl_impact_base')"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  return row && statement.column_int64(0) != 0;
}

// SQLite leaves this number unchanged for the connection's own commits. An equal number thus means
// that whatever changed since came through this connection, where the triggers could see it.
Result<std::int64_t> data_version(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached("PRAGMA main.data_version"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (!row) return Error{"no data version"};
  return statement.column_int64(0);
}

// Empties the journal and records the state the table is current for
// (`current` false: a state it is not current for, to be rebuilt).
Status reset_journal(SqliteConnection& db, std::int64_t version, const std::string& stamp,
                     bool current = true) {
  // The base row says from which state the journal counts, so both change together; callers run
  // this inside their transaction. With the fixed key 1 the REPLACE keeps a single row. `rebuild`
  // becomes 1 when `current` is false or `chunks` is empty, and the triggers then stay silent.
  MVL_TRY(db.exec("DELETE FROM temp.mvl_impact_journal"));
  MVL_ASSIGN_OR_RETURN(
      auto base, db.prepare_cached("INSERT OR REPLACE INTO temp.mvl_impact_base(one, data_version, "
                                   "stamp, rebuild) VALUES (1, ?1, ?2, NOT ?3 OR NOT EXISTS "
                                   "(SELECT 1 FROM main.chunks))"));
  return base.bind_all(version, stamp, static_cast<std::int64_t>(current ? 1 : 0)).run();
}

// The base row as read back: the state that the journal's entries start from.
struct JournalBase {
  std::int64_t data_version = 0;
  std::string stamp;
  bool rebuild = false;
};

// Empty when the base table has no row; the caller then takes the journal as unusable.
Result<std::optional<JournalBase>> journal_base(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached("SELECT data_version, stamp, rebuild FROM "
                                                         "temp.mvl_impact_base"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (!row) return std::optional<JournalBase>();
  return std::optional<JournalBase>(JournalBase{statement.column_int64(0), statement.column_text(1),
                                                statement.column_int64(2) != 0});
}

// The tokenizer option of `chunks_fts` as written in its definition,
// quoted anew for a table of the same tokens; empty when it has none.
Result<std::string> tokenizer_option(SqliteConnection& db) {
  // The scratch tables of an update have to split text exactly as `chunks_fts` does, or the terms
  // counted there would not be those of the stored lists.
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare("SELECT sql FROM main.sqlite_master WHERE type='table' AND "
                                  "name='chunks_fts'"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (!row) return Error{"no full-text index"};
  const std::string definition = statement.column_text(0);
  // Searched in lower case but copied from the original: folding byte by byte keeps every position
  // the same in both strings.
  std::string lower = definition;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = lower.find("tokenize");
  if (at == std::string::npos) return std::string();
  // Past the eight letters of the word, then over blanks and the equals sign to the opening quote.
  at += 8;
  while (at < definition.size() && (definition[at] == ' ' || definition[at] == '=')) ++at;
  if (at >= definition.size() || (definition[at] != '\'' && definition[at] != '"'))
    return Error{"a tokenizer option not understood"};
  const char quote = definition[at];
  std::string value;
  for (++at;; ++at) {
    if (at >= definition.size()) return Error{"a tokenizer option not understood"};
    if (definition[at] == quote) {
      // A doubled quote inside a quoted value stands for one quote and does not end it.
      if (at + 1 < definition.size() && definition[at + 1] == quote) {
        value.push_back(quote);
        ++at;
        continue;
      }
      break;
    }
    value.push_back(definition[at]);
  }
  // Always written with single quotes, whatever the definition used: tokenize="unicode61
  // tokenchars '_'" comes out as tokenize='unicode61 tokenchars ''_'''. The leading comma lets the
  // result follow the column list directly.
  std::string quoted = ", tokenize='";
  for (char c : value) {
    if (c == '\'') quoted.push_back('\'');
    quoted.push_back(c);
  }
  return quoted + "'";
}

// What the journal means for one term. A rewritten row that had the term and still has it stands
// in both lists, with its old hits in `gone` and its new ones in `added`.
struct TermChange {
  std::vector<ImpactRowChange> gone;
  std::vector<ImpactRowChange> added;
};

// The hits per term and row of a scratch full-text table's rows.
Status collect_hits(SqliteConnection& db, const char* vocab, bool added,
                    std::map<std::string, TermChange>& out) {
  // An `instance` vocabulary has one row per occurrence, so the count per term and row is the
  // number of hits over both columns, the same count `impact_row` makes.
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare(std::string("SELECT term, doc, count(*) FROM ") +
                                                  vocab + " GROUP BY term, doc"));
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    TermChange& change = out[statement.column_text(0)];
    // The token count stays 0 here. Added rows get theirs in `update_by_journal`; lost rows need
    // none, because they are found by rowid.
    ImpactRowChange hits{statement.column_int64(1),
                         static_cast<std::uint32_t>(statement.column_int64(2)), 0};
    (added ? change.added : change.gone).push_back(hits);
  }
  return ok_status();
}

// The row's stored length in tokens, all columns.
Result<std::uint32_t> stored_tokens(SqliteStatement& sizes, std::int64_t rowid) {
  sizes.reset();
  sizes.bind(1, rowid);
  MVL_ASSIGN_OR_RETURN(auto row, sizes.step());
  // An error and not a zero, since a row taken as empty would be placed first in its group.
  if (!row) return Error{"a changed row without its stored length"};
  return docsize_tokens(sizes.column_blob_view(0));
}

}  // namespace

// Edits a decoded term in place: lost rows first, then gained ones, so that a rewritten row leaves
// its old place before it takes the new one. `groups` must be in order of hits. `keep` caps the
// rows stored per group and `serve` is the number a reader may ask for. False means that the lists
// contradict the change; `term` is then half edited and has to be thrown away.
bool apply_impact_changes(TermImpacts& term, const std::vector<ImpactRowChange>& gone,
                          const std::vector<ImpactRowChange>& added, std::size_t keep,
                          std::size_t serve, bool& short_group) {
  short_group = false;
  auto& groups = term.groups;
  auto group_of = [&](std::uint32_t hits) {
    return std::lower_bound(groups.begin(), groups.end(), hits,
                            [](const ImpactGroup& g, std::uint32_t h) { return g.hits < h; });
  };
  for (const ImpactRowChange& row : gone) {
    auto group = group_of(row.hits);
    if (group == groups.end() || group->hits != row.hits || group->rows == 0 || term.rows <= 0)
      return false;
    --term.rows;
    --group->rows;
    // Not finding the row is no error in itself: a cut group counts rows that it does not store.
    auto at = std::find(group->rowids.begin(), group->rowids.end(), row.rowid);
    if (at != group->rowids.end()) {
      group->tokens.erase(group->tokens.begin() + (at - group->rowids.begin()));
      // `rows` is already lowered here. A group of 3 with 3 stored gives 2 < 3, so the missing row
      // had to be stored and the lists are wrong; a group of 5 with 3 stored gives 4, and the row
      // was one of the two unstored.
      group->rowids.erase(at);
    } else if (group->rows < group->rowids.size()) {
      return false;  // a complete group must hold every row it loses
    }
    // Empty groups are dropped, so a later gain with the same hits starts a new one that counts as
    // complete.
    if (group->rows == 0) groups.erase(group);
  }
  for (const ImpactRowChange& row : added) {
    auto group = group_of(row.hits);
    if (group == groups.end() || group->hits != row.hits) {
      ImpactGroup made;
      made.hits = row.hits;
      // Inserted at the place the search gave, which keeps the order by hits; the iterator is
      // taken anew because the insertion may move the groups.
      group = groups.insert(group, std::move(made));
    }
    // Taken before the count goes up, since afterwards the group would look cut by the very row
    // that is being added. A group just made has 0 of 0 rows and is complete.
    const bool was_complete = group->rows <= group->rowids.size();
    ++term.rows;
    ++group->rows;
    // Where the row goes by (tokens, rowid) among the stored ones; past
    // the last of a group that is not complete, it lies among the rows
    // not stored.
    std::size_t at = 0;
    while (at < group->rowids.size() &&
           std::pair(group->tokens[at], group->rowids[at]) < std::pair(row.tokens, row.rowid)) {
      ++at;
    }
    // Say (4,10) and (6,3) are stored of five rows. A new (5,20) goes between them, but (8,20) may
    // rank behind an unstored row such as (7,1), so storing it would claim an order that is not
    // known.
    if (at == group->rowids.size() && !was_complete) continue;
    group->tokens.insert(group->tokens.begin() + static_cast<std::ptrdiff_t>(at), row.tokens);
    group->rowids.insert(group->rowids.begin() + static_cast<std::ptrdiff_t>(at), row.rowid);
    // Over the capacity the last pair goes. It stays counted in `rows`, so the group becomes a cut
    // one.
    if (group->rowids.size() > keep) {
      group->tokens.pop_back();
      group->rowids.pop_back();
    }
  }
  for (ImpactGroup& group : groups) {
    group.complete = group.rows <= group.rowids.size();
    // With `serve` 100, a group of 150 rows with 99 stored is short, while one of 60 rows with all
    // 60 stored is not. The room between `serve` and `keep` lets a group lose some rows before its
    // term has to be walked again.
    if (group.rowids.size() < std::min<std::uint64_t>(serve, group.rows)) short_group = true;
  }
  return true;
}

namespace {

// The stored row lengths of the rows the journal names, as they are now.
Status update_lengths(SqliteConnection& db) {
  // In id order, so the rows of one part follow each other and each part is read and written once.
  // The outer join gives a deleted row a NULL length, which clears its slot.
  MVL_ASSIGN_OR_RETURN(auto rows,
                       db.prepare("SELECT j.id, d.sz FROM temp.mvl_impact_journal j LEFT JOIN "
                                  "main.chunks_fts_docsize d ON d.id = j.id ORDER BY j.id"));
  MVL_ASSIGN_OR_RETURN(auto load, db.prepare("SELECT sizes FROM chunks_fts_lengths WHERE part=?1"));
  MVL_ASSIGN_OR_RETURN(auto store, db.prepare("INSERT OR REPLACE INTO chunks_fts_lengths(part, "
                                              "sizes) VALUES(?1,?2)"));
  MVL_ASSIGN_OR_RETURN(auto drop, db.prepare("DELETE FROM chunks_fts_lengths WHERE part=?1"));
  std::vector<std::uint32_t> slots;
  std::optional<std::int64_t> part;
  // Writes the part worked on so far; does nothing before the first one.
  auto write = [&]() -> Status {
    if (!part) return ok_status();
    const std::string blob = encode_length_part(slots);
    // An empty encoding means that no slot of the part has a length, and such a part has no row in
    // the table.
    if (blob.empty()) {
      drop.reset();
      drop.bind(1, *part);
      return drop.run();
    }
    store.reset();
    store.bind(1, *part);
    store.bind_blob(2, blob);
    return store.run();
  };
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, rows.step());
    if (!row) break;
    const std::int64_t id = rows.column_int64(0);
    const std::int64_t of = id >> kLengthPartBits;
    // The empty optional differs from every number, so the first row also loads its part.
    if (part != of) {
      MVL_TRY(write());
      part = of;
      load.reset();
      load.bind(1, of);
      MVL_ASSIGN_OR_RETURN(auto found, load.step());
      // A part not stored yet starts as all zeros. The query is reset before the table it reads is
      // written.
      const bool decoded = !found || decode_length_part(load.column_blob_view(0), slots);
      if (!found) slots.assign(std::size_t{1} << kLengthPartBits, 0);
      load.reset();
      if (!decoded) return Error{"bad row lengths of the ranking data"};
    }
    const std::uint32_t tokens =
        rows.column_is_null(1) ? 0 : docsize_tokens(rows.column_blob_view(1));
    slots[static_cast<std::size_t>(id - (of << kLengthPartBits))] = tokens;
  }
  // The last part has no following one to trigger its write.
  return write();
}

// A term's postings after it lost the rows `gone` and gained `added`:
// false when they do not fit (a lost row they do not hold, a gained one
// they hold already), for the caller to rebuild.
Result<bool> update_postings(SqliteStatement& load, SqliteStatement& store, SqliteStatement& drop,
                             const std::string& term, const TermChange& change) {
  // The changes grouped by part, lost rowids beside gained rows, so that a part touched by many
  // rows is decoded and encoded only once.
  std::map<std::int64_t, std::pair<std::vector<std::int64_t>, std::vector<PostingRow>>> parts;
  for (const ImpactRowChange& row : change.gone)
    parts[row.rowid >> kPostingPartBits].first.push_back(row.rowid);
  for (const ImpactRowChange& row : change.added)
    parts[row.rowid >> kPostingPartBits].second.push_back({row.rowid, row.hits});
  std::vector<PostingRow> rows;
  for (const auto& [part, edit] : parts) {
    rows.clear();
    load.reset();
    load.bind(1, term).bind(2, part);
    MVL_ASSIGN_OR_RETURN(auto found, load.step());
    // A part that is not there counts as decoded with no rows: fine for gained rows, while a lost
    // row then fails to be found below.
    const bool decoded = !found || decode_posting_part(load.column_blob_view(0), part, rows);
    // Done reading before the part is written.
    load.reset();
    if (!decoded) return false;
    auto at = [&](std::int64_t rowid) {
      return std::lower_bound(rows.begin(), rows.end(), rowid,
                              [](const PostingRow& r, std::int64_t id) { return r.rowid < id; });
    };
    // Losses before gains, since a rewritten row is in both lists and would otherwise be refused
    // as already held.
    for (const std::int64_t rowid : edit.first) {
      auto where = at(rowid);
      if (where == rows.end() || where->rowid != rowid) return false;
      rows.erase(where);
    }
    for (const PostingRow& row : edit.second) {
      auto where = at(row.rowid);
      if (where != rows.end() && where->rowid == row.rowid) return false;
      rows.insert(where, row);
    }
    // A part without rows is deleted, not stored as an empty blob.
    if (rows.empty()) {
      drop.reset();
      drop.bind(1, term).bind(2, part);
      MVL_TRY(drop.run());
      continue;
    }
    const std::string blob = encode_posting_part(rows, part);
    store.reset();
    store.bind(1, term).bind(2, part);
    store.bind_blob(3, blob);
    MVL_TRY(store.run());
  }
  return true;
}

// The table brought up to date by the journal's changes, in the caller's
// write transaction; false (nothing written) when the journal cannot say
// (a row's lists do not fit the change), for the caller to rebuild.
Result<bool> update_by_journal(SqliteConnection& db, const ImpactOptions& options,
                               std::size_t& written) {
  // Compares what the changed rows held before with what they hold now. Both texts are tokenized
  // in scratch tables, the hits per term are collected, and each touched term's lists are edited,
  // walked anew or removed. False or an error can come after some terms are written, so the caller
  // may commit only on true.
  MVL_ASSIGN_OR_RETURN(std::string tokenize, tokenizer_option(db));
  // Tables left by an earlier failed update are dropped first, each vocabulary before the table it
  // reads. The comparisons use IS because it also holds between two NULLs, so an unchanged missing
  // heading does not count as a change.
  MVL_TRY(db.exec(
      "DROP TABLE IF EXISTS temp.mvl_impact_gone_terms; DROP TABLE IF EXISTS "
      "temp.mvl_impact_new_terms; DROP TABLE IF EXISTS temp.mvl_impact_gone; DROP TABLE IF EXISTS "
      "temp.mvl_impact_new;"
      "CREATE VIRTUAL TABLE temp.mvl_impact_gone USING fts5(text, heading" +
      tokenize +
      ");"
      "CREATE VIRTUAL TABLE temp.mvl_impact_new USING fts5(text, heading" +
      tokenize +
      ");"
      "CREATE VIRTUAL TABLE temp.mvl_impact_gone_terms USING fts5vocab(temp, mvl_impact_gone, "
      "instance);"
      "CREATE VIRTUAL TABLE temp.mvl_impact_new_terms USING fts5vocab(temp, mvl_impact_new, "
      "instance);"
      // A row rewritten with the text it had holds the terms it held.
      "INSERT INTO temp.mvl_impact_gone(rowid, text, heading) SELECT j.id, j.text, j.heading "
      "FROM temp.mvl_impact_journal j WHERE j.existed = 1 AND NOT EXISTS (SELECT 1 FROM "
      "main.chunks c WHERE c.id = j.id AND c.text IS j.text AND c.heading IS j.heading);"
      "INSERT INTO temp.mvl_impact_new(rowid, text, heading) SELECT c.id, c.text, c.heading "
      "FROM temp.mvl_impact_journal j JOIN main.chunks c ON c.id = j.id WHERE NOT (j.existed = 1 "
      "AND c.text IS j.text AND c.heading IS j.heading);"));
  // Runs even when no term changes below.
  MVL_TRY(update_lengths(db));
  std::map<std::string, TermChange> changes;
  MVL_TRY(collect_hits(db, "temp.mvl_impact_gone_terms", false, changes));
  MVL_TRY(collect_hits(db, "temp.mvl_impact_new_terms", true, changes));
  MVL_TRY(db.exec(
      "DROP TABLE temp.mvl_impact_gone_terms; DROP TABLE temp.mvl_impact_new_terms; DROP TABLE "
      "temp.mvl_impact_gone; DROP TABLE temp.mvl_impact_new;"));
  // Rows touched without a change of text end here; only the caller's stamps still have to be
  // renewed.
  if (changes.empty()) return true;

  {
    MVL_ASSIGN_OR_RETURN(auto sizes,
                         db.prepare("SELECT sz FROM main.chunks_fts_docsize WHERE id=?1"));
    // A row usually gains many terms, so its length is looked up once and kept.
    std::unordered_map<std::int64_t, std::uint32_t> lengths;
    for (auto& [term, change] : changes) {
      for (ImpactRowChange& row : change.added) {
        auto [at, fresh] = lengths.try_emplace(row.rowid, 0);
        if (fresh) {
          // A row the full-text index does not hold: the journal cannot say.
          auto tokens = stored_tokens(sizes, row.rowid);
          if (!tokens.ok()) return false;
          at->second = *tokens;
        }
        row.tokens = at->second;
      }
    }
  }

  // Without `sizes`, each walked row's length comes from FTS5 itself.
  BuildContext context{nullptr, impact_capacity(options.depth)};
  MVL_TRY(register_impacts_function(db, &context));
  auto update = [&]() -> Result<bool> {
    MVL_TRY(db.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.mvl_vocab USING fts5vocab(main, chunks_fts, "
        "row)"));
    MVL_ASSIGN_OR_RETURN(auto lookup,
                         db.prepare("SELECT rows, groups FROM chunks_fts_impact WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(auto count, db.prepare("SELECT doc FROM temp.mvl_vocab WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(auto walk,
                         db.prepare("SELECT mvl_impacts(chunks_fts, ?2) FROM main.chunks_fts "
                                    "WHERE chunks_fts MATCH ?1 LIMIT 1"));
    MVL_ASSIGN_OR_RETURN(auto store, db.prepare("INSERT OR REPLACE INTO chunks_fts_impact(term, "
                                                "rows, groups) VALUES(?1,?2,?3)"));
    MVL_ASSIGN_OR_RETURN(auto drop, db.prepare("DELETE FROM chunks_fts_impact WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(auto drop_postings,
                         db.prepare("DELETE FROM chunks_fts_postings WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(
        auto insert_part,
        db.prepare("INSERT INTO chunks_fts_postings(term, part, rows) VALUES(?1,?2,?3)"));
    MVL_ASSIGN_OR_RETURN(
        auto load_part,
        db.prepare("SELECT rows FROM chunks_fts_postings WHERE term=?1 AND part=?2"));
    MVL_ASSIGN_OR_RETURN(auto store_part,
                         db.prepare("INSERT OR REPLACE INTO chunks_fts_postings(term, part, rows) "
                                    "VALUES(?1,?2,?3)"));
    MVL_ASSIGN_OR_RETURN(auto drop_part,
                         db.prepare("DELETE FROM chunks_fts_postings WHERE term=?1 AND part=?2"));
    auto put = [&](const std::string& term, std::int64_t rows, std::string_view groups) -> Status {
      // Counts the terms whose lists were written, which the caller reports; removed terms are not
      // counted.
      ++written;
      store.reset();
      store.bind(1, term).bind(2, rows);
      store.bind_blob(3, groups);
      return store.run();
    };
    // Both tables together, so that a term dropped from one keeps nothing in the other.
    auto remove = [&](const std::string& term) -> Status {
      drop.reset();
      drop.bind(1, term);
      MVL_TRY(drop.run());
      drop_postings.reset();
      drop_postings.bind(1, term);
      return drop_postings.run();
    };
    // The term's lists walked anew over its rows.
    auto walk_term = [&](const std::string& term) -> Status {
      walk.reset();
      walk.bind(1, quote_fts_term(term))
          .bind(2, static_cast<std::int64_t>(impact_capacity(options.depth)));
      MVL_ASSIGN_OR_RETURN(auto row, walk.step());
      // No row means that the term has left the index.
      if (!row || walk.column_is_null(0)) return remove(term);
      BuiltTerm built;
      built.term = term;
      MVL_TRY(parse_term_blob(walk.column_blob_view(0), built));
      // The walk counts the rows as they are now, and that count decides whether the term still
      // earns its lists.
      if (built.rows < options.min_rows) return remove(term);
      MVL_TRY(put(term, built.rows, built.groups));
      return put_postings(drop_postings, insert_part, built);
    };

    for (auto& [term, change] : changes) {
      lookup.reset();
      lookup.bind(1, term);
      MVL_ASSIGN_OR_RETURN(auto found, lookup.step());
      if (!found) {
        // A term kept by no list may have reached `min_rows` by the rows it gained.
        if (change.added.size() <= change.gone.size()) continue;
        // Reached only when the term gained more rows than it lost; otherwise it cannot have risen
        // to the limit. With `min_rows` 50, a term at 49 rows that gains one and loses none is
        // counted here at 50 and gets its lists. The vocabulary gives that count without a walk.
        count.reset();
        count.bind(1, term);
        MVL_ASSIGN_OR_RETURN(auto counted, count.step());
        if (counted && count.column_int64(0) >= options.min_rows) MVL_TRY(walk_term(term));
        continue;
      }
      TermImpacts stored;
      stored.rows = lookup.column_int64(0);
      auto groups = decode_impact_groups(lookup.column_blob_view(1));
      if (!groups.ok()) return false;
      stored.groups = std::move(groups).value();
      bool short_group = false;
      // The edit works on the decoded copy, so nothing of this term is written when it does not
      // fit.
      if (!apply_impact_changes(stored, change.gone, change.added, impact_capacity(options.depth),
                                options.depth, short_group))
        return false;
      // Checked before the short groups, since a term about to be removed needs no walk.
      if (stored.rows < options.min_rows) {
        MVL_TRY(remove(term));
      } else if (short_group) {
        // Rows it lost leave a group with fewer rows stored than it serves.
        MVL_TRY(walk_term(term));
      } else {
        // The cheap way, with a cost that follows the change and not the term's number of rows.
        // The two other branches deal with the postings themselves, so only this one edits them.
        MVL_TRY(put(term, stored.rows, encode_impact_groups(stored.groups)));
        MVL_ASSIGN_OR_RETURN(bool fitted,
                             update_postings(load_part, store_part, drop_part, term, change));
        if (!fitted) return false;
      }
    }
    return true;
  };
  // Run as a lambda so that every way out of it, errors included, passes the unregistering before
  // `context` goes.
  Result<bool> done = update();
  Status unregistered = register_impacts_function(db, nullptr);
  MVL_TRY(unregistered);
  return done;
}

// The whole table built anew for the current state; `build.rebuilt` when
// it was written.
Status rebuild_table(SqliteConnection& db, const ImpactOptions& options, bool journal,
                     ImpactBuild& build) {
  // The stamp and the row lengths of one state.
  DocSizes sizes;
  std::string stamp;
  {
    // One read transaction for both, so that the lengths are those of the state the stamp names.
    // It ends before the readers start; each of them checks the stamp again in a transaction of
    // its own.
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
  // A database in memory or a temporary one has no file name that a second connection could open,
  // so its terms are read on `db` itself. A thread count of 0 is taken as 1.
  const unsigned threads = file == nullptr || *file == '\0' ? 1 : std::max(1u, options.threads);
  std::atomic<std::size_t> next_range{0};
  // One slot per thread in both vectors, sized before the threads start, so no lock is needed.
  std::vector<std::vector<BuiltTerm>> parts(threads);
  std::vector<Status> outcomes(threads, ok_status());
  if (threads == 1) {
    outcomes[0] = read_terms(db, options, sizes, stamp, next_range, parts[0]);
  } else {
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        // A connection per thread, because each needs its own read transaction and its own
        // registration of `mvl_impacts`.
        auto reader = open_index_db_readonly(file, VectorAccess::not_needed);
        if (!reader.ok()) {
          outcomes[t] = std::move(reader).take_error();
          return;
        }
        outcomes[t] = read_terms(*reader, options, sizes, stamp, next_range, parts[t]);
      });
    }
    // All are joined before any outcome is looked at; the threads refer to locals of this
    // function.
    for (auto& reader : readers) reader.join();
  }
  for (Status& outcome : outcomes) {
    // Looked for first over all readers, so that a change under the reading wins over other
    // errors. The call then succeeds with `rebuilt` still false, and the stored tables stay as
    // they were.
    if (!outcome.ok() && outcome.code() == ErrorCode::changed_while_read) return ok_status();
  }
  for (Status& outcome : outcomes) MVL_TRY(outcome);

  std::vector<BuiltTerm> terms;
  for (auto& part : parts) {
    for (auto& term : part) terms.push_back(std::move(term));
  }
  // The readers deliver their ranges in no fixed order. Sorted by term, the rows go into the
  // tables in key order, each behind the one before.
  std::sort(terms.begin(), terms.end(),
            [](const BuiltTerm& a, const BuiltTerm& b) { return a.term < b.term; });

  // The long reading above held no write lock; only the writing does. IMMEDIATE takes the lock
  // before the stamp is read again, so no other writer can come between that check and the commit.
  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  MVL_ASSIGN_OR_RETURN(auto now, fts_state_stamp(db.handle()));
  // Another writer came in between: the data read is of an older state.
  if (now != stamp) return ok_status();
  MVL_TRY(db.exec(
      "CREATE TABLE IF NOT EXISTS chunks_fts_impact (term TEXT PRIMARY KEY, rows INTEGER NOT NULL, "
      "groups BLOB NOT NULL) WITHOUT ROWID;"
      "DELETE FROM chunks_fts_impact;"));
  // Everything old goes, the lists of terms that have since become rare included.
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
    // One buffer used for part after part; it is cleared each time so that no length of the
    // previous part shows through in a gap.
    std::vector<std::uint32_t> slots(std::size_t{1} << kLengthPartBits, 0);
    for (std::size_t i = 0; i < ids.size();) {
      const std::int64_t part = ids[i] >> kLengthPartBits;
      std::fill(slots.begin(), slots.end(), 0);
      // Relies on the ids being sorted: a part ends where the shifted id changes. The slot is the
      // id less the first id of its part.
      for (; i < ids.size() && (ids[i] >> kLengthPartBits) == part; ++i)
        slots[static_cast<std::size_t>(ids[i] - (part << kLengthPartBits))] = sizes.sizes()[i];
      const std::string blob = encode_length_part(slots);
      insert_lengths.reset();
      insert_lengths.bind(1, part);
      insert_lengths.bind_blob(2, blob);
      MVL_TRY(insert_lengths.run());
    }
  }
  // Both values name the stamp just confirmed and commit together with the tables they describe.
  MVL_TRY(meta_set(db, kImpactMetaKey, wanted));
  MVL_TRY(meta_set(db, kPostingsMetaKey, postings_meta_value(stamp)));
  if (journal) {
    // Read while the write lock is held, so no other connection's commit can fall between this
    // number and the state being written.
    MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
    MVL_TRY(reset_journal(db, version, stamp));
  }
  MVL_TRY(transaction.commit());
  // Only after the commit, so an error on the way never reports a rebuilt table.
  build.rebuilt = true;
  build.terms = terms.size();
  return ok_status();
}

}  // namespace

// The number of groups, then for each its hits, all its rows, the stored rows, and per stored row
// the length as a difference and the rowid in full. Two hits, five rows and the stored pairs
// (4,10), (6,3) give 2 5 2 4 10 2 3. Lengths must not fall within a group, or the unsigned
// difference would wrap.
std::string encode_impact_groups(const std::vector<ImpactGroup>& groups) {
  std::string out;
  put_varint(out, groups.size());
  for (const ImpactGroup& group : groups) {
    const std::uint64_t stored = group.rowids.size();
    put_varint(out, group.hits);
    // A group whose total was left at 0 gets one that agrees with its `complete` flag: one more
    // than the stored rows marks it as cut.
    put_varint(out, group.rows != 0 ? group.rows : (group.complete ? stored : stored + 1));
    put_varint(out, stored);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < group.rowids.size(); ++i) {
      put_varint(out, group.tokens[i] - previous);
      previous = group.tokens[i];
      put_varint(out, static_cast<std::uint64_t>(group.rowids[i]));
    }
  }
  return out;
}

// The reverse, keeping at most the `first` rows of each group; since they are stored shortest
// first, those are the best ones. Any contradiction in the numbers makes the whole blob an error.
Result<std::vector<ImpactGroup>> decode_impact_groups(std::string_view blob, std::size_t first) {
  const Error bad{"bad ranking data of a term"};
  std::uint64_t count = 0;
  // Bounds the allocation below: every group takes bytes of its own, so more groups than bytes
  // cannot be.
  if (!get_varint(blob, count) || count > blob.size()) return bad;
  std::vector<ImpactGroup> groups(static_cast<std::size_t>(count));
  for (ImpactGroup& group : groups) {
    std::uint64_t hits = 0, in_group = 0, rows = 0;
    if (!get_varint(blob, hits) || !get_varint(blob, in_group) || !get_varint(blob, rows) ||
        rows > blob.size() || in_group < rows) {
      return bad;
    }
    const std::uint64_t kept = std::min<std::uint64_t>(rows, first);
    group.hits = static_cast<std::uint32_t>(hits);
    group.rows = in_group;
    // Measured by the rows kept, not by those stored: 5 rows, all stored, read with `first` 3 give
    // a group that is not complete.
    group.complete = in_group == kept;
    group.tokens.reserve(static_cast<std::size_t>(kept));
    group.rowids.reserve(static_cast<std::size_t>(kept));
    std::uint64_t tokens = 0;
    for (std::uint64_t i = 0; i < kept; ++i) {
      std::uint64_t delta = 0, rowid = 0;
      if (!get_varint(blob, delta) || !get_varint(blob, rowid)) return bad;
      tokens += delta;
      group.tokens.push_back(static_cast<std::uint32_t>(tokens));
      group.rowids.push_back(static_cast<std::int64_t>(rowid));
    }
    // The rows not kept: two varints each, every one ending in a byte
    // without its high bit.
    std::uint64_t ends = 2 * (rows - kept);
    // Skips them without decoding. With 5 rows stored and 3 kept, four varints remain, so the loop
    // stops just behind the fourth byte that lacks the high bit, where the next group begins.
    std::size_t at = 0;
    for (; ends > 0 && at < blob.size(); ++at)
      ends -= (static_cast<unsigned char>(blob[at]) & 0x80) == 0 ? 1 : 0;
    if (ends > 0) return bad;
    blob.remove_prefix(at);
  }
  if (!blob.empty()) return bad;
  return groups;
}

namespace {

// Per row the distance from the previous rowid and the hits. The first distance counts from the
// first id of the part, so rows 3 and 10 places into it are stored as 3 and 7 and stay small
// however large the rowids are. A reader therefore needs the part number to decode.
std::string encode_rows(std::span<const PostingRow> rows, std::int64_t part) {
  std::string out;
  out.reserve(rows.size() * 3);
  std::int64_t previous = part << kPostingPartBits;
  for (const PostingRow& row : rows) {
    put_varint(out, static_cast<std::uint64_t>(row.rowid - previous));
    put_varint(out, row.hits);
    previous = row.rowid;
  }
  return out;
}

}  // namespace

// `rows` has to lie within `part` and increase by rowid.
std::string encode_posting_part(const std::vector<PostingRow>& rows, std::int64_t part) {
  return encode_rows(rows, part);
}

// Cuts the rows where the shifted rowid changes. In rowid order each part comes out once; rows out
// of order could yield the same part twice, which the key of the postings table refuses.
std::vector<std::pair<std::int64_t, std::string>> encode_posting_parts(
    const std::vector<PostingRow>& rows) {
  std::vector<std::pair<std::int64_t, std::string>> parts;
  for (std::size_t from = 0; from < rows.size();) {
    const std::int64_t part = rows[from].rowid >> kPostingPartBits;
    std::size_t to = from + 1;
    while (to < rows.size() && (rows[to].rowid >> kPostingPartBits) == part) ++to;
    parts.emplace_back(part, encode_rows(std::span(rows).subspan(from, to - from), part));
    from = to;
  }
  return parts;
}

// Appends to `out` without clearing it, so a caller that reuses the vector empties it first. On
// false, rows read before the fault may already be in it.
bool decode_posting_part(std::string_view blob, std::int64_t part, std::vector<PostingRow>& out) {
  PostingPartReader reader(blob, part);
  PostingRow row;
  while (reader.next(row)) out.push_back(row);
  return !reader.bad();
}

// Two bytes per slot, low byte first, with the zeros at the end left off: 5, 0, 300, 0, 0 becomes
// 05 00 00 00 2C 01. A part of zeros only gives an empty string, on which `update_lengths` deletes
// the row. Lengths above `kLengthTooLong` are stored as that value.
std::string encode_length_part(const std::vector<std::uint32_t>& slots) {
  std::size_t used = slots.size();
  while (used > 0 && slots[used - 1] == 0) --used;
  std::string out;
  out.reserve(used * 2);
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint32_t value = std::min<std::uint32_t>(slots[i], kLengthTooLong);
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
  }
  return out;
}

// Slots past the end of the blob read as 0, which restores the zeros left off. An odd size or more
// slots than a part has is refused.
bool decode_length_part(std::string_view blob, std::vector<std::uint32_t>& slots) {
  slots.assign(std::size_t{1} << kLengthPartBits, 0);
  if (blob.size() % 2 != 0 || blob.size() / 2 > slots.size()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  for (std::size_t i = 0; i < blob.size() / 2; ++i)
    slots[i] = static_cast<std::uint32_t>(bytes[2 * i]) |
               (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8);
  return true;
}

// Compared as a whole string, so another format or another stamp makes the postings stale alike.
std::string postings_meta_value(std::string_view stamp) {
  return std::string(kPostingsFormat) + " " + std::string(stamp);
}

// A short mark for the state of the full-text index: a hash over two records of `chunks_fts_data`
// with their ids, and the number of records found. It reads two rows however large the index is,
// so it can be taken at each check. The caller's transaction decides which state it sees.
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
    // Back to OK so that the loop goes on; it is left with SQLITE_DONE at the end or with the
    // error that stopped it. A failed prepare skips the loop and is reported below.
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
    // Taken before the statement is finalized, while the connection still holds the message of
    // this failure.
    Error error = sql_error(db, rc);
    sqlite3_finalize(statement);
    return error;
  }
  sqlite3_finalize(statement);
  return fnv1a64_hex_of(hash) + "-" + std::to_string(records);
}

// The depth is part of the value, so lists made for another depth do not pass as current.
std::string impact_meta_value(std::size_t depth, std::string_view stamp) {
  return std::string(kImpactFormat) + " " + std::to_string(depth) + " " + std::string(stamp);
}

// Starts the journal for this connection; a second call changes nothing. Creating the tables and
// triggers, reading the state and writing the base row share one transaction, so no half-made
// journal stays behind on an error.
Status track_impact_changes(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(bool exists, journal_exists(db));
  if (exists) return ok_status();
  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db));
  MVL_TRY(db.exec(kJournalSchema));
  // The version first: a commit by another connection after it shows.
  MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
  MVL_ASSIGN_OR_RETURN(auto stamp, fts_state_stamp(db.handle()));
  // Of this format and state (of any depth): else it is rebuilt anyway.
  const std::optional<std::string> meta = meta_get(db, kImpactMetaKey);
  // Compares only the beginning and the end of the value, which leaves the depth between them
  // open; `refresh_term_impacts` compares it in full later.
  const bool current = meta && meta->starts_with(std::string(kImpactFormat) + " ") &&
                       meta->ends_with(" " + stamp) &&
                       meta_get(db, kPostingsMetaKey) == postings_meta_value(stamp);
  MVL_TRY(reset_journal(db, version, stamp, current));
  return transaction.commit();
}

// Tries the cheapest way first: nothing to do, then the update by the journal, then the rebuild if
// `options.rebuild` allows it. The result tells which happened; with neither `updated` nor
// `rebuilt` set, the data was current, a rebuild was not wanted, or the index changed while it was
// read.
Result<ImpactBuild> refresh_term_impacts(SqliteConnection& db, const ImpactOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  ImpactBuild build;
  if (options.depth == 0) return build;
  MVL_ASSIGN_OR_RETURN(bool journal, journal_exists(db));

  // The update by the journal, in one write transaction that sees every
  // commit up to it: only when no other connection wrote since the table
  // was current and the change is a small share of the index.
  {
    // With a journal the write lock is taken at once, since an update may follow; without one this
    // block only reads and compares.
    MVL_ASSIGN_OR_RETURN(auto transaction,
                         SqliteTransaction::begin(db, journal ? "BEGIN IMMEDIATE" : "BEGIN"));
    MVL_ASSIGN_OR_RETURN(auto stamp, fts_state_stamp(db.handle()));
    const std::optional<std::string> meta = meta_get(db, kImpactMetaKey);
    const std::optional<std::string> postings = meta_get(db, kPostingsMetaKey);
    if (meta == impact_meta_value(options.depth, stamp) && postings == postings_meta_value(stamp)) {
      if (journal) {
        MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
        MVL_ASSIGN_OR_RETURN(auto base, journal_base(db));
        // The lists fit the present state, so journaled rows are of no use any more. The base row
        // is written anew only if it names another state or had silenced the triggers; otherwise
        // emptying the journal is enough.
        if (!base || base->rebuild || base->data_version != version || base->stamp != stamp)
          MVL_TRY(reset_journal(db, version, stamp));
        else MVL_TRY(db.exec("DELETE FROM temp.mvl_impact_journal"));
        MVL_TRY(transaction.commit());
      }
      return build;
    }
    if (journal) {
      MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
      MVL_ASSIGN_OR_RETURN(auto base, journal_base(db));
      // The journal is usable when three states agree: nobody else has committed since its base,
      // and both stored values name the base's stamp, not the present one. The entries then lead
      // exactly from the stored lists to the present rows.
      bool fits = base && !base->rebuild && base->data_version == version &&
                  meta == impact_meta_value(options.depth, base->stamp) &&
                  postings == postings_meta_value(base->stamp);
      if (fits) {
        // Its triggers still in place (dropping `chunks` drops them), and
        // a change small enough.
        MVL_ASSIGN_OR_RETURN(
            auto sizes,
            db.prepare("SELECT (SELECT count(*) FROM temp.mvl_impact_journal), (SELECT "
                       "coalesce(max(id), 0) FROM main.chunks), (SELECT count(*) FROM "
                       "temp.sqlite_master WHERE type = 'trigger' AND name IN ('mvl_impact_ai', "
                       "'mvl_impact_au', 'mvl_impact_ad'))"));
        MVL_ASSIGN_OR_RETURN(auto row, sizes.step());
        // All three triggers have to exist, as a missing one would have left changes unrecorded.
        // The size of the index is judged by its largest id, which is found without counting the
        // rows.
        fits = row && sizes.column_int64(2) == 3 &&
               sizes.column_int64(0) <= kJournalFloor + sizes.column_int64(1) / kJournalShare;
      }
      if (fits) {
        // A failed update (a table missing, lists that do not decode) is
        // left to the rebuild, which says what is wrong if it fails too.
        std::size_t written = 0;
        Result<bool> updated = update_by_journal(db, options, written);
        if (updated.ok() && *updated) {
          // The stamp read at the start still holds: the update writes the ranking tables and
          // reads the full-text index, and the transaction keeps other writers out.
          MVL_TRY(meta_set(db, kImpactMetaKey, impact_meta_value(options.depth, stamp)));
          MVL_TRY(meta_set(db, kPostingsMetaKey, postings_meta_value(stamp)));
          MVL_TRY(reset_journal(db, version, stamp));
          MVL_TRY(transaction.commit());
          build.updated = true;
          build.terms = written;
          build.seconds =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          return build;
        }
      }
    }
  }
  // For callers that want only the cheap ways; the stored stamp stays behind the index, which
  // marks the lists as stale.
  if (!options.rebuild) return build;
  // The transaction above has ended with its block, which is needed because `rebuild_table` begins
  // its own and SQLite does not nest BEGIN.
  MVL_TRY(rebuild_table(db, options, journal, build));
  build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return build;
}

}  // namespace mvl
