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

#include <condition_variable>
#include <mutex>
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

// A term's postings while the walk goes on, in rowid order, each row
// written into its part as it comes (what `encode_posting_parts` makes of
// the rows), so that a common term holds a few bytes a row, not a record.
struct PostingsBuild {
  std::vector<std::pair<std::int64_t, std::string>> parts;
  std::int64_t previous = 0;  // the last rowid, or the part's first one

  // False when the rows do not come in rowid order.
  bool add(std::int64_t rowid, std::uint32_t hits) {
    if (any_ && rowid <= last_) return false;
    const std::int64_t part = rowid >> kPostingPartBits;
    if (parts.empty() || parts.back().first != part) {
      parts.emplace_back(part, std::string());
      previous = part << kPostingPartBits;
    }
    put_varint(parts.back().second, static_cast<std::uint64_t>(rowid - previous));
    put_varint(parts.back().second, hits);
    previous = rowid;
    last_ = rowid;
    any_ = true;
    return true;
  }

 private:
  std::int64_t last_ = 0;
  bool any_ = false;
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
    const auto& parts = walk.postings.parts;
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
// term order; an empty upper end is the end of the vocabulary): each
// letter in three, so that a range's terms are a small share of the whole.
const std::vector<std::pair<std::string, std::string>>& term_ranges() {
  static const std::vector<std::pair<std::string, std::string>> ranges = [] {
    std::vector<std::string> cuts = {""};
    for (char letter = 'a'; letter <= 'z'; ++letter)
      for (const char* second : {"", "h", "o"}) cuts.push_back(std::string(1, letter) + second);
    cuts.emplace_back("\x80");
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < cuts.size(); ++i)
      out.emplace_back(cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : "");
    return out;
  }();
  return ranges;
}

// What the terms read and not yet written may hold: the readers wait
// beyond it, so that the build's memory does not grow with the index.
constexpr std::size_t kMostBuffered = std::size_t{4} << 20;

std::size_t bytes_of(const std::vector<BuiltTerm>& terms) {
  std::size_t bytes = 0;
  for (const BuiltTerm& term : terms) {
    bytes += sizeof term + term.term.size() + term.groups.size();
    for (const auto& part : term.parts) bytes += sizeof part + part.second.size();
  }
  return bytes;
}

// The ranges between the readers and the writer: the readers take them in
// order and hand each one's terms over whole; the writer writes them in
// range order, so the rows go in in term order (as one sorted pass would
// write them). A reader takes a new range only while less than
// `kMostBuffered` waits to be written, or when it is the one the writer
// waits for.
class RangeQueue {
 public:
  explicit RangeQueue(std::size_t ranges) : ready_(ranges, false), terms_(ranges) {}

  // The next range to read; none when all are taken or the build stopped.
  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return stopped_ || next_ >= ready_.size() || buffered_ < kMostBuffered || next_ == writing_;
    });
    if (stopped_ || next_ >= ready_.size()) return std::nullopt;
    return next_++;
  }
  void put(std::size_t range, std::vector<BuiltTerm> terms) {
    const std::lock_guard lock(mutex_);
    buffered_ += bytes_of(terms);
    terms_[range] = std::move(terms);
    ready_[range] = true;
    changed_.notify_all();
  }
  // The terms of `range` once read; none when the build stopped first.
  std::optional<std::vector<BuiltTerm>> wait_for(std::size_t range) {
    std::unique_lock lock(mutex_);
    writing_ = range;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || ready_[range]; });
    if (!ready_[range]) return std::nullopt;
    std::vector<BuiltTerm> terms = std::move(terms_[range]);
    buffered_ -= bytes_of(terms);
    changed_.notify_all();
    return terms;
  }
  // A reader failed, or the writer did: nothing more is read or written.
  void stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> ready_;
  std::vector<std::vector<BuiltTerm>> terms_;
  std::size_t next_ = 0;
  std::size_t writing_ = 0;
  std::size_t buffered_ = 0;
  bool stopped_ = false;
};

