#pragma once
// Per-file ingestion: brings one file of a project into the project's index
// database, or takes a vanished one out.
//
// `index_file` decides whether the file is indexed at all (export renders
// beside their Markdown source, task boards and status files, managed
// configuration files and whatever the extractor sets aside are skipped:
// their chunks go, and a task board's or status file's links are recorded
// as any file's, so they stay in the graph),
// records the file's row in `files`, cuts its text into chunks and
// reconciles them with the stored ones by `source_uuid`: an unchanged chunk
// keeps its row id, its `filed_at` and its vector; a chunk that leaves is
// deleted and tombstoned; a chunk identity that comes back loses its
// tombstone. Only new chunks are embedded. It then records the front-matter
// kind, state and resource and rewrites the file's outgoing links
// (edges.h).
//
// A file is read only when its path, links resolved, stays inside the
// project folder, it is a regular file (not a device, pipe or file of /proc
// or /sys) and it is no larger than the size limit; otherwise it is
// recorded as skipped with `kOutsideProjectReason`, `kNotRegularReason` or
// `too_large_reason` and tried again by the next pass. Running out of
// memory on one file fails that file, never the caller.
//
// Change detection is by content: the BLAKE3 digest of the file's bytes is
// compared with the stored one. A file whose content did not change is left
// alone (`Unchanged`) when its last indexing finished, except that
//   - a row left in `indexing` (extraction, embedding or the write failed or
//     was interrupted) is indexed again;
//   - a file skipped because an external program was missing is indexed
//     again once that program is on the PATH;
//   - a file skipped as an export render is indexed again once its Markdown
//     sibling is gone, and a skip whose reason changed is recorded anew.
// A stored `content_hash` of "" always counts as changed.
//
// The chunks, front-matter columns and edges of a file are written in one
// transaction; the `indexing` row before extraction is written on its own.
// A full pass may instead run many files in one transaction of its own
// (`index_file_batched`).
//
// All operations work on the caller's open connection (index_db.h) on the
// caller's thread; none opens, closes or shares it. Failures are texts: the
// system's I/O error, the database error's display text, the extractor's
// error, the embedder's error.
//
// Used by the full re-index (project_walk.h), the index worker and mvl-index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "index/chunk.h"
#include "index/chunk_vectors.h"
#include "index/extract.h"
#include "index/link_resolver.h"
#include "sqlite/sqlite.h"
#include "workspace/convention.h"

namespace mvl {

namespace files {
class Root;
}

class TextEmbedder;
class SideFullText;

// The text extractor handed to ingestion (`extract_document_text`).
using TextExtractor = std::function<ExtractOutcome(const std::filesystem::path&)>;

enum class FileOutcomeKind { Indexed, Unchanged, Skipped };

// The result of `index_file`.
struct FileOutcome {
  FileOutcomeKind kind = FileOutcomeKind::Unchanged;
  std::uint64_t chunks = 0;  // Indexed: the number of chunks of the file
  std::string reason;        // Skipped: the reason stored in `skip_reason`

  static FileOutcome indexed(std::uint64_t chunks) {
    return {FileOutcomeKind::Indexed, chunks, {}};
  }
  static FileOutcome unchanged() { return {FileOutcomeKind::Unchanged, 0, {}}; }
  static FileOutcome skipped(std::string reason) {
    return {FileOutcomeKind::Skipped, 0, std::move(reason)};
  }

