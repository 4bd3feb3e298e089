#include "index/search.h"

#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "embed/embedder.h"
#include "index/chunk.h"
#include "index/chunk_vectors.h"
#include "index/id_blob.h"
#include "index/index_db.h"
#include "index/rank/fts_rank.h"
#include "index/vector_cells.h"
#include "sqlite/vector_extension.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace mvl {
namespace {

// SQLite integers are signed: a count beyond that range asks for "all".
std::int64_t sql_limit(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

// "?{first},?{first+1},..." for `count` parameters.
std::string placeholders(std::size_t count, int first) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('?');
    out += std::to_string(first + static_cast<int>(i));
  }
  return out;
}

Result<std::vector<std::int64_t>> collect_ids(SqliteStatement& statement) {
  std::vector<std::int64_t> ids;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) return ids;
    ids.push_back(statement.column_int64(0));
  }
}

bool vector_table_present(SqliteConnection& db) {
  auto statement = db.prepare(
      "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name='chunks_vec'");
  if (!statement.ok()) return false;
  auto row = statement->step();
  return row.ok() && *row;
}

// The chunk text as shown when no FTS snippet is at hand.
std::string cut_snippet(std::string_view text) {
  std::string folded = normalize_whitespace(text);
  if (unicode::char_count(folded) <= kSnippetChars) return folded;
  std::string cut = take_chars(folded, kSnippetChars);
  cut += "…";
  return cut;
}

}  // namespace

Result<SqliteConnection> open_index_db_readonly(const std::filesystem::path& path,
                                                VectorAccess vectors) {
  // A missing extension is logged by the registration; keyword search works.
  if (vectors == VectorAccess::needed) (void)register_vector_extension();
  MVL_TRY(check_index_file_kind(path));
  // One thread per connection: SQLite's own connection mutex is not needed.
  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened.ok()) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) return Error{"index db not found: " + path.string()};
    return opened;
  }
  MVL_TRY(opened->set_busy_timeout(kReadOnlyBusyTimeoutMs));
  MVL_TRY(check_index_readable(*opened));
  return opened;
}

void map_index_file(SqliteConnection& db) {
  if (sqlite3_db_readonly(db.handle(), "main") == 1) {
    (void)db.exec("PRAGMA mmap_size=" + std::to_string(kReadOnlyMmapBytes));
  }
}

bool index_has_vectors(SqliteConnection& db) { return vector_table_present(db); }

std::filesystem::path search_db_path(const std::optional<std::filesystem::path>& project_dir,
                                     const std::optional<std::filesystem::path>& db_path) {
  if (db_path) return *db_path;
  return index_db_path(project_dir ? *project_dir : std::filesystem::path("."));
}

SearchMode parse_search_mode(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "keyword" || lower == "kw" || lower == "bm25") return SearchMode::keyword;
  if (lower == "semantic" || lower == "sem" || lower == "vec") return SearchMode::semantic;
  return SearchMode::hybrid;
}

std::string quote_fts_term(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

// The distinct words of two or more characters, in query order.
std::vector<std::string_view> distinct_query_words(std::string_view query) {
  std::vector<std::string_view> words;
  std::unordered_set<std::string> seen;
  for (std::string_view piece : split_whitespace(query)) {
    if (unicode::char_count(piece) < 2) continue;
    if (seen.insert(unicode::to_lower(piece)).second) words.push_back(piece);
  }
  return words;
}

std::string join_terms(const std::vector<std::string_view>& words, std::string_view query) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += " OR ";
    out += quote_fts_term(word);
  }
  if (out.empty()) return quote_fts_term(query);
  return out;
}

// Counting stops here: a word in this many chunks is common either way.
constexpr std::int64_t kSelectivityBound = 200;

// One read transaction over the caller's statements when none is open:
// outside one, every statement takes and drops the file's lock and looks at
// the file again, and a vector search runs about a thousand statements.
// Nothing is written, so the transaction simply ends when it goes.
std::optional<SqliteTransaction> read_snapshot(SqliteConnection& db) {
  if (sqlite3_get_autocommit(db.handle()) == 0) return std::nullopt;
  Result<SqliteTransaction> begun = SqliteTransaction::begin(db);
  if (!begun.ok()) return std::nullopt;
  return std::optional<SqliteTransaction>(std::move(begun).value());
}

}  // namespace

std::string fts_match_query(std::string_view query) {
  return join_terms(distinct_query_words(query), query);
}

