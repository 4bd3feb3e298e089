#include "index/ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "embed/embedder.h"
#include "files/root.h"
#include "index/chunk_vectors.h"
#include "index/edges.h"
#include "index/index_db.h"
#include "index/knowledge_index.h"
#include "index/side_full_text.h"
#include "os/lookup.h"
#include "workspace/convention.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpsertTombstone =
    "INSERT INTO tombstones(source_uuid,rel_path,deleted_at) VALUES(?1,?2,?3) "
    "ON CONFLICT(source_uuid) DO UPDATE SET rel_path=?2, deleted_at=?3";

// ---------------------------------------------------------------------------
// The file on disk

struct FileFacts {
  std::string bytes;
  std::string hash;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
};

// Metadata first, then the whole content. Only regular files inside the
// project are read (a pipe or a device would block or never end; a link out
// of the project would hand its target to the index), and only up to the
// size limit.
Result<FileFacts> read_file_facts(const fs::path& project, const files::Root* held,
                                  std::string_view rel_path, std::uint64_t max_bytes) {
  // Opened beneath the project (files/root.h): the target of a link must
  // lie inside the project, never in /etc or /proc; only regular files. A
  // pass holds the project open for all its files.
  std::optional<files::Root> own;
  if (held == nullptr) {
    std::error_code absolute_ec;
    const fs::path folder = fs::absolute(project, absolute_ec);
    MVL_ASSIGN_OR_RETURN(own, files::Root::open(absolute_ec ? project : folder));
    held = &*own;
  }
  Result<files::OpenFile> opened = held->open_file_stat(rel_path);
  if (!opened.ok()) {
    if (opened.code() == ErrorCode::link_refused) return Error{std::string(kOutsideProjectReason)};
    if (opened.code() == ErrorCode::not_a_regular_file)
      return Error{std::string(kNotRegularReason)};
    if (opened.code() == ErrorCode::dangling_link) return os_error(ENOENT);
    return std::move(opened).take_error();
  }
  const files::OpenFile owned = std::move(opened).value();
  const int fd = owned.fd.get();
  const files::FileStat& st = owned.stat;
  if (st.size > max_bytes) return Error{too_large_reason(st.size, max_bytes)};
  FileFacts facts;
  facts.mtime = st.mtime_ns < 0 ? 0 : st.mtime_ns / 1'000'000'000;
  facts.size = static_cast<std::int64_t>(st.size);
  // The size the file reported, then whatever it grew by since (up to the
  // limit).
  facts.bytes.resize(static_cast<std::size_t>(st.size));
  std::size_t filled = 0;
  char more[16 * 1024];
  while (true) {
    const bool within = filled < facts.bytes.size();
    const ssize_t n = within ? ::read(fd, facts.bytes.data() + filled, facts.bytes.size() - filled)
                             : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    if (!within) {
      if (filled + static_cast<std::size_t>(n) > max_bytes) {
        return Error{too_large_reason(filled + static_cast<std::size_t>(n), max_bytes)};
      }
      facts.bytes.append(more, static_cast<std::size_t>(n));
    }
    filled += static_cast<std::size_t>(n);
  }
  facts.bytes.resize(filled);
  facts.hash = blake3_hex(facts.bytes);
  return facts;
}

std::string_view name_of(std::string_view rel_path) {
  const std::size_t slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

std::string lower_extension(std::string_view name) {
  auto ext = file_extension_of(name);
  if (!ext) return {};
  for (char c : *ext) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::to_lower(*ext);
  }
  return ascii_lower(*ext);
}

// ---------------------------------------------------------------------------
// Skips decided before extraction

// A render of a Markdown document: a file of another type with the
// document's stem beside it, or in the `deliverables/` folder beside the
// document, where the export puts its files when that folder exists.
bool is_export_render(const fs::path& project, std::string_view rel_path) {
  const std::string_view name = name_of(rel_path);
  const std::string ext = lower_extension(name);
  if (ext.empty() || ext == "md" || ext == "markdown") return false;
  const auto stem = file_stem_of(name);
  if (!stem || !unicode::is_valid_utf8(*stem)) return false;
  const std::string_view parent = rel_path.substr(0, rel_path.size() - name.size());
  const auto exists = [&](std::string_view folder) {
    const fs::path source = project / (std::string(folder) + *stem + ".md");
    struct stat st {};
    return ::stat(source.c_str(), &st) == 0;
  };
  if (exists(parent)) return true;
  constexpr std::string_view kExportFolder = "deliverables/";
  if (parent != kExportFolder && !parent.ends_with("/" + std::string(kExportFolder))) return false;
  return exists(parent.substr(0, parent.size() - kExportFolder.size()));
}

