#pragma once
// The search engine over one project's index database, and the read-only
// opening of such a database that the console tools share.
//
// A search ranks chunks in one of three modes:
//   keyword   full-text search over `chunks_fts`, ranked by bm25;
//   semantic  nearest neighbours in `chunks_vec` of the query's embedding;
//   hybrid    both lists (50 candidates each) fused by reciprocal rank.
// Semantic and hybrid need an embedder and the vector table; without
// either the search quietly runs as keyword search. In hybrid mode a
// failing vector query is reported on the standard error stream and the
// keyword order alone is used.
//
// User text never changes the structure of a statement: the query becomes
// a list of quoted FTS5 terms (`fts_match_query`), and every other value
// (limits, scope, filters, vectors, ids) is a bound parameter.
//
// A search reads inside one read transaction of its connection when the
// caller has none open (a vector search runs about a thousand statements,
// and outside a transaction each takes and drops the file's lock).
// Everything runs on the caller's thread and connection, the keyword and
// the vector list of a hybrid search one after the other. Nothing is
// written. The keyword query is kept in the connection's statement cache;
// when it cannot be prepared (a connection that has not met the ranking
// functions of `index/rank/fts_rank.h` yet) the functions are registered and it
// is prepared once more. Other statements live for one call. The keyword ranking is bm25's,
// computed in full only for the rows that can still reach the best k, and for frequent terms taken
// from their stored impact lists while those are current
// (`index/rank/term_impacts.h`). Failures are SQLite's messages
// or the embedder's error text as they come; no partial result is returned.
//
// Callers: the console tools mvl-search (searching) and mvl-graph (the
// read-only opening).

#include "core/result.h"
#include "sqlite/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

class TextEmbedder;

enum class SearchMode { keyword, semantic, hybrid };

// Result filters, applied to the file row of each candidate chunk.
struct SearchFilters {
  std::optional<std::string> type;   // files.type equals it exactly
  std::optional<std::string> state;  // files.state equals it exactly
  bool include_archived = false;     // otherwise state "archived" is dropped
};

// One hit, fields in the order the search tool prints them.
struct SearchHit {
  std::string rel_path;
  std::string heading;  // empty when NULL
  // The FTS snippet (matches in [ ], at most 12 tokens), or the chunk text
  // with its white space folded, cut to 200 characters and "…".
  std::string snippet;
  // The hit's position in the ranked candidate list, from 0; positions of
  // candidates dropped by a filter are not handed on.
  double score = 0;
  std::int64_t char_start = 0;
  std::int64_t char_end = 0;
  std::string source_uuid;              // empty when NULL
  std::string section;                  // title of the level-1 heading above; may be empty
  std::optional<std::string> resource;  // files.resource

  bool operator==(const SearchHit&) const = default;
};

inline constexpr std::size_t kHybridCandidates = 50;
inline constexpr double kFusionConstant = 60.0;
inline constexpr std::size_t kSnippetChars = 200;
inline constexpr int kFtsSnippetTokens = 12;
inline constexpr std::uint64_t kScopeOverFetch = 4;
inline constexpr int kReadOnlyBusyTimeoutMs = 2000;
inline constexpr std::int64_t kReadOnlyMmapBytes = std::int64_t{1} << 32;
// The most neighbours one query of the vector table returns.
inline constexpr std::uint64_t kVectorMaxNeighbours = 4096;
// The nearest-neighbour search first takes candidates by the codes of the
// vectors (the coarse tables of chunk_vectors.h), at least this many and a
// quarter more than the neighbours asked for, and orders them by their
// float vectors; see `nearest_chunks`.
inline constexpr std::uint64_t kCoarseCandidates = 64;
// The candidates come from the cells whose centroids are nearest to the
// query, this many.
inline constexpr std::uint64_t kVectorCellProbes = 8;

// Whether a read-only connection will query `chunks_vec`. A keyword-only
// caller skips loading the vector extension (its statements never touch the
// vector table); on such a connection a statement on `chunks_vec` fails with
// "no such module: vec0" unless another opener in the process has already
// registered the extension.
enum class VectorAccess { needed, not_needed };

// Opens the database file at `path` read-only (never creates a file or a
// table) with a busy time-out of 2 s, after the one-time registration of
// the vector extension when `vectors` is `needed` (a vector search that
// scans every vector maps up to 4 GiB of the file into memory on such a
// connection; the search over cells does not). A path that does not
// exist gives "index db not found: {path}"; any other failure SQLite's
// message.
Result<SqliteConnection> open_index_db_readonly(const std::filesystem::path& path,
                                                VectorAccess vectors = VectorAccess::needed);

// Has a read-only connection read the file through a memory map of up to
// 4 GiB (`PRAGMA mmap_size`) instead of one read of the file per page. For
// a short process that reads a few megabytes (a keyword search of several
// common words reads their postings and the rows' lengths) the map costs
// less than the reads; the search over vector cells, which reads a few
// pages, runs faster without it. Safe beside a writer in another process:
// SQLite maps the file anew when a read transaction finds it changed, and
// in WAL mode the file shrinks only at a checkpoint that no reader of an
// older state holds back. A connection that can write is left as it is.
void map_index_file(SqliteConnection& db);

