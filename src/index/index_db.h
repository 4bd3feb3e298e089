#pragma once
// The index database `knowledge.db` of one project: its location, schema,
// migrations, the way it is opened for writing, its key/value table `meta`
// and the identifiers stamped into it.
//
// Tables (schema version 3):
//   files       one row per project file the index knows (rel_path, content
//               hash, mtime, size, ext, indexed_at, chunk_count, status,
//               skip_reason, type, state, resource)
//   chunks      the text of the files cut into chunks (rel_path, heading,
//               ord, char_start, char_end, text, source_uuid, filed_at,
//               section); its id is also the row id in chunks_fts/chunks_vec
//   chunks_fts  FTS5 external-content index over chunks.text and heading,
//               tokenizer "unicode61 remove_diacritics 2", kept in step by
//               the triggers chunks_ai, chunks_ad, chunks_au
//   chunks_vec  vec0 table of chunk embeddings (see chunk_vectors.h); not
//               created by the open, and readers must allow for its absence
//   chunks_fts_impact, chunks_fts_postings, chunks_fts_lengths  ranking
//               data of frequent terms (see rank/term_impacts.h), written after a
//               pass; not created by the open, and readers must allow for
//               their absence or staleness
//   edges       links between files (src_rel_path, kind, dst_rel_path,
//               raw_target, strength)
//   tombstones  identities of chunks that left the index
//   meta        key/value texts: schema_version, chunker_version,
//               workspace_id, project_id and the embed_* keys
//
// Writers are the desktop program's index worker, its index commands and the
// console tool `mvl-index`; two writers of one file serialise through
// SQLite's lock and the 5 s busy time-out. Each connection belongs to one
// thread; there is no pool. The schema is created (and migrated) in one
// `BEGIN IMMEDIATE` transaction after the busy time-out is set, and an open
// that still meets a lock (a new file whose journal another process is
// switching) is tried again a few times. The file, once created, is never
// deleted here; a damaged one (SQLite finds it corrupt or not a database, or
// its full-text table is missing, or a table lacks a column the schema has)
// is renamed aside, logged, and a new one is made in its place: the index
// is derived data. A path that is no regular file is never opened.
//
// Every failure is the display text of the database error
// (`sql_error_to_string`, sqlite.h).

#include "core/result.h"
#include "sqlite/sqlite.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mvl {

inline constexpr std::uint32_t kIndexSchemaVersion = 3;
inline constexpr int kIndexBusyTimeoutMs = 5000;

// `index_db_dir` of the project folder joined with index/knowledge.db.
std::filesystem::path index_db_path(const std::filesystem::path& project_dir);

// What is wrong with the `--project` value of a console tool, or none for a
// folder: "project dir not found: <given>" when nothing is there (a dangling
// link included), "not a folder: <given> (--project takes the project's
// folder, not a file in it)" for a file or anything else.
std::optional<std::string> project_folder_problem(std::string_view given);

// Opens the database at `path` for writing, creating its folder and the file
// when missing, and brings the schema up to date: WAL journal, the base
// schema, then `migrate_index_schema`. Registers the vector extension first.
Result<SqliteConnection> open_index_db(const std::filesystem::path& path);

// Success when nothing is at `path` or a regular file (links followed);
// else "index database is a FIFO, not a file: <path>" (a folder, a device,
// a socket), before anything opens it: SQLite would block on a FIFO.
Status check_index_file_kind(const std::filesystem::path& path);

// For a reader of a built index (its `schema_version` is the current one):
// success when the tables the readers query (files, chunks, chunks_fts,
// edges) are there with every column of the schema, else a
// damaged-database error ("database disk image is malformed (schema
// incomplete: no such table: chunks)") that `open_index_db` would set
// aside. A file without tables (not built yet) and an index of an earlier
// version (migrated by its next writer) pass.
Status check_index_readable(SqliteConnection& db);

// Whether a database error says the file is damaged ("database disk image
// is malformed", "file is not a database": code database_damaged).
bool is_corruption_error(const Error& error);

// Which file a path names (device and inode), to tell whether the file an
// opener found damaged is still the one at the path.
struct IndexFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const IndexFileIdentity&) const = default;
};
// Absent when nothing is at `path`.
std::optional<IndexFileIdentity> index_file_identity(const std::filesystem::path& path);

// Renames the database at `path` (and its journal files) to
// "<name>.damaged-<milliseconds since 1970>" beside it and logs where;
// returns the new path. With `found` (the file the caller found damaged),
// only while that file is still at `path`, under a lock across processes
// ("<name>.lock" beside it): when another opener has set it aside and made
// a new index meanwhile, nothing is renamed and the answer is absent, so
// that a new index in use is never taken for the damaged one.
Result<std::optional<std::filesystem::path>> set_aside_damaged_index(
    const std::filesystem::path& path, std::optional<IndexFileIdentity> found = std::nullopt);

// `open_index_db` at `index_db_path(project_dir)`, then `stamp_index_ids`.
Result<SqliteConnection> open_project_index(const std::filesystem::path& workspace_root,
                                            const std::filesystem::path& project_dir);

// Writes `workspace_id` and `project_id` (the first 16 hexadecimal digits of
// the BLAKE3 digest of the canonical path) when they are absent; existing
// values are never changed.
Status stamp_index_ids(SqliteConnection& db, const std::filesystem::path& workspace_root,
                       const std::filesystem::path& project_dir);

// Upgrades a database whose `schema_version` is missing or below 3 in place
// (added columns, `edges`, every file marked for indexing again) and writes
// `chunker_version` on every call. Called by `open_index_db`.
Status migrate_index_schema(SqliteConnection& db);

// The trigger `chunks_ai` that indexes each inserted chunk in `chunks_fts`,
// for a writer that indexes many new chunks with one statement instead
// (FTS5 writes a segment at the end of every statement that inserts a
// chunk). Both run inside the caller's transaction, so no other connection
// ever sees the schema without the trigger; the writer must restore it
// before it commits, and a rollback brings it back by itself. The restored
// trigger is the one `open_index_db` makes, word for word.
Status drop_chunk_insert_trigger(SqliteConnection& db);
Status restore_chunk_insert_trigger(SqliteConnection& db);

// The indexes `idx_chunks_rel`, `idx_chunks_uuid`, `idx_edges_src` and
// `idx_edges_dst`, for a writer that fills an empty index in one
// transaction and sorts their keys once at its end instead of inserting
// them row by row. As with the trigger, both run inside the caller's
// transaction: the writer restores them before it commits, a rollback (or
// a killed process) brings them back, and no other connection ever sees
// them missing. While they are gone, every look-up of a file's chunks or
// edges reads the whole table. The restored indexes are the schema's own,
// word for word.
Status drop_secondary_indexes(SqliteConnection& db);
Status restore_secondary_indexes(SqliteConnection& db);

// The value of a `meta` key; absent for a missing row, a NULL value and any
// database error.
std::optional<std::string> meta_get(SqliteConnection& db, std::string_view key);
Status meta_set(SqliteConnection& db, std::string_view key, std::string_view value);

// Whole seconds since the Unix epoch; 0 for a time before 1970.
std::int64_t unix_now_secs();
std::int64_t unix_secs(std::chrono::system_clock::time_point time);

}  // namespace mvl