// Whether the front matter of raw bytes, decoded as UTF-8 (ill-formed parts
// become U+FFFD), gives `type` the value "status" or "tasks". The reader
// never looks past the block's closing line, so only that head is decoded;
// and since a value is the text written after its key, only trimmed and
// unquoted (parse_scalar_value), a head holding neither word is not parsed
// at all (most files of a pass).
bool names_structural_type(std::string_view bytes) {
  bytes = without_byte_order_mark(bytes);
  const std::size_t block_start = bytes.starts_with("---\n")     ? 4
                                  : bytes.starts_with("---\r\n") ? 5
                                                                 : 0;
  if (block_start == 0) return false;
  std::string_view head = bytes;
  if (const std::size_t close = bytes.find("\n---", block_start); close != std::string_view::npos) {
    head = bytes.substr(0, close + 4);
  }
  if (head.find("status") == std::string_view::npos && head.find("tasks") == std::string_view::npos)
    return false;
  const std::optional<FrontMatter> front = unicode::is_valid_utf8(head)
                                               ? parse_front_matter(head)
                                               : parse_front_matter(unicode::lossy_utf8(head));
  if (!front) return false;
  const auto type = front->scalars.find("type");
  return type != front->scalars.end() && (type->second == "status" || type->second == "tasks");
}

std::optional<std::string_view> pre_extraction_skip(const fs::path& project,
                                                    std::string_view rel_path,
                                                    std::string_view bytes) {
  if (is_export_render(project, rel_path)) return kExportRenderReason;
  if (names_structural_type(bytes)) return kStructuralReason;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The stored row and whether an unchanged file is worth another try

std::optional<StoredFileRow> previous_row(SqliteConnection& db, std::string_view rel_path) {
  auto statement =
      db.prepare_cached("SELECT content_hash, status, skip_reason FROM files WHERE rel_path=?1");
  if (!statement.ok()) return std::nullopt;
  statement->bind(1, rel_path);
  auto row = statement->step();
  if (!row.ok() || !*row) return std::nullopt;
  return StoredFileRow{statement->column_text(0), statement->column_text(1),
                       statement->column_optional_text(2)};
}

// The extractor's skips for a program that was not on the PATH, with the
// programs they need.
struct MissingToolSkip {
  std::string_view reason;
  std::vector<std::string_view> tools;
};

const std::vector<MissingToolSkip>& missing_tool_skips() {
  static const std::vector<MissingToolSkip> table = {
      {"brak pandoc (DOCX/PPTX/ODT/RTF)", {"pandoc"}},
      {"brak tesseract (OCR obrazu)", {"tesseract"}},
      {"skan bez OCR (brak pdftoppm/tesseract)", {"pdftoppm", "tesseract"}},
  };
  return table;
}

bool missing_tool_now_present(std::string_view reason) {
  for (const auto& skip : missing_tool_skips()) {
    if (skip.reason != reason) continue;
    for (std::string_view tool : skip.tools) {
      if (!find_in_path(tool)) return false;
    }
    return true;
  }
  return false;
}

// For a file whose content is the stored one.
bool worth_retrying(const StoredFileRow& previous) {
  if (previous.status == "ok") return false;
  if (previous.status != "skipped") return true;  // left in `indexing`
  if (!previous.reason) return false;
  // A skip decided before extraction that no longer applies.
  if (*previous.reason == kExportRenderReason || *previous.reason == kStructuralReason) return true;
  return missing_tool_now_present(*previous.reason);
}

// ---------------------------------------------------------------------------
// Writes

// A unit of writes that commits as a whole: its own transaction, or a
// savepoint inside a caller's transaction. Rolled back unless committed.
class FileSavepoint {
 public:
  static Result<FileSavepoint> begin(SqliteConnection& db) {
    MVL_TRY(db.exec("SAVEPOINT ingest_file"));
    return FileSavepoint(db);
  }
  FileSavepoint(FileSavepoint&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  FileSavepoint& operator=(FileSavepoint&&) = delete;
  ~FileSavepoint() {
    if (db_ == nullptr) return;
    (void)db_->exec("ROLLBACK TO ingest_file");
    (void)db_->exec("RELEASE ingest_file");
  }
  Status commit() {
    SqliteConnection* db = std::exchange(db_, nullptr);
    Status released = db->exec("RELEASE ingest_file");
    if (!released.ok()) {
      (void)db->exec("ROLLBACK TO ingest_file");
      (void)db->exec("RELEASE ingest_file");
    }
    return released;
  }

 private:
  explicit FileSavepoint(SqliteConnection& db) : db_(&db) {}
  SqliteConnection* db_;
};

Status run_cached(SqliteConnection& db, const char* sql, std::string_view rel_path) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached(sql));
  return statement.bind(1, rel_path).run();
}