Result<std::string> fts_match_query_for(SqliteConnection& db, std::string_view query) {
  std::vector<std::string_view> words = distinct_query_words(query);
  if (words.size() <= kMaxQueryTerms) return join_terms(words, query);
  auto count = db.prepare(
      "SELECT count(*) FROM (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT ?2)");
  if (!count.ok()) return std::move(count).take_error();
  std::vector<std::pair<std::int64_t, std::size_t>> ranked;  // (chunks, position)
  ranked.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    count->reset();
    count->bind(1, quote_fts_term(words[i])).bind(2, kSelectivityBound);
    auto row = count->step();
    if (!row.ok()) return std::move(row).take_error();
    const std::int64_t chunks = *row ? count->column_int64(0) : 0;
    // A word found nowhere adds no hit; it is kept only when nothing else is.
    ranked.emplace_back(chunks == 0 ? kSelectivityBound + 1 : chunks, i);
  }
  std::stable_sort(ranked.begin(), ranked.end());
  ranked.resize(kMaxQueryTerms);
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string_view> kept;
  kept.reserve(ranked.size());
  for (const auto& entry : ranked) kept.push_back(words[entry.second]);
  return join_terms(kept, query);
}

namespace {

// The keyword search and the hits for an FTS expression made once per
// search (choosing the words of a long query reads the index).
Result<std::vector<std::int64_t>> keyword_search_match(SqliteConnection& db,
                                                       const std::string& match,
                                                       std::uint64_t limit,
                                                       const std::optional<std::string>& scope) {
  // bm25's order, with only the rows that can reach the best `limit`
  // scored in full (fts_rank.h); the function is registered on the
  // connection the first time it is missing.
  const char* sql =
      scope ? "SELECT chunks_fts.rowid FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid "
              "WHERE chunks_fts MATCH ?1 AND c.section = ?3 ORDER BY mvl_rank(chunks_fts, ?2) "
              "LIMIT ?2"
            : "SELECT chunks_fts.rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 "
              "ORDER BY mvl_rank(chunks_fts, ?2) LIMIT ?2";
  // Without a scope the best `limit` come from one call of `mvl_top`.
  const bool at_once = !scope && limit <= kFtsRankMaxK;
  if (at_once) {
    if (limit == 0) return std::vector<std::int64_t>{};
    sql = "SELECT mvl_top(chunks_fts, ?2, ?1) FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT 1";
  }
  auto statement = db.prepare_cached(sql);
  // A connection that has not met the ranking functions yet fails to
  // prepare; registering them again replaces them, so any failure retries once.
  if (!statement.ok()) {
    MVL_TRY(register_fts_rank(db));
    statement = db.prepare_cached(sql);
  }
  if (!statement.ok()) return std::move(statement).take_error();
  statement->bind(1, match).bind(2, sql_limit(limit));
  if (scope) statement->bind(3, *scope);
  if (!at_once) return collect_ids(*statement);
  std::vector<std::int64_t> ids;
  MVL_ASSIGN_OR_RETURN(auto row, statement->step());
  if (!row) return ids;
  const std::string_view blob = statement->column_blob_view(0);
  for (std::size_t i = 0; i < blob.size() / kIdBytes; ++i) ids.push_back(id_at(blob, i));
  return ids;
}

Result<std::vector<SearchHit>> fetch_hits_match(SqliteConnection& db,
                                                std::span<const std::int64_t> ids,
                                                const std::string& match, std::size_t keyword_count,
                                                const SearchFilters& filters);

}  // namespace

Result<std::vector<std::int64_t>> keyword_search(SqliteConnection& db, std::string_view query,
                                                 std::uint64_t limit,
                                                 const std::optional<std::string>& scope) {
  auto match = fts_match_query_for(db, query);
  if (!match.ok()) return std::move(match).take_error();
  return keyword_search_match(db, *match, limit, scope);
}

