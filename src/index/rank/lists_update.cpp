// The stored lists kept up to date: the journal of one connection's
// writes to `chunks`, the update of the lists, postings and lengths by the
// rows it names, and the choice between that update and a rebuild.

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cctype>
#include <chrono>
#include <map>
#include <unordered_map>
#include "index/rank/lists_internal.h"
#include "index/rank/term_impacts.h"

#include "index/index_db.h"
#include "index/search.h"

namespace mvl {
namespace rank {
namespace {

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
constexpr std::int64_t kJournalShare = 10;  // one tenth of the rows

Result<bool> journal_exists(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("SELECT EXISTS(SELECT 1 FROM temp.sqlite_master WHERE "
                                         "type='table' AND name='mvl_impact_base')"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  return row && statement.column_int64(0) != 0;
}

}  // namespace

Result<std::int64_t> data_version(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached("PRAGMA main.data_version"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (!row) return Error{"no data version"};
  return statement.column_int64(0);
}

Status reset_journal(SqliteConnection& db, std::int64_t version, const std::string& stamp,
                     bool current) {
  MVL_TRY(db.exec("DELETE FROM temp.mvl_impact_journal"));
  MVL_ASSIGN_OR_RETURN(
      auto base, db.prepare_cached("INSERT OR REPLACE INTO temp.mvl_impact_base(one, data_version, "
                                   "stamp, rebuild) VALUES (1, ?1, ?2, NOT ?3 OR NOT EXISTS "
                                   "(SELECT 1 FROM main.chunks))"));
  return base.bind_all(version, stamp, static_cast<std::int64_t>(current ? 1 : 0)).run();
}

namespace {

struct JournalBase {
  std::int64_t data_version = 0;
  std::string stamp;
  bool rebuild = false;
};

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
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare("SELECT sql FROM main.sqlite_master WHERE type='table' AND "
                                  "name='chunks_fts'"));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (!row) return Error{"no full-text index"};
  const std::string definition = statement.column_text(0);
  std::string lower = definition;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = lower.find("tokenize");
  if (at == std::string::npos) return std::string();
  at += 8;
  while (at < definition.size() && (definition[at] == ' ' || definition[at] == '=')) ++at;
  if (at >= definition.size() || (definition[at] != '\'' && definition[at] != '"'))
    return Error{"a tokenizer option not understood"};
  const char quote = definition[at];
  std::string value;
  for (++at;; ++at) {
    if (at >= definition.size()) return Error{"a tokenizer option not understood"};
    if (definition[at] == quote) {
      if (at + 1 < definition.size() && definition[at + 1] == quote) {
        value.push_back(quote);
        ++at;
        continue;
      }
      break;
    }
    value.push_back(definition[at]);
  }
  std::string quoted = ", tokenize='";
  for (char c : value) {
    if (c == '\'') quoted.push_back('\'');
    quoted.push_back(c);
  }
  return quoted + "'";
}

struct TermChange {
  std::vector<ImpactRowChange> gone;
  std::vector<ImpactRowChange> added;
};

// The hits per term and row of a scratch full-text table's rows.
Status collect_hits(SqliteConnection& db, const char* vocab, bool added,
                    std::map<std::string, TermChange>& out) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare(std::string("SELECT term, doc, count(*) FROM ") +
                                                  vocab + " GROUP BY term, doc"));
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    TermChange& change = out[statement.column_text(0)];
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
  if (!row) return Error{"a changed row without its stored length"};
  return docsize_tokens(sizes.column_blob_view(0));
}

}  // namespace
}  // namespace rank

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
    auto at = std::find(group->rowids.begin(), group->rowids.end(), row.rowid);
    if (at != group->rowids.end()) {
      group->tokens.erase(group->tokens.begin() + (at - group->rowids.begin()));
      group->rowids.erase(at);
    } else if (group->rows < group->rowids.size()) {
      return false;  // a complete group must hold every row it loses
    }
    if (group->rows == 0) groups.erase(group);
  }
  for (const ImpactRowChange& row : added) {
    auto group = group_of(row.hits);
    if (group == groups.end() || group->hits != row.hits) {
      ImpactGroup made;
      made.hits = row.hits;
      group = groups.insert(group, std::move(made));
    }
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
    if (at == group->rowids.size() && !was_complete) continue;
    group->tokens.insert(group->tokens.begin() + static_cast<std::ptrdiff_t>(at), row.tokens);
    group->rowids.insert(group->rowids.begin() + static_cast<std::ptrdiff_t>(at), row.rowid);
    if (group->rowids.size() > keep) {
      group->tokens.pop_back();
      group->rowids.pop_back();
    }
  }
  for (ImpactGroup& group : groups) {
    group.complete = group.rows <= group.rowids.size();
    if (group.rowids.size() < std::min<std::uint64_t>(serve, group.rows)) short_group = true;
  }
  return true;
}