Status upsert_tombstone(SqliteConnection& db, std::string_view uuid, std::string_view rel_path,
                        std::int64_t now) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached(kUpsertTombstone));
  return statement.bind_all(uuid, rel_path, now).run();
}

// Tombstones and deletes every chunk of the file.
Status clear_file_chunks(SqliteConnection& db, std::string_view rel_path) {
  MVL_TRY(tombstone_file_chunks(db, rel_path));
  return run_cached(db, "DELETE FROM chunks WHERE rel_path=?1", rel_path);
}

// Clears the chunks of a file the extractor (or the managed marker) sets
// aside and marks its row skipped. A file `new_file` has no chunks to clear.
Result<FileOutcome> skip_extracted(SqliteConnection& db, std::string_view rel_path,
                                   std::string reason, bool new_file) {
  if (!new_file) MVL_TRY(clear_file_chunks(db, rel_path));
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("UPDATE files SET status='skipped', skip_reason=?2, "
                                         "chunk_count=0, indexed_at=?3 WHERE rel_path=?1"));
  MVL_TRY(statement.bind_all(rel_path, reason, unix_now_secs()).run());
  return FileOutcome::skipped(std::move(reason));
}

// The chunk rows a file had, by identity, and the second rows of one
// identity (to go); rows written before chunk identities existed are
// dropped first.
struct StoredChunks {
  std::unordered_map<std::string, std::int64_t> by_uuid;
  std::vector<std::int64_t> duplicates;
};

Result<StoredChunks> stored_chunks(SqliteConnection& db, std::string_view rel_path) {
  StoredChunks out;
  MVL_TRY(run_cached(db, "DELETE FROM chunks WHERE rel_path=?1 AND source_uuid IS NULL", rel_path));
  MVL_ASSIGN_OR_RETURN(auto stored, read_chunk_ids_and_identities(db, rel_path));
  for (auto& row : stored) {
    if (!row.source_uuid) continue;
    if (!out.by_uuid.try_emplace(std::move(*row.source_uuid), row.id).second)
      out.duplicates.push_back(row.id);
  }
  return out;
}

// Whether any tombstone is stored (a new chunk takes its identity's
// tombstone away).
Result<bool> any_tombstone(SqliteConnection& db) {
  auto exists = db.prepare_cached("SELECT EXISTS(SELECT 1 FROM tombstones)");
  MVL_TRY(exists);
  auto row = exists->step();
  MVL_TRY(row);
  return !*row || exists->column_int64(0) != 0;
}

// What the rows of a file's chunks are written with.
struct ChunkWrite {
  std::string_view rel_path;
  std::int64_t now = 0;
  bool any_tombstone = false;
  const std::unordered_map<std::string_view, const Embedding*>* vectors = nullptr;
  PendingVectors* deferred = nullptr;
  SideFullText* full_text = nullptr;
};