namespace {

// The `count` vectors of the `probes` cells nearest to the query (all
// cells for 0) whose codes estimate the largest dot product with it (equal
// estimates smaller id first).
Result<std::vector<std::int64_t>> cell_candidates(SqliteConnection& db, const CoarseVectors& coarse,
                                                  std::span<const float> vector,
                                                  std::uint64_t count, std::uint64_t probes) {
  MVL_ASSIGN_OR_RETURN(auto nearest,
                       nearest_stored_cells(db, coarse, vector,
                                            probes == 0 ? static_cast<std::size_t>(coarse.cells)
                                                        : static_cast<std::size_t>(probes)));
  if (nearest.empty() || count == 0) return std::vector<std::int64_t>{};
  const ResidualScorer scorer(vector);
  // A cell's packed list, unless its codes changed since it was packed;
  // then its rows.
  MVL_ASSIGN_OR_RETURN(
      auto list, db.prepare_cached("SELECT ids, codes FROM chunks_vec_lists WHERE cell = ?1 AND "
                                   "NOT EXISTS (SELECT 1 FROM chunks_vec_dirty WHERE cell = ?1)"));
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("SELECT id, code FROM chunks_vec_codes WHERE cell = ?1"));
  // The best `count` so far, the worst on top: (negated estimate, id).
  using Scored = std::pair<float, std::int64_t>;
  std::vector<Scored> best;
  best.reserve(static_cast<std::size_t>(count) + 1);
  auto consider = [&](float base, std::string_view code, std::int64_t id) {
    const Scored scored{-(base + scorer.dot(code)), id};
    if (best.size() < count) {
      best.push_back(scored);
      std::push_heap(best.begin(), best.end());
    } else if (scored < best.front()) {
      std::pop_heap(best.begin(), best.end());
      best.back() = scored;
      std::push_heap(best.begin(), best.end());
    }
  };
  const std::size_t code_bytes = residual_code_bytes(static_cast<std::size_t>(coarse.dim));
  for (const auto [cell, base] : nearest) {
    list.reset();
    list.bind(1, static_cast<std::int64_t>(cell));
    MVL_ASSIGN_OR_RETURN(auto packed, list.step());
    if (packed) {
      const std::string_view ids = list.column_blob_view(0);
      const std::string_view codes = list.column_blob_view(1);
      const std::size_t listed = ids.size() / kIdBytes;
      if (ids.size() % kIdBytes == 0 && codes.size() == listed * code_bytes) {
        for (std::size_t i = 0; i < listed; ++i)
          consider(base, codes.substr(i * code_bytes, code_bytes), id_at(ids, i));
        continue;
      }
    }
    statement.reset();
    statement.bind(1, static_cast<std::int64_t>(cell));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, statement.step());
      if (!row) break;
      consider(base, statement.column_blob_view(1), statement.column_int64(0));
    }
  }
  list.reset();
  statement.reset();
  std::sort_heap(best.begin(), best.end());
  std::vector<std::int64_t> ids;
  ids.reserve(best.size());
  for (const Scored& scored : best) ids.push_back(scored.second);
  return ids;
}

// The ids rescored by the cosine distance of their float vectors, nearest
// first (equal distances smaller id first), at most `limit`.
Result<std::vector<std::int64_t>> rescore(SqliteConnection& db, std::span<const float> vector,
                                          const std::vector<std::int64_t>& ids,
                                          std::uint64_t limit) {
  std::vector<std::pair<double, std::int64_t>> scored;
  scored.reserve(ids.size());
  const std::string blob = vector_blob(vector);
  // One look-up per id, in id order (neighbouring ids share pages); a
  // statement of one parameter is parsed once, where a list of hundreds
  // costs more to parse than to run.
  std::vector<std::int64_t> order = ids;
  std::sort(order.begin(), order.end());
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "SELECT vec_distance_cosine(embedding, ?1) FROM chunks_vec_f32 WHERE id = ?2"));
  statement.bind_blob(1, blob);
  for (std::int64_t id : order) {
    statement.reset();
    statement.bind(2, id);
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (row) scored.emplace_back(statement.column_double(0), id);
  }
  statement.reset();
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(limit, scored.size()));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept),
                    scored.end());
  std::vector<std::int64_t> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(scored[i].second);
  return out;
}

}  // namespace

std::uint64_t coarse_candidates_for(std::uint64_t wanted) {
  const std::uint64_t more =
      wanted > kVectorMaxNeighbours ? kVectorMaxNeighbours : wanted + wanted / 4;
  return std::min(kVectorMaxNeighbours, std::max(kCoarseCandidates, more));
}

