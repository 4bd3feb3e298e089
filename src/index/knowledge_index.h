#pragma once
// Reading an index database besides search: the status report of what the
// index holds, the link neighbours of one file, the small per-file lookups
// they use, and the row readers that turn query rows into values for the
// rest of the index.
//
// Every query runs on the caller's connection (writing, index_db.h, or
// read-only for the console tools) through its prepared-statement cache,
// with values bound as parameters. Nothing here writes.
//
// Columns are read strictly by their stored kind (the checked readers of
// sqlite.h): a text column must hold a text and an integer column an
// integer. A column that holds anything else (a NULL where a value is
// required, for instance) cannot be read, and the error reads
// "Invalid column type Null at index: 3, name: chunk_count".
//
// Paths are compared as exact text with the stored ones: relative to the
// project folder with "/" separators, as the walk stores them.

#include "core/json.h"
#include "core/result.h"
#include "sqlite/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvl {

// ---------------------------------------------------------------------------
// Status report

// A generic JSON object, members in byte order:
//   {"files":[{"chunks":N,"reason":"...","rel_path":"...","status":"ok"},...],
//    "indexed":N,"last":SECS,"skipped":N}
// `files` holds every row of `files` by `rel_path`, `indexed` the rows whose
// status is "ok", `skipped` the listed objects whose status is "skipped",
// `last` the latest `indexed_at` (0 when none).
using IndexStatusReport = json::Value;

// The report. A failing count or maximum reads 0 and a row whose columns
// cannot be read is left out; a listing that cannot be prepared or stepped
// fails the call.
Result<IndexStatusReport> read_index_status(SqliteConnection& db);

// ---------------------------------------------------------------------------
// Link neighbours

// One link of a file to or from another file.
struct FileNeighbor {
  std::string kind;       // edges.kind: "belongs_to", "related_to"
  std::string direction;  // "out" or "in"
  // The other file's type and path joined by one blank (a blank and the path
  // when it has no type), or the link as written when it names no file.
  std::string title;
  // Out: the link as written; in: the source file's path.
  std::string raw_target;
  // Out: the target's path, absent when the link names no file; in: the
  // source file's path.
  std::optional<std::string> rel_path;
  std::optional<std::string> type;      // files.type of the other file
  std::optional<std::string> resource;  // files.resource of the other file

  bool operator==(const FileNeighbor&) const = default;
};

// Every outgoing link of `rel_path`, then every incoming one, each direction
// in the database's order; one neighbour per edge, nothing merged. Any
// failing query or column read fails the whole call.
Result<std::vector<FileNeighbor>> list_neighbors(SqliteConnection& db, std::string_view rel_path);

// The generic object {rel_path, raw_target, resource, title, type}; absent
// values are null.
json::Value neighbor_to_json(const FileNeighbor& neighbor);

// True for an incoming neighbour whose source is not archived: it has no
// path, no state in the index, or a state other than exactly "archived".
// False for every outgoing neighbour.
bool is_live_backlink(SqliteConnection& db, const FileNeighbor& neighbor);

// Whether `rel_path` has a row in `files`; a failing query is its error.
Result<bool> file_is_indexed(SqliteConnection& db, std::string_view rel_path);

// Lookups of one file's row. No row, a NULL value and any error give absent.
std::optional<std::string> file_type(SqliteConnection& db, std::string_view rel_path);
std::optional<std::string> file_resource(SqliteConnection& db, std::string_view rel_path);
std::optional<std::string> file_state(SqliteConnection& db, std::string_view rel_path);

// The file's type and path joined by one blank ("note notes/a.md", or
// " notes/a.md" without a type); `fallback` when no path is given, the path
// has no row, or the lookup fails.
std::string file_type_and_path(SqliteConnection& db, const std::optional<std::string>& rel_path,
                               std::string_view fallback);

// The file name of a listing entry, extension included, as text (ill-formed
// bytes become U+FFFD), when the entry is a regular file (links followed)
// whose extension is exactly "md"; none otherwise.
std::optional<std::string> md_file_stem(const std::filesystem::directory_entry& entry);

// ---------------------------------------------------------------------------
// Row readers
//
// Each collects every row of its query; the first column that cannot be read
// ends the collection with that error, as does a failing prepare or step.

// Every `rel_path` of `files`, in the database's order.
Result<std::vector<std::string>> read_rel_paths(SqliteConnection& db);

// The non-NULL `source_uuid` of every chunk of one file.
Result<std::vector<std::string>> read_chunk_identities(SqliteConnection& db,
                                                       std::string_view rel_path);

struct ChunkIdAndIdentity {
  std::int64_t id = 0;
  std::optional<std::string> source_uuid;

  bool operator==(const ChunkIdAndIdentity&) const = default;
};

// `id` and `source_uuid` of every chunk of one file.
Result<std::vector<ChunkIdAndIdentity>> read_chunk_ids_and_identities(SqliteConnection& db,
                                                                      std::string_view rel_path);

struct BackfillRow {
  std::int64_t id = 0;
  std::string text;

  bool operator==(const BackfillRow&) const = default;
};

// Every row of a prepared (and bound) statement whose columns are a chunk's
// id and its text.
Result<std::vector<BackfillRow>> read_backfill_rows(SqliteStatement& statement);

// Chunks and their vectors side by side, pair by pair, until either list
// ends.
template <typename Chunk, typename Vector>
std::vector<std::pair<const Chunk*, const Vector*>> pair_chunks_with_vectors(
    const std::vector<Chunk>& chunks, const std::vector<Vector>& vectors) {
  std::vector<std::pair<const Chunk*, const Vector*>> pairs;
  const std::size_t n = chunks.size() < vectors.size() ? chunks.size() : vectors.size();
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(&chunks[i], &vectors[i]);
  return pairs;
}

}  // namespace mvl