// A new chunk's row, its full-text entry, its identity's tombstone taken
// away and its vector (or its text left for the deferred embedding).
Status insert_chunk(SqliteConnection& db, const ChunkWrite& write, const IdentifiedChunk& item,
                    std::optional<SqliteStatement>& insert) {
  const Chunk& chunk = item.chunk;
  if (!insert) {
    MVL_ASSIGN_OR_RETURN(
        auto prepared,
        db.prepare_cached(
            "INSERT INTO "
            "chunks(rel_path,heading,ord,char_start,char_end,text,source_uuid,filed_at,section) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
    insert.emplace(std::move(prepared));
  } else {
    insert->reset();
  }
  MVL_TRY(insert
              ->bind_all(write.rel_path, chunk.heading, chunk.ord, chunk.char_start, chunk.char_end,
                         chunk.text, item.source_uuid, write.now, chunk.section)
              .run());
  const std::int64_t id = db.last_insert_rowid();
  if (write.full_text != nullptr) write.full_text->add(id, chunk.text, chunk.heading);
  if (write.any_tombstone) {
    MVL_ASSIGN_OR_RETURN(auto revive,
                         db.prepare_cached("DELETE FROM tombstones WHERE source_uuid=?1"));
    MVL_TRY(revive.bind(1, item.source_uuid).run());
  }
  if (write.deferred != nullptr) {
    write.deferred->ids.push_back(id);
    write.deferred->texts.push_back(chunk.text);
  } else if (auto vector = write.vectors->find(item.source_uuid); vector != write.vectors->end()) {
    MVL_TRY(insert_chunk_vector(db, id, *vector->second));
  }
  return ok_status();
}

// Each chunk's row: a stored one of its identity updated in place, else a
// new one; the identities kept are added to `kept`.
Status write_chunk_rows(SqliteConnection& db, const ChunkWrite& write,
                        const std::vector<IdentifiedChunk>& chunks, const StoredChunks& stored,
                        std::unordered_set<std::string_view>& kept) {
  // One statement for all the file's new chunks, reset between them.
  std::optional<SqliteStatement> insert;
  for (const IdentifiedChunk& item : chunks) {
    const Chunk& chunk = item.chunk;
    if (auto found = stored.by_uuid.find(item.source_uuid); found != stored.by_uuid.end()) {
      MVL_ASSIGN_OR_RETURN(
          auto update, db.prepare_cached("UPDATE chunks SET ord=?2, char_start=?3, char_end=?4, "
                                         "heading=?5, section=?6, text=?7 WHERE id=?1"));
      MVL_TRY(update
                  .bind_all(found->second, chunk.ord, chunk.char_start, chunk.char_end,
                            chunk.heading, chunk.section, chunk.text)
                  .run());
      kept.insert(found->first);
      continue;
    }
    MVL_TRY(insert_chunk(db, write, item, insert));
  }
  return ok_status();
}

// The stored rows whose identity the file no longer has (each leaving a
// tombstone), and the second rows of one identity.
Status delete_chunks_gone(SqliteConnection& db, std::string_view rel_path, std::int64_t now,
                          const StoredChunks& stored,
                          const std::unordered_set<std::string_view>& kept) {
  auto delete_chunk = [&](std::int64_t id) -> Status {
    MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached("DELETE FROM chunks WHERE id=?1"));
    return statement.bind(1, id).run();
  };
  for (const auto& [uuid, id] : stored.by_uuid) {
    if (kept.contains(uuid)) continue;
    MVL_TRY(delete_chunk(id));
    MVL_TRY(upsert_tombstone(db, uuid, rel_path, now));
  }
  for (std::int64_t id : stored.duplicates) MVL_TRY(delete_chunk(id));
  return ok_status();
}

// The file's row: indexed, with its chunk count and front-matter columns.
Status mark_file_indexed(SqliteConnection& db, std::string_view rel_path,
                         const std::optional<FrontMatter>& front, std::size_t chunk_count,
                         std::int64_t now) {
  std::optional<std::string> kind, state, resource;
  if (front) {
    kind = front_matter_kind(front->scalars);
    state = front_matter_state(front->scalars);
    resource = front_matter_resource(front->scalars);
    if (!kind && front_matter_type(front->scalars)) {
      log_line("[mvl-index] {}: unknown type, stored as none", rel_path);
    }
  }
  MVL_ASSIGN_OR_RETURN(auto done,
                       db.prepare_cached("UPDATE files SET status='ok', skip_reason=NULL, "
                                         "chunk_count=?2, indexed_at=?3, type=?4, state=?5, "
                                         "resource=?6 WHERE rel_path=?1"));
  return done.bind_all(rel_path, static_cast<std::int64_t>(chunk_count), now, kind, state, resource)
      .run();
}

// The reconciliation of the stored chunks with the new ones, the row's
// front-matter columns and the edges: steps that commit as one. A file
// `new_file` (written into an empty index) has no stored chunks, edges or
// tombstones, so nothing is looked up: its rows are only inserted.
Status write_chunks(SqliteConnection& db, ProjectLinkResolver& links, std::string_view rel_path,
                    std::string_view text, const std::optional<FrontMatter>& front,
                    const std::vector<IdentifiedChunk>& chunks,
                    const std::unordered_map<std::string_view, const Embedding*>& vectors,
                    PendingVectors* deferred, bool new_file, SideFullText* full_text) {
  ChunkWrite write{rel_path, unix_now_secs(), !new_file, &vectors, deferred, full_text};
  StoredChunks stored;
  if (!new_file) {
    MVL_ASSIGN_OR_RETURN(stored, stored_chunks(db, rel_path));
    // With no tombstone at all (a first pass) there is none to look for.
    MVL_ASSIGN_OR_RETURN(write.any_tombstone, any_tombstone(db));
  }
  std::unordered_set<std::string_view> kept;
  MVL_TRY(write_chunk_rows(db, write, chunks, stored, kept));
  MVL_TRY(delete_chunks_gone(db, rel_path, write.now, stored, kept));
  MVL_TRY(mark_file_indexed(db, rel_path, front, chunks.size(), write.now));
  return new_file ? insert_file_edges(db, links, rel_path, text, front)
                  : write_file_edges(db, links, rel_path, text, front);
}

}  // namespace