// The terms of one range of the vocabulary found in at least `min_rows`
// rows, each walked by `mvl_impacts`.
Status read_range(SqliteConnection& db, const ImpactOptions& options, std::size_t range,
                  std::vector<BuiltTerm>& out) {
  const auto& [from, to] = term_ranges()[range];
  MVL_ASSIGN_OR_RETURN(auto vocab,
                       db.prepare(to.empty() ? "SELECT term, doc FROM temp.mvl_vocab WHERE "
                                               "term >= ?1"
                                             : "SELECT term, doc FROM temp.mvl_vocab WHERE "
                                               "term >= ?1 AND term < ?2"));
  vocab.bind(1, from);
  if (!to.empty()) vocab.bind(2, to);
  std::vector<std::string> terms;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, vocab.step());
    if (!row) break;
    if (vocab.column_int64(1) >= options.min_rows) terms.push_back(vocab.column_text(0));
  }
  vocab.reset();
  MVL_ASSIGN_OR_RETURN(auto impacts,
                       db.prepare("SELECT mvl_impacts(chunks_fts, ?2) FROM chunks_fts "
                                  "WHERE chunks_fts MATCH ?1 LIMIT 1"));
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
  impacts.reset();
  return ok_status();
}

// One reader: the terms of the ranges `take` gives, each handed to `put`,
// on a state whose stamp must be `stamp`; in a read transaction of its own
// unless `in_transaction` (the writer's own connection).
template <typename Take, typename Put>
Status read_terms(SqliteConnection& db, const ImpactOptions& options, const DocSizes& sizes,
                  const std::string& stamp, bool in_transaction, Take&& take, Put&& put) {
  BuildContext context{&sizes, impact_capacity(options.depth)};
  MVL_TRY(register_impacts_function(db, &context));
  MVL_TRY(db.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.mvl_vocab USING fts5vocab(main, chunks_fts, row)"));
  if (!in_transaction) MVL_TRY(db.exec("BEGIN"));
  auto read = [&]() -> Status {
    MVL_ASSIGN_OR_RETURN(auto seen, fts_state_stamp(db.handle()));
    if (seen != stamp) return Error{kChangedWhileRead, ErrorCode::changed_while_read};
    for (std::optional<std::size_t> range = take(); range; range = take()) {
      std::vector<BuiltTerm> terms;
      MVL_TRY(read_range(db, options, *range, terms));
      MVL_TRY(put(*range, std::move(terms)));
    }
    return ok_status();
  };
  Status done = read();
  if (!in_transaction) (void)db.exec("COMMIT");
  // The context lives on this stack: the function must not keep it.
  Status unregistered = register_impacts_function(db, nullptr);
  if (done.ok()) return unregistered;
  return done;
}

// The stamp and the row lengths of one state.
Status read_state(SqliteConnection& db, std::string& stamp, DocSizes& sizes) {
  MVL_TRY(db.exec("BEGIN"));
  auto read = [&]() -> Status {
    MVL_ASSIGN_OR_RETURN(stamp, fts_state_stamp(db.handle()));
    return sizes.load(db);
  };
  Status read_done = read();
  (void)db.exec("COMMIT");
  return read_done;
}

// The statements that write the terms' lists and postings.
struct TermWriter {
  SqliteStatement insert;
  SqliteStatement drop_postings;
  SqliteStatement insert_part;
  std::size_t terms = 0;

  Status write(const std::vector<BuiltTerm>& terms_read) {
    for (const BuiltTerm& term : terms_read) {
      insert.reset();
      insert.bind(1, term.term).bind(2, term.rows);
      insert.bind_blob(3, term.groups);
      MVL_TRY(insert.run());
      MVL_TRY(put_postings(drop_postings, insert_part, term));
      ++terms;
    }
    return ok_status();
  }
};

// The tables emptied, and the statements that fill them.
Result<TermWriter> empty_tables(SqliteConnection& db) {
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
  return TermWriter{std::move(insert), std::move(drop_postings), std::move(insert_part)};
}

// Every term read and written as it comes: by several read-only
// connections at once when the database is a file (the writer writes the
// ranges in order as they are read), else on the writer's connection a
// range at a time. A state that changed before the readers began gives
// `changed_while_read`.
Status read_and_write_terms(SqliteConnection& db, const ImpactOptions& options,
                            const DocSizes& sizes, const std::string& stamp, TermWriter& writer) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  const unsigned threads = file == nullptr || *file == '\0' ? 1 : std::max(1u, options.threads);
  const std::size_t ranges = term_ranges().size();
  if (threads == 1) {
    std::size_t next = 0;
    return read_terms(
        db, options, sizes, stamp, true,
        [&]() -> std::optional<std::size_t> {
          if (next < ranges) return next++;
          return std::nullopt;
        },
        [&](std::size_t, std::vector<BuiltTerm> terms) { return writer.write(terms); });
  }
  RangeQueue queue(ranges);
  std::vector<Status> outcomes(threads, ok_status());
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] {
      auto reader = open_index_db_readonly(file, VectorAccess::not_needed);
      outcomes[t] = !reader.ok()
                        ? std::move(reader).take_error()
                        : read_terms(
                              *reader, options, sizes, stamp, false, [&] { return queue.take(); },
                              [&](std::size_t range, std::vector<BuiltTerm> terms) {
                                queue.put(range, std::move(terms));
                                return ok_status();
                              });
      if (!outcomes[t].ok()) queue.stop();
    });
  }
  Status written = ok_status();
  for (std::size_t range = 0; written.ok() && range < ranges; ++range) {
    std::optional<std::vector<BuiltTerm>> terms = queue.wait_for(range);
    if (!terms) break;
    written = writer.write(*terms);
  }
  queue.stop();
  for (auto& reader : readers) reader.join();
  for (Status& outcome : outcomes) {
    if (!outcome.ok() && outcome.code() == ErrorCode::changed_while_read) return outcome;
  }
  for (Status& outcome : outcomes) MVL_TRY(outcome);
  return written;
}