// Whether the database holds the vector table `chunks_vec` (an index built
// without a model has none, and then semantic and hybrid searches run as
// keyword searches).
bool index_has_vectors(SqliteConnection& db);

// The database path unchanged when given; otherwise `index_db_path` of the
// project folder, or of "." when none is given.
std::filesystem::path search_db_path(const std::optional<std::filesystem::path>& project_dir,
                                     const std::optional<std::filesystem::path>& db_path);

// ASCII letters folded: "keyword", "kw", "bm25" -> keyword; "semantic",
// "sem", "vec" -> semantic; anything else -> hybrid.
SearchMode parse_search_mode(std::string_view text);

// The entry point: at most `k` hits for `query`. `scope` keeps only chunks
// whose section equals it exactly.
Result<std::vector<SearchHit>> search_index(SqliteConnection& db, std::string_view query,
                                            std::uint64_t k, SearchMode mode,
                                            const TextEmbedder* embedder,
                                            const std::optional<std::string>& scope,
                                            const SearchFilters& filters);

// Chunk ids by bm25, best first.
Result<std::vector<std::int64_t>> keyword_search(SqliteConnection& db, std::string_view query,
                                                 std::uint64_t limit,
                                                 const std::optional<std::string>& scope);

// Chunk ids nearest first. With a scope, 4 x limit neighbours are fetched
// and those outside the section dropped, so fewer than `limit` may remain.
// One query fetches at most 4096 neighbours, the vector table's maximum.
// The neighbours come from `nearest_chunks` with
// `coarse_candidates_for(neighbours)` candidates.
Result<std::vector<std::int64_t>> vector_search(SqliteConnection& db, const TextEmbedder& embedder,
                                                std::string_view query, std::uint64_t limit,
                                                const std::optional<std::string>& scope);

// The coarse candidates rescored for `wanted` neighbours: the larger of
// 64 and wanted + wanted / 4, at most 4096.
std::uint64_t coarse_candidates_for(std::uint64_t wanted);

// The ids of the chunks nearest to `vector` by cosine distance, nearest
// first, at most `limit` (and at most 4096). With the coarse tables and
// `coarse` > 0, the max(coarse, limit) vectors (at most 4096) of the `probes`
// cells nearest to the query (0: every cell) whose codes come nearest to
// it are taken first (their dot product with the query estimated from the
// code; equal estimates smaller id first) and ordered by the cosine
// distance of their float vectors (equal distances smaller id first). The
// answer is the exact one whenever the true neighbours are among the
// candidates, and always when the candidates cover every chunk of every
// cell. Otherwise (`coarse` 0, an index without the coarse tables or with
// its codes still pending) every float vector of `chunks_vec` is compared.
Result<std::vector<std::int64_t>> nearest_chunks(SqliteConnection& db,
                                                 std::span<const float> vector, std::uint64_t limit,
                                                 std::uint64_t coarse,
                                                 std::uint64_t probes = kVectorCellProbes);

// Reciprocal-rank fusion: each id scores the sum of 1 / (rank + constant)
// over the lists it appears in (ranks from 1); highest first, equal scores
// smaller id first; at most `limit` ids.
std::vector<std::int64_t> fuse_rankings(std::span<const std::int64_t> keyword_ids,
                                        std::span<const std::int64_t> vector_ids, double constant,
                                        std::size_t limit);

// The term with its double quotes doubled, wrapped in double quotes.
std::string quote_fts_term(std::string_view term);

// The FTS5 expression of a query: its white-space separated words of two
// or more characters, each quoted, joined by " OR "; when no such word is
// left, the whole query as one quoted phrase. A word that comes again (in
// any letter case) is left out: it would only add to the ranking's work.
std::string fts_match_query(std::string_view query);

// The most words of one query that are searched. A query with more distinct
// words (a pasted paragraph) keeps the `kMaxQueryTerms` most selective ones,
// those found in the fewest chunks, in the query's order; ranking every word
// of a long text costs seconds and adds nothing to the order.
inline constexpr std::size_t kMaxQueryTerms = 12;

// `fts_match_query` with the words cut to `kMaxQueryTerms` as above; the
// selection counts each word's chunks (up to a bound) in `chunks_fts`.
Result<std::string> fts_match_query_for(SqliteConnection& db, std::string_view query);

// The hits of the ranked ids, in their order. `keyword_count` is the number
// of ids the keyword list held (0 for none): only then are FTS snippets
// asked for; other hits get a cut of their chunk text.
Result<std::vector<SearchHit>> fetch_search_hits(SqliteConnection& db,
                                                 std::span<const std::int64_t> ids,
                                                 std::string_view query, std::size_t keyword_count,
                                                 const SearchFilters& filters);

}  // namespace mvl