// ---------------------------------------------------------------------------
// Ingestion

namespace {

// How one call runs: on its own (the chunk writes in a unit of their own),
// or inside a caller's transaction over several files.
struct IngestRun {
  ProjectLinkResolver& links;
  bool batched = false;
  bool ensure_vectors = true;
  // With an embedder: new chunks are listed here for their vectors instead
  // of being embedded file by file.
  PendingVectors* deferred = nullptr;
  // Set when the call failed for a reason other than the database: the
  // file could not be read, the extractor or the embedder failed.
  bool file_failed = false;
  // The file's reading, made ahead (`prepare_file`); its parts are moved out.
  PreparedFile* prepared = nullptr;
  // The caller's transaction began on an empty index (`index_file_batched`).
  bool into_empty = false;
  // There: the builder of the full-text index beside the pass, handed every
  // new chunk (side_full_text.h).
  SideFullText* full_text = nullptr;
};

// A relative path that stays inside the project folder: not empty, not
// absolute, no ".." component.
bool stays_inside(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= rel_path.size()) {
    const std::size_t slash = std::min(rel_path.find('/', start), rel_path.size());
    if (rel_path.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// The facts of the file on disk and the skip decided before extraction, or
// the reading's error; the file's bytes are not kept.
void read_prepared_facts(const fs::path& project, const files::Root* root,
                         std::string_view rel_path, PreparedFile& file) {
  auto facts = read_file_facts(project, root, rel_path, index_max_file_bytes());
  if (!facts.ok()) {
    file.error = facts.error();
    return;
  }
  file.hash = std::move(facts->hash);
  file.mtime = facts->mtime;
  file.size = facts->size;
  if (const auto skip = pre_extraction_skip(project, rel_path, facts->bytes)) {
    file.pre_skip = std::string(*skip);
    // A task board or status file is no knowledge to search, but its links
    // are part of the project's graph.
    if (*skip == kStructuralReason) {
      file.links_text = unicode::is_valid_utf8(facts->bytes) ? std::move(facts->bytes)
                                                             : unicode::lossy_utf8(facts->bytes);
      file.footprint = file.links_text->size();
    }
  }
}

// A file skipped before extraction: its row says why, its chunks go.
Result<FileOutcome> record_pre_skipped(SqliteConnection& db, std::string_view rel_path,
                                       const PreparedFile& file, const std::string& ext,
                                       const std::string& reason, bool new_file) {
  if (!new_file) MVL_TRY(clear_file_chunks(db, rel_path));
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "INSERT INTO "
          "files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status,skip_reason) "
          "VALUES(?1,?2,?3,?4,?5,?6,0,'skipped',?7) ON CONFLICT(rel_path) DO UPDATE SET "
          "content_hash=?2,mtime=?3,"
          "size=?4,ext=?5,status='skipped',skip_reason=?7,chunk_count=0,indexed_at=?6"));
  MVL_TRY(
      statement.bind_all(rel_path, file.hash, file.mtime, file.size, ext, unix_now_secs(), reason)
          .run());
  return FileOutcome::skipped(reason);
}

// The links of a file that is skipped for search but part of the project's
// graph (a task board, a status file).
Status record_skipped_links(SqliteConnection& db, ProjectLinkResolver& links,
                            std::string_view rel_path, const std::string& text, bool new_file) {
  const std::optional<FrontMatter> front = parse_front_matter(text);
  return new_file ? insert_file_edges(db, links, rel_path, text, front)
                  : write_file_edges(db, links, rel_path, text, front);
}

// The file's row with its new facts, marked as being indexed.
Status mark_file_indexing(SqliteConnection& db, std::string_view rel_path, const PreparedFile& file,
                          const std::string& ext) {
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "INSERT INTO "
          "files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status,skip_reason) "
          "VALUES(?1,?2,?3,?4,?5,?6,0,'indexing',NULL) ON CONFLICT(rel_path) DO UPDATE SET "
          "content_hash=?2,"
          "mtime=?3,size=?4,ext=?5,status='indexing',skip_reason=NULL"));
  return statement.bind_all(rel_path, file.hash, file.mtime, file.size, ext, unix_now_secs()).run();
}