Result<std::vector<std::int64_t>> nearest_chunks(SqliteConnection& db,
                                                 std::span<const float> vector, std::uint64_t limit,
                                                 std::uint64_t coarse, std::uint64_t probes) {
  limit = std::min(limit, kVectorMaxNeighbours);
  if (limit == 0) return std::vector<std::int64_t>{};
  if (coarse > 0) {
    const CoarseVectors tables = read_coarse_vectors(db);
    const std::uint64_t count = std::min(std::max(coarse, limit), kVectorMaxNeighbours);
    if (tables.mode == CoarseMode::cells) {
      MVL_ASSIGN_OR_RETURN(auto candidates, cell_candidates(db, tables, vector, count, probes));
      return rescore(db, vector, candidates, limit);
    }
  }
  // A scan of every vector on a read-only connection reads the file mapped:
  // each page then costs a memory read instead of a system call. The few
  // pages the cells touch are read unmapped: in a short process, mapping
  // and unmapping them costs more than reading them.
  map_index_file(db);
  // The vector table takes its neighbour count from `k` (SQLite 3.40 does
  // not hand a LIMIT to a virtual table), and refuses more than 4096.
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare("SELECT rowid, distance FROM chunks_vec WHERE embedding MATCH ?1 "
                                  "AND k = ?2 ORDER BY distance"));
  const std::string blob = vector_blob(vector);
  statement.bind_blob(1, blob).bind(2, static_cast<std::int64_t>(limit));
  return collect_ids(statement);
}

Result<std::vector<std::int64_t>> vector_search(SqliteConnection& db, const TextEmbedder& embedder,
                                                std::string_view query, std::uint64_t limit,
                                                const std::optional<std::string>& scope) {
  MVL_ASSIGN_OR_RETURN(auto vectors, embedder.embed({std::string(query)}));
  if (vectors.empty() || limit == 0) return std::vector<std::int64_t>{};
  const auto reading = read_snapshot(db);

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t wanted = limit;
  if (scope) wanted = limit > kMax / kScopeOverFetch ? kMax : limit * kScopeOverFetch;
  wanted = std::min(wanted, kVectorMaxNeighbours);
  MVL_ASSIGN_OR_RETURN(auto candidates,
                       nearest_chunks(db, vectors.front(), wanted, coarse_candidates_for(wanted)));
  if (!scope) {
    if (candidates.size() > limit) candidates.resize(static_cast<std::size_t>(limit));
    return candidates;
  }

  MVL_ASSIGN_OR_RETURN(auto in_scope,
                       db.prepare("SELECT 1 FROM chunks WHERE id=?1 AND section=?2"));
  std::vector<std::int64_t> ids;
  for (std::int64_t id : candidates) {
    if (ids.size() >= limit) break;
    in_scope.reset();
    in_scope.bind(1, id).bind(2, *scope);
    MVL_ASSIGN_OR_RETURN(auto row, in_scope.step());
    if (row) ids.push_back(id);
  }
  return ids;
}

std::vector<std::int64_t> fuse_rankings(std::span<const std::int64_t> keyword_ids,
                                        std::span<const std::int64_t> vector_ids, double constant,
                                        std::size_t limit) {
  std::unordered_map<std::int64_t, double> scores;
  auto add = [&](std::span<const std::int64_t> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      scores[ids[i]] += 1.0 / (static_cast<double>(i + 1) + constant);
    }
  };
  add(keyword_ids);
  add(vector_ids);

  std::vector<std::pair<std::int64_t, double>> ranked(scores.begin(), scores.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.push_back(ranked[i].first);
  return out;
}

Result<std::vector<SearchHit>> fetch_search_hits(SqliteConnection& db,
                                                 std::span<const std::int64_t> ids,
                                                 std::string_view query, std::size_t keyword_count,
                                                 const SearchFilters& filters) {
  if (ids.empty() || keyword_count == 0)
    return fetch_hits_match(db, ids, std::string(), keyword_count, filters);
  auto match = fts_match_query_for(db, query);
  if (!match.ok()) return std::move(match).take_error();
  return fetch_hits_match(db, ids, *match, keyword_count, filters);
}