  bool operator==(const FileOutcome&) const = default;
};

// Skip reasons decided before extraction (stored and shown as they stand).
inline constexpr std::string_view kExportRenderReason =
    "render eksportu — .md jest źródłem (poza indeksem wiedzy)";
inline constexpr std::string_view kStructuralReason =
    "plik strukturalny (TASKS/STATUS) — poza indeksem wiedzy";
inline constexpr std::string_view kManagedReason =
    "mervoline_managed: config file excluded from index";
// Skip reasons of files that are never read: a link whose target lies
// outside the project folder, and anything that is not a regular file (a
// device, a pipe, a socket, a file of /proc or /sys).
inline constexpr std::string_view kOutsideProjectReason = "link prowadzi poza projekt — pominięty";
inline constexpr std::string_view kNotRegularReason =
    "nie jest zwykłym plikiem (urządzenie, potok lub plik systemowy) — pominięty";

// Files above the size limit are skipped unread with `too_large_reason`.
// The limit is 64 MiB; the environment setting MVL_INDEX_MAX_FILE_MB (a
// whole number of MiB, at least 1) replaces it.
inline constexpr std::uint64_t kDefaultIndexMaxFileBytes = std::uint64_t{64} << 20;
std::uint64_t index_max_file_bytes();
std::string too_large_reason(std::uint64_t size, std::uint64_t limit);

// Indexes the file at `rel_path` (relative to `project`, "/" separators, as
// the walk makes it). A path that is absolute or climbs out with ".." is
// refused with "outside_workspace" before anything is read. Without an embedder the chunks are
// stored without vectors and `chunks_vec` is not touched. `links` resolves the link targets;
// without one, a resolver is made for this call.
Result<FileOutcome> index_file(SqliteConnection& db, const std::filesystem::path& project,
                               std::string_view rel_path, const TextExtractor& extract,
                               const TextEmbedder* embedder, ProjectLinkResolver* links = nullptr);

// What indexing one file needs that reads no database, made ahead of the
// writer: the full re-index prepares the next files on threads of its own
// while it writes the ones before (project_walk.h). The file is read beneath
// `project` as `index_file` reads it (same refusals, same facts) and, unless
// `stored_hash` equals its digest, its text is extracted and cut into
// chunks. `root`, when given, is `project` held open by the caller for the
// whole pass (one lookup per file instead of opening the project each
// time). For files whose extractor runs no program; any thread.
struct PreparedFile {
  std::optional<std::string> error;  // the file could not be read
  std::string hash;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::optional<std::string> pre_skip;      // a skip decided before extraction
  std::optional<std::string> links_text;    // of a structural file: for its links
  std::optional<ExtractOutcome> extracted;  // absent: not extracted ahead
  std::optional<FrontMatter> front;         // of an extracted text
  std::vector<IdentifiedChunk> chunks;      // of an extracted text
  std::size_t footprint = 0;                // bytes held, roughly
};
PreparedFile prepare_file(const std::filesystem::path& project, std::string_view rel_path,
                          const TextExtractor& extract, const std::string* stored_hash,
                          const files::Root* root = nullptr);

// A file's row in `files` as the index holds it: its digest, status and
// skip reason.
struct StoredFileRow {
  std::string hash;
  std::string status;
  std::optional<std::string> reason;
};

// Whether indexing the prepared file against `stored` (its row, null when
// it has none) ends as unchanged, writing nothing: the same decision
// `index_file_batched` takes, made without the database. The content is
// the stored one by its digest (size and time never decide); then either
// the file is skipped before extraction for the stored reason, or its row
// is not one worth another try (a row left `indexing`, a skip decided
// before extraction that no longer applies, a program that was missing and
// is now on the PATH). False for a file that could not be read.
bool prepared_is_unchanged(const PreparedFile& file, const StoredFileRow* stored);

// `index_file` for a caller that holds one transaction over several files
// (the full re-index): the file's writes get no unit of their own, and the
// vector table must already exist when an embedder is given. When a
// database statement fails, `write_failed` is set: the transaction then
// holds part of the file's writes, and the caller must roll it back.
// With `deferred` (and an embedder) the file's new chunks are not embedded
// here but listed in `deferred`; the caller gives them their vectors
// (`BackgroundEmbedder`) before it commits. With `prepared` (made by
// `prepare_file` for this file) the file is not read again, and its
// extracted text and chunks are taken from there when present.
// `into_empty` says that the caller's transaction began on an index holding
// no file, chunk, edge or tombstone and that it writes each file once: a
// file without a row then has nothing stored, and its chunks and edges are
// only inserted, without a look-up by its path (the pass into an empty
// index drops the indexes such look-ups need, index_db.h). There, with
// `full_text`, every chunk inserted is also handed to that builder of the
// full-text index (side_full_text.h) in insertion order.
Result<FileOutcome> index_file_batched(SqliteConnection& db, const std::filesystem::path& project,
                                       std::string_view rel_path, const TextExtractor& extract,
                                       const TextEmbedder* embedder, ProjectLinkResolver& links,
                                       bool& write_failed, PendingVectors* deferred = nullptr,
                                       PreparedFile* prepared = nullptr, bool into_empty = false,
                                       SideFullText* full_text = nullptr);

// Tombstones the file's chunk identities, then deletes its chunks, its row
// and its outgoing edges (each statement on its own; the first failure ends
// the call). Edges of other files that point at it stay. A file without
// rows is no error.
Status remove_file_from_index(SqliteConnection& db, std::string_view rel_path);

// Records a tombstone (identity, file, now) for every chunk identity of the
// file; the first failure ends the call, earlier tombstones stay.
Status tombstone_file_chunks(SqliteConnection& db, std::string_view rel_path);

// Records a file that could not be indexed as skipped with `error` as its
// reason: its chunks are tombstoned and deleted, and its stored hash is
// emptied so that the next pass tries it again. With `without_chunks` (a
// file that is known to have none, see `index_file_batched`) there is
// nothing to tombstone or delete.
Status record_failed_file(SqliteConnection& db, const std::filesystem::path& project,
                          std::string_view rel_path, std::string_view error,
                          bool without_chunks = false);

// The chunks whose identity is not in `present`, in chunk order, each with
// its text's white space folded (the form that is embedded).
std::vector<std::pair<const IdentifiedChunk*, std::string>> chunks_needing_vectors(
    const std::vector<IdentifiedChunk>& chunks, const std::set<std::string, std::less<>>& present);

// Front-matter helpers over the `scalars` of a parsed front matter.
// The document kind of `type` (normalize_doc_type), none when absent or
// not one of the nine kinds.
std::optional<std::string> front_matter_kind(const std::map<std::string, std::string>& scalars);
// `type` as written.
std::optional<std::string> front_matter_type(const std::map<std::string, std::string>& scalars);
// `state` lower-cased (not trimmed).
std::optional<std::string> front_matter_state(const std::map<std::string, std::string>& scalars);
// `resource` as written.
std::optional<std::string> front_matter_resource(const std::map<std::string, std::string>& scalars);

}  // namespace mvl