// The vectors of the chunks that have none stored yet, embedded now
// (`vectors` points into `embedded`, by identity).
Status embed_new_chunks(SqliteConnection& db, std::string_view rel_path,
                        const std::vector<IdentifiedChunk>& chunks, const TextEmbedder& embedder,
                        IngestRun& run, std::vector<Embedding>& embedded,
                        std::unordered_map<std::string_view, const Embedding*>& vectors) {
  if (run.ensure_vectors) MVL_TRY(ensure_vector_table(db, embedder.dim()));
  MVL_ASSIGN_OR_RETURN(auto present_list, read_chunk_identities(db, rel_path));
  const std::set<std::string, std::less<>> present(present_list.begin(), present_list.end());
  auto needed = chunks_needing_vectors(chunks, present);
  if (needed.empty()) return ok_status();
  std::vector<std::string> texts;
  texts.reserve(needed.size());
  for (auto& entry : needed) texts.push_back(std::move(entry.second));
  auto answer = embedder.embed(texts);
  run.file_failed = true;
  if (!answer.ok()) return std::move(answer).take_error();
  if (answer->size() != texts.size()) {
    return Error{
        fmt::format("embedder zwrócił {} wektorów dla {} tekstów", answer->size(), texts.size())};
  }
  run.file_failed = false;
  embedded = std::move(*answer);
  for (std::size_t i = 0; i < needed.size(); ++i)
    vectors.emplace(needed[i].first->source_uuid, &embedded[i]);
  return ok_status();
}