namespace {

Result<std::vector<SearchHit>> fetch_hits_match(SqliteConnection& db,
                                                std::span<const std::int64_t> ids,
                                                const std::string& match, std::size_t keyword_count,
                                                const SearchFilters& filters) {
  std::vector<SearchHit> hits;
  if (ids.empty()) return hits;

  std::unordered_map<std::int64_t, std::string> snippets;
  if (keyword_count != 0) {
    MVL_ASSIGN_OR_RETURN(
        auto statement,
        db.prepare("SELECT chunks_fts.rowid, snippet(chunks_fts,0,'[',']','…'," +
                   std::to_string(kFtsSnippetTokens) +
                   ") FROM chunks_fts WHERE chunks_fts MATCH ?1 AND chunks_fts.rowid IN (" +
                   placeholders(ids.size(), 2) + ")"));
    statement.bind(1, match);
    for (std::size_t i = 0; i < ids.size(); ++i) statement.bind(static_cast<int>(i) + 2, ids[i]);
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, statement.step());
      if (!row) break;
      snippets[statement.column_int64(0)] = statement.column_text(1);
    }
  }

  // Filter values travel as parameters after the ids.
  std::string conditions;
  int next_param = static_cast<int>(ids.size()) + 1;
  const int type_param = filters.type ? next_param++ : 0;
  const int state_param = filters.state ? next_param++ : 0;
  auto add_condition = [&](const std::string& condition) {
    conditions += " AND ";
    conditions += condition;
  };
  if (!filters.include_archived) add_condition("IFNULL(f.state,'') <> 'archived'");
  if (filters.type) add_condition("f.type = ?" + std::to_string(type_param));
  if (filters.state) add_condition("f.state = ?" + std::to_string(state_param));

  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare("SELECT c.id, c.rel_path, IFNULL(c.heading,''), c.text, IFNULL(c.char_start,0), "
                 "IFNULL(c.char_end,0), IFNULL(c.source_uuid,''), IFNULL(c.section,''), f.resource "
                 "FROM chunks c JOIN files f ON f.rel_path = c.rel_path WHERE c.id IN (" +
                 placeholders(ids.size(), 1) + ")" + conditions));
  for (std::size_t i = 0; i < ids.size(); ++i) statement.bind(static_cast<int>(i) + 1, ids[i]);
  if (filters.type) statement.bind(type_param, *filters.type);
  if (filters.state) statement.bind(state_param, *filters.state);

  std::unordered_map<std::int64_t, SearchHit> rows;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    const std::int64_t id = statement.column_int64(0);
    SearchHit hit;
    hit.rel_path = statement.column_text(1);
    hit.heading = statement.column_text(2);
    auto snippet = snippets.find(id);
    hit.snippet = snippet != snippets.end() ? std::move(snippet->second)
                                            : cut_snippet(statement.column_text(3));
    hit.char_start = statement.column_int64(4);
    hit.char_end = statement.column_int64(5);
    hit.source_uuid = statement.column_text(6);
    hit.section = statement.column_text(7);
    hit.resource = statement.column_optional_text(8);
    rows.emplace(id, std::move(hit));
  }

  for (std::size_t position = 0; position < ids.size(); ++position) {
    auto found = rows.find(ids[position]);
    if (found == rows.end()) continue;
    found->second.score = static_cast<double>(position);
    hits.push_back(std::move(found->second));
    rows.erase(found);
  }
  return hits;
}

}  // namespace

Result<std::vector<SearchHit>> search_index(SqliteConnection& db, std::string_view query,
                                            std::uint64_t k, SearchMode mode,
                                            const TextEmbedder* embedder,
                                            const std::optional<std::string>& scope,
                                            const SearchFilters& filters) {
  const auto reading = read_snapshot(db);
  const bool vectors = embedder != nullptr && vector_table_present(db);

  if (vectors && mode == SearchMode::semantic) {
    auto ids = vector_search(db, *embedder, query, k, scope);
    if (!ids.ok()) return std::move(ids).take_error();
    return fetch_hits_match(db, *ids, std::string(), 0, filters);
  }

  auto match = fts_match_query_for(db, query);
  if (!match.ok()) return std::move(match).take_error();
  if (vectors && mode == SearchMode::hybrid) {
    // One after the other on this connection: the vector list takes a few
    // milliseconds, less than a second connection and thread would cost.
    auto keyword_ids = keyword_search_match(db, *match, kHybridCandidates, scope);
    if (!keyword_ids.ok()) return std::move(keyword_ids).take_error();
    auto vector_ids = vector_search(db, *embedder, query, kHybridCandidates, scope);
    if (!vector_ids.ok()) {
      log_line("[search] hybrid KNN failed ({}) → BM25-only fallback", vector_ids.error());
      vector_ids = std::vector<std::int64_t>{};
    }
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(k, SIZE_MAX));
    const auto fused = fuse_rankings(*keyword_ids, *vector_ids, kFusionConstant, limit);
    return fetch_hits_match(db, fused, *match, keyword_ids->size(), filters);
  }

  auto ids = keyword_search_match(db, *match, k, scope);
  if (!ids.ok()) return std::move(ids).take_error();
  return fetch_hits_match(db, *ids, *match, ids->size(), filters);
}

}  // namespace mvl