namespace rank {
namespace {

// The stored row lengths of the rows the journal names, as they are now.
Status update_lengths(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto rows,
                       db.prepare("SELECT j.id, d.sz FROM temp.mvl_impact_journal j LEFT JOIN "
                                  "main.chunks_fts_docsize d ON d.id = j.id ORDER BY j.id"));
  MVL_ASSIGN_OR_RETURN(auto load, db.prepare("SELECT sizes FROM chunks_fts_lengths WHERE part=?1"));
  MVL_ASSIGN_OR_RETURN(auto store, db.prepare("INSERT OR REPLACE INTO chunks_fts_lengths(part, "
                                              "sizes) VALUES(?1,?2)"));
  MVL_ASSIGN_OR_RETURN(auto drop, db.prepare("DELETE FROM chunks_fts_lengths WHERE part=?1"));
  std::vector<std::uint32_t> slots;
  std::optional<std::int64_t> part;
  auto write = [&]() -> Status {
    if (!part) return ok_status();
    const std::string blob = encode_length_part(slots);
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
    if (part != of) {
      MVL_TRY(write());
      part = of;
      load.reset();
      load.bind(1, of);
      MVL_ASSIGN_OR_RETURN(auto found, load.step());
      const bool decoded = !found || decode_length_part(load.column_blob_view(0), slots);
      if (!found) slots.assign(std::size_t{1} << kLengthPartBits, 0);
      load.reset();
      if (!decoded) return Error{"bad row lengths of the ranking data"};
    }
    const std::uint32_t tokens =
        rows.column_is_null(1) ? 0 : docsize_tokens(rows.column_blob_view(1));
    slots[static_cast<std::size_t>(id - (of << kLengthPartBits))] = tokens;
  }
  return write();
}

// A term's postings after it lost the rows `gone` and gained `added`:
// false when they do not fit (a lost row they do not hold, a gained one
// they hold already), for the caller to rebuild.
Result<bool> update_postings(SqliteStatement& load, SqliteStatement& store, SqliteStatement& drop,
                             const std::string& term, const TermChange& change) {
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
    const bool decoded = !found || decode_posting_part(load.column_blob_view(0), part, rows);
    // Done reading before the part is written.
    load.reset();
    if (!decoded) return false;
    auto at = [&](std::int64_t rowid) {
      return std::lower_bound(rows.begin(), rows.end(), rowid,
                              [](const PostingRow& r, std::int64_t id) { return r.rowid < id; });
    };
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

// The journal's rows as two scratch full-text tables of the same tokens
// (their text before and now; a row rewritten with the text it had holds
// the terms it held), the stored lengths of those rows brought up to date,
// and each term's rows lost and gained.
Status collect_changes(SqliteConnection& db, std::map<std::string, TermChange>& changes) {
  MVL_ASSIGN_OR_RETURN(std::string tokenize, tokenizer_option(db));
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
  MVL_TRY(update_lengths(db));
  MVL_TRY(collect_hits(db, "temp.mvl_impact_gone_terms", false, changes));
  MVL_TRY(collect_hits(db, "temp.mvl_impact_new_terms", true, changes));
  MVL_TRY(db.exec(
      "DROP TABLE temp.mvl_impact_gone_terms; DROP TABLE temp.mvl_impact_new_terms; DROP TABLE "
      "temp.mvl_impact_gone; DROP TABLE temp.mvl_impact_new;"));
  return ok_status();
}

// The length in tokens of every row a term gained; false when the
// full-text index does not hold one (the journal cannot say then).
Result<bool> fill_gained_lengths(SqliteConnection& db, std::map<std::string, TermChange>& changes) {
  MVL_ASSIGN_OR_RETURN(auto sizes,
                       db.prepare("SELECT sz FROM main.chunks_fts_docsize WHERE id=?1"));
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
  return true;
}

// The statements that bring one term's lists, postings and row count up
// to date, and the terms written.
class TermUpdate {
 public:
  static Result<TermUpdate> prepare(SqliteConnection& db, const ImpactOptions& options) {
    MVL_TRY(db.exec(
        "CREATE VIRTUAL TABLE IF NOT EXISTS temp.mvl_vocab USING fts5vocab(main, chunks_fts, "
        "row)"));
    TermUpdate out(options);
    MVL_ASSIGN_OR_RETURN(out.lookup_,
                         db.prepare("SELECT rows, groups FROM chunks_fts_impact WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(out.count_, db.prepare("SELECT doc FROM temp.mvl_vocab WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(out.walk_,
                         db.prepare("SELECT mvl_impacts(chunks_fts, ?2) FROM main.chunks_fts "
                                    "WHERE chunks_fts MATCH ?1 LIMIT 1"));
    MVL_ASSIGN_OR_RETURN(out.store_, db.prepare("INSERT OR REPLACE INTO chunks_fts_impact(term, "
                                                "rows, groups) VALUES(?1,?2,?3)"));
    MVL_ASSIGN_OR_RETURN(out.drop_, db.prepare("DELETE FROM chunks_fts_impact WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(out.drop_postings_,
                         db.prepare("DELETE FROM chunks_fts_postings WHERE term=?1"));
    MVL_ASSIGN_OR_RETURN(
        out.insert_part_,
        db.prepare("INSERT INTO chunks_fts_postings(term, part, rows) VALUES(?1,?2,?3)"));
    MVL_ASSIGN_OR_RETURN(
        out.load_part_,
        db.prepare("SELECT rows FROM chunks_fts_postings WHERE term=?1 AND part=?2"));
    MVL_ASSIGN_OR_RETURN(out.store_part_,
                         db.prepare("INSERT OR REPLACE INTO chunks_fts_postings(term, part, rows) "
                                    "VALUES(?1,?2,?3)"));
    MVL_ASSIGN_OR_RETURN(out.drop_part_,
                         db.prepare("DELETE FROM chunks_fts_postings WHERE term=?1 AND part=?2"));
    return out;
  }

  std::size_t written() const { return written_; }

  // The term's lists after the change: updated in place, walked anew when
  // a group is left short, dropped below `min_rows`; false when its lists
  // or postings do not fit the change.
  Result<bool> update(const std::string& term, const TermChange& change) {
    lookup_->reset();
    lookup_->bind(1, term);
    MVL_ASSIGN_OR_RETURN(auto found, lookup_->step());
    if (!found) {
      // A term kept by no list may have reached `min_rows` by the rows it gained.
      if (change.added.size() <= change.gone.size()) return true;
      count_->reset();
      count_->bind(1, term);
      MVL_ASSIGN_OR_RETURN(auto counted, count_->step());
      if (counted && count_->column_int64(0) >= options_.min_rows) MVL_TRY(walk_term(term));
      return true;
    }
    TermImpacts stored;
    stored.rows = lookup_->column_int64(0);
    auto groups = decode_impact_groups(lookup_->column_blob_view(1));
    if (!groups.ok()) return false;
    stored.groups = std::move(groups).value();
    bool short_group = false;
    if (!apply_impact_changes(stored, change.gone, change.added, impact_capacity(options_.depth),
                              options_.depth, short_group))
      return false;
    if (stored.rows < options_.min_rows) {
      MVL_TRY(remove(term));
    } else if (short_group) {
      // Rows it lost leave a group with fewer rows stored than it serves.
      MVL_TRY(walk_term(term));
    } else {
      MVL_TRY(put(term, stored.rows, encode_impact_groups(stored.groups)));
      return update_postings(*load_part_, *store_part_, *drop_part_, term, change);
    }
    return true;
  }

 private:
  explicit TermUpdate(const ImpactOptions& options) : options_(options) {}

  Status put(const std::string& term, std::int64_t rows, std::string_view groups) {
    ++written_;
    store_->reset();
    store_->bind(1, term).bind(2, rows);
    store_->bind_blob(3, groups);
    return store_->run();
  }
  Status remove(const std::string& term) {
    drop_->reset();
    drop_->bind(1, term);
    MVL_TRY(drop_->run());
    drop_postings_->reset();
    drop_postings_->bind(1, term);
    return drop_postings_->run();
  }
  // The term's lists walked anew over its rows.
  Status walk_term(const std::string& term) {
    walk_->reset();
    walk_->bind(1, quote_fts_term(term))
        .bind(2, static_cast<std::int64_t>(impact_capacity(options_.depth)));
    MVL_ASSIGN_OR_RETURN(auto row, walk_->step());
    if (!row || walk_->column_is_null(0)) return remove(term);
    BuiltTerm built;
    built.term = term;
    MVL_TRY(parse_term_blob(walk_->column_blob_view(0), built));
    if (built.rows < options_.min_rows) return remove(term);
    MVL_TRY(put(term, built.rows, built.groups));
    return put_postings(*drop_postings_, *insert_part_, built);
  }

  ImpactOptions options_;
  std::size_t written_ = 0;
  std::optional<SqliteStatement> lookup_, count_, walk_, store_, drop_, drop_postings_,
      insert_part_, load_part_, store_part_, drop_part_;
};

// The table brought up to date by the journal's changes, in the caller's
// write transaction; false (nothing written) when the journal cannot say
// (a row's lists do not fit the change), for the caller to rebuild.
Result<bool> update_by_journal(SqliteConnection& db, const ImpactOptions& options,
                               std::size_t& written) {
  std::map<std::string, TermChange> changes;
  MVL_TRY(collect_changes(db, changes));
  if (changes.empty()) return true;
  MVL_ASSIGN_OR_RETURN(bool lengths_known, fill_gained_lengths(db, changes));
  if (!lengths_known) return false;

  BuildContext context{nullptr, impact_capacity(options.depth)};
  MVL_TRY(register_impacts_function(db, &context));
  auto update = [&]() -> Result<bool> {
    MVL_ASSIGN_OR_RETURN(TermUpdate terms, TermUpdate::prepare(db, options));
    for (auto& [term, change] : changes) {
      MVL_ASSIGN_OR_RETURN(bool fitted, terms.update(term, change));
      if (!fitted) return false;
    }
    written = terms.written();
    return true;
  };
  Result<bool> done = update();
  Status unregistered = register_impacts_function(db, nullptr);
  MVL_TRY(unregistered);
  return done;
}

}  // namespace
}  // namespace rank

using namespace rank;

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
  const bool current = meta && meta->starts_with(std::string(kImpactFormat) + " ") &&
                       meta->ends_with(" " + stamp) &&
                       meta_get(db, kPostingsMetaKey) == postings_meta_value(stamp);
  MVL_TRY(reset_journal(db, version, stamp, current));
  return transaction.commit();
}

Result<ImpactBuild> refresh_term_impacts(SqliteConnection& db, const ImpactOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  ImpactBuild build;
  if (options.depth == 0) return build;
  MVL_ASSIGN_OR_RETURN(bool journal, journal_exists(db));

  // The update by the journal, in one write transaction that sees every
  // commit up to it: only when no other connection wrote since the table
  // was current and the change is a small share of the index.
  {
    MVL_ASSIGN_OR_RETURN(auto transaction,
                         SqliteTransaction::begin(db, journal ? "BEGIN IMMEDIATE" : "BEGIN"));
    MVL_ASSIGN_OR_RETURN(auto stamp, fts_state_stamp(db.handle()));
    const std::optional<std::string> meta = meta_get(db, kImpactMetaKey);
    const std::optional<std::string> postings = meta_get(db, kPostingsMetaKey);
    if (meta == impact_meta_value(options.depth, stamp) && postings == postings_meta_value(stamp)) {
      if (journal) {
        MVL_ASSIGN_OR_RETURN(auto version, data_version(db));
        MVL_ASSIGN_OR_RETURN(auto base, journal_base(db));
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
        fits = row && sizes.column_int64(2) == 3 &&
               sizes.column_int64(0) <= kJournalFloor + sizes.column_int64(1) / kJournalShare;
      }
      if (fits) {
        // A failed update (a table missing, lists that do not decode) is
        // left to the rebuild, which says what is wrong if it fails too.
        std::size_t written = 0;
        Result<bool> updated = update_by_journal(db, options, written);
        if (updated.ok() && *updated) {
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
  if (!options.rebuild) return build;
  MVL_TRY(rebuild_table(db, options, journal, build));
  build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return build;
}

}  // namespace mvl