Result<FileOutcome> ingest(SqliteConnection& db, const fs::path& project, std::string_view rel_path,
                           const TextExtractor& extract, const TextEmbedder* embedder,
                           IngestRun& run) {
  if (!stays_inside(rel_path)) {
    run.file_failed = true;
    return Error{std::string(kOutsideWorkspace)};
  }
  const fs::path path = project / std::string(rel_path);
  PreparedFile own;
  PreparedFile& file = run.prepared != nullptr ? *run.prepared : own;
  if (run.prepared == nullptr) read_prepared_facts(project, nullptr, rel_path, own);
  if (file.error) {
    run.file_failed = true;
    return Error{*file.error};
  }
  const std::string ext = lower_extension(name_of(path.native()));

  const auto& pre_skip = file.pre_skip;
  const auto previous = previous_row(db, rel_path);
  if (prepared_is_unchanged(file, previous ? &*previous : nullptr)) return FileOutcome::unchanged();
  // In a transaction that began on an empty index, a file without a row
  // has never been written: it has no chunks, edges or tombstones yet.
  const bool new_file = run.into_empty && !previous;

  if (pre_skip) {
    MVL_ASSIGN_OR_RETURN(FileOutcome skipped,
                         record_pre_skipped(db, rel_path, file, ext, *pre_skip, new_file));
    if (file.links_text)
      MVL_TRY(record_skipped_links(db, run.links, rel_path, *file.links_text, new_file));
    return skipped;
  }
  MVL_TRY(mark_file_indexing(db, rel_path, file, ext));

  // The extractor reads the file itself (or did so ahead).
  const bool ahead = file.extracted.has_value();
  ExtractOutcome extracted = ahead ? std::move(*file.extracted) : extract(path);
  if (extracted.kind == ExtractKind::Error) {
    run.file_failed = true;
    return Error{std::move(extracted.value)};
  }
  if (extracted.kind == ExtractKind::Skip)
    return skip_extracted(db, rel_path, std::move(extracted.value), new_file);
  const std::string& text = extracted.value;

  const auto front = ahead ? std::move(file.front) : parse_front_matter(text);
  if (front) {
    const auto managed = front->scalars.find("mervoline_managed");
    if (managed != front->scalars.end() && managed->second == "true") {
      return skip_extracted(db, rel_path, std::string(kManagedReason), new_file);
    }
  }

  const std::vector<IdentifiedChunk> chunks =
      ahead ? std::move(file.chunks) : chunk_source_uuids(rel_path, chunk_text(text));

  // New chunks get their vectors here, or later from the caller's batch.
  PendingVectors* const deferred = embedder != nullptr ? run.deferred : nullptr;
  std::vector<Embedding> embedded;
  std::unordered_map<std::string_view, const Embedding*> vectors;
  if (embedder != nullptr && deferred == nullptr)
    MVL_TRY(embed_new_chunks(db, rel_path, chunks, *embedder, run, embedded, vectors));

  if (run.batched) {
    MVL_TRY(write_chunks(db, run.links, rel_path, text, front, chunks, vectors, deferred, new_file,
                         new_file ? run.full_text : nullptr));
  } else {
    MVL_ASSIGN_OR_RETURN(auto unit, FileSavepoint::begin(db));
    MVL_TRY(write_chunks(db, run.links, rel_path, text, front, chunks, vectors, deferred, new_file,
                         new_file ? run.full_text : nullptr));
    MVL_TRY(unit.commit());
  }
  return FileOutcome::indexed(chunks.size());
}

}  // namespace

std::uint64_t index_max_file_bytes() {
  const char* setting = std::getenv("MVL_INDEX_MAX_FILE_MB");
  if (setting == nullptr || *setting == '\0') return kDefaultIndexMaxFileBytes;
  std::uint64_t mib = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || mib > (std::uint64_t{1} << 40)) return kDefaultIndexMaxFileBytes;
    mib = mib * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return mib == 0 ? kDefaultIndexMaxFileBytes : mib << 20;
}

std::string too_large_reason(std::uint64_t size, std::uint64_t limit) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  return fmt::format("plik za duży: {} MiB (limit {} MiB) — pominięty", (size + kMiB - 1) / kMiB,
                     limit / kMiB);
}

// Running out of memory on one file (an extractor's output, a huge text)
// is that file's failure, never the end of the pass.
Result<FileOutcome> index_file(SqliteConnection& db, const fs::path& project,
                               std::string_view rel_path, const TextExtractor& extract,
                               const TextEmbedder* embedder, ProjectLinkResolver* links) {
  std::optional<ProjectLinkResolver> own_links;
  if (links == nullptr) links = &own_links.emplace(project);
  IngestRun run{*links};
  try {
    return ingest(db, project, rel_path, extract, embedder, run);
  } catch (const std::bad_alloc&) {
    return os_error(ENOMEM);
  }
}

