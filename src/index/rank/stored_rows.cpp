/*
 * Gets a term's rows for ranking by two routes: the impact lists kept in a table, or a walk of a
 * phrase's matches through FTS5. The first reuses one prepared statement for the tokens in turn.
 * The second collects rowids and hits, then scores in a second pass, since the idf depends on how
 * many rows were found.
 */
#include "index/rank/stored_rows.h"

namespace mvl::rank {

namespace {

// The stored impacts of one token (each group's first `first` rows), if
// it has any.
int stored_impacts(sqlite3_stmt* lookup, const std::string& token, std::size_t first,
                   std::optional<TermImpacts>& out) {
  out.reset();
  sqlite3_reset(lookup);
  sqlite3_bind_text(lookup, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(lookup);
  // A token without a stored row is no error: `out` stays empty.
  if (rc == SQLITE_DONE) return SQLITE_OK;
  if (rc != SQLITE_ROW) return rc;
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(lookup, 1));
  auto groups = decode_impact_groups(
      std::string_view(blob == nullptr ? "" : blob,
                       static_cast<std::size_t>(sqlite3_column_bytes(lookup, 1))),
      first);
  if (!groups.ok()) return SQLITE_CORRUPT;
  out = TermImpacts{sqlite3_column_int64(lookup, 0), std::move(groups).value()};
  return SQLITE_OK;
}

}  // namespace

int read_impacts(sqlite3* db, const std::vector<std::string>& tokens, std::size_t first,
                 std::vector<std::optional<TermImpacts>>& out) {
  out.assign(tokens.size(), std::nullopt);
  sqlite3_stmt* lookup = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rows, groups FROM chunks_fts_impact WHERE term=?1", -1,
                         &lookup, nullptr) != SQLITE_OK) {
    // A failed prepare still reports success, with every slot empty.
    sqlite3_finalize(lookup);
    return SQLITE_OK;
  }
  int rc = SQLITE_OK;
  // The first error ends the loop, leaving later slots empty.
  for (std::size_t i = 0; rc == SQLITE_OK && i < tokens.size(); ++i)
    rc = stored_impacts(lookup, tokens[i], first, out[i]);
  sqlite3_finalize(lookup);
  return rc;
}

int walked_list(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_stmt* sizes, int i,
                double avgdl, sqlite3_int64 rows, double& idf, std::vector<ListEntry>& entries) {
  struct Walk {
    std::vector<ListEntry>* entries;
  } walk{&entries};
  int rc = api->xQueryPhrase(
      fts, i, &walk, [](const Fts5ExtensionApi* in, Fts5Context* row, void* data) {
        Fts5PhraseIter iter;
        int column = 0, offset = 0;
        // Inside the callback, `row` belongs to a query of this phrase alone, so its number is 0,
        // not `i`.
        const int first = in->xPhraseFirst(row, 0, &iter, &column, &offset);
        if (first != SQLITE_OK) return first;
        double hits = 0;
        // The column turns negative after the last hit; hits in columns 0, 2 and 2 count 3.
        while (column >= 0) {
          hits += 1.0;
          in->xPhraseNext(row, &iter, &column, &offset);
        }
        static_cast<Walk*>(data)->entries->push_back({0.0, in->xRowid(row), hits, 0.0});
        return SQLITE_OK;
      });
  if (rc != SQLITE_OK) return rc;
  // Nothing clears `entries` here, so it must arrive empty for this count to be right.
  idf = idf_of(rows, static_cast<sqlite3_int64>(entries.size()));
  for (ListEntry& entry : entries) {
    rc = stored_row_tokens(sizes, entry.rowid, entry.tokens);
    if (rc != SQLITE_OK) return rc;
    entry.score = share_of(idf, entry.hits, entry.tokens, avgdl);
  }
  return SQLITE_OK;
}

}  // namespace mvl::rank