// Every row's length, a part at a time.
Status write_lengths(SqliteConnection& db, const DocSizes& sizes) {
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
  return ok_status();
}

}  // namespace

// The terms are read and written in one write transaction, taken before
// the readers begin: no other writer can change the state they read, and
// each range of terms is written as soon as it is read, so the build holds
// a few ranges at a time, never the whole table.
Status rebuild_table(SqliteConnection& db, const ImpactOptions& options, bool journal,
                     ImpactBuild& build) {
  DocSizes sizes;
  std::string stamp;
  MVL_TRY(read_state(db, stamp, sizes));
  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  MVL_ASSIGN_OR_RETURN(auto now, fts_state_stamp(db.handle()));
  // Another writer came in between: the lengths read are of an older state.
  if (now != stamp) return ok_status();
  MVL_ASSIGN_OR_RETURN(TermWriter writer, empty_tables(db));
  const Status read = read_and_write_terms(db, options, sizes, stamp, writer);
  if (!read.ok() && read.code() == ErrorCode::changed_while_read) return ok_status();
  MVL_TRY(read);
  MVL_TRY(write_lengths(db, sizes));
  MVL_TRY(meta_set(db, kImpactMetaKey, impact_meta_value(options.depth, stamp)));
  MVL_TRY(meta_set(db, kPostingsMetaKey, postings_meta_value(stamp)));
  if (journal) {
    MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
    MVL_TRY(reset_journal(db, version, stamp));
  }
  MVL_TRY(transaction.commit());
  build.rebuilt = true;
  build.terms = writer.terms;
  return ok_status();
}

}  // namespace mvl::rank