PreparedFile prepare_file(const fs::path& project, std::string_view rel_path,
                          const TextExtractor& extract, const std::string* stored_hash,
                          const files::Root* root) {
  PreparedFile file;
  try {
    if (!stays_inside(rel_path)) return file;  // refused by the writer itself
    read_prepared_facts(project, root, rel_path, file);
    if (file.error || file.pre_skip) return file;
    if (stored_hash != nullptr && *stored_hash == file.hash) return file;  // most likely unchanged
    ExtractOutcome extracted = extract(project / std::string(rel_path));
    file.footprint = extracted.value.size();
    if (extracted.kind == ExtractKind::Text) {
      file.front = parse_front_matter(extracted.value);
      file.chunks = chunk_source_uuids(rel_path, chunk_text(extracted.value));
      for (const IdentifiedChunk& chunk : file.chunks) file.footprint += chunk.chunk.text.size();
    }
    file.extracted = std::move(extracted);
  } catch (const std::bad_alloc&) {
    file = PreparedFile{};
    file.error = os_error_text(ENOMEM);
  }
  return file;
}

bool prepared_is_unchanged(const PreparedFile& file, const StoredFileRow* stored) {
  if (file.error || file.hash.empty() || stored == nullptr || stored->hash != file.hash)
    return false;
  if (file.pre_skip) return stored->status == "skipped" && stored->reason == *file.pre_skip;
  return !worth_retrying(*stored);
}

Result<FileOutcome> index_file_batched(SqliteConnection& db, const fs::path& project,
                                       std::string_view rel_path, const TextExtractor& extract,
                                       const TextEmbedder* embedder, ProjectLinkResolver& links,
                                       bool& write_failed, PendingVectors* deferred,
                                       PreparedFile* prepared, bool into_empty,
                                       SideFullText* full_text) {
  IngestRun run{links, true, false, deferred};
  run.prepared = prepared;
  run.into_empty = into_empty;
  run.full_text = into_empty ? full_text : nullptr;
  try {
    auto outcome = ingest(db, project, rel_path, extract, embedder, run);
    write_failed = !outcome.ok() && !run.file_failed;
    return outcome;
  } catch (const std::bad_alloc&) {
    // Part of the file's writes may be in the caller's transaction.
    write_failed = true;
    return os_error(ENOMEM);
  }
}

Status tombstone_file_chunks(SqliteConnection& db, std::string_view rel_path) {
  MVL_ASSIGN_OR_RETURN(auto uuids, read_chunk_identities(db, rel_path));
  const std::int64_t now = unix_now_secs();
  for (const std::string& uuid : uuids) MVL_TRY(upsert_tombstone(db, uuid, rel_path, now));
  return ok_status();
}

Status remove_file_from_index(SqliteConnection& db, std::string_view rel_path) {
  MVL_TRY(tombstone_file_chunks(db, rel_path));
  MVL_TRY(run_cached(db, "DELETE FROM chunks WHERE rel_path=?1", rel_path));
  MVL_TRY(run_cached(db, "DELETE FROM files WHERE rel_path=?1", rel_path));
  return run_cached(db, "DELETE FROM edges WHERE src_rel_path=?1", rel_path);
}

Status record_failed_file(SqliteConnection& db, const fs::path& project, std::string_view rel_path,
                          std::string_view error, bool without_chunks) {
  std::int64_t mtime = 0, size = 0;
  struct stat st {};
  if (::stat((project / std::string(rel_path)).c_str(), &st) == 0) {
    mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
    size = static_cast<std::int64_t>(st.st_size);
  }
  MVL_ASSIGN_OR_RETURN(auto unit, FileSavepoint::begin(db));
  if (!without_chunks) MVL_TRY(clear_file_chunks(db, rel_path));
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "INSERT INTO "
          "files(rel_path,content_hash,mtime,size,ext,indexed_at,chunk_count,status,skip_reason) "
          "VALUES(?1,'',?2,?3,?4,?5,0,'skipped',?6) ON CONFLICT(rel_path) DO UPDATE SET "
          "content_hash='',mtime=?2,"
          "size=?3,ext=?4,status='skipped',skip_reason=?6,chunk_count=0,indexed_at=?5"));
  MVL_TRY(statement
              .bind_all(rel_path, mtime, size, lower_extension(name_of(rel_path)), unix_now_secs(),
                        error)
              .run());
  return unit.commit();
}

}  // namespace mvl
