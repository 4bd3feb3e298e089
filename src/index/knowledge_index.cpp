/*
 * Answers questions about an index database by running prepared queries and turning their rows
 * into plain values or JSON. The status report and the neighbour lists step through their rows
 * themselves, while the readers at the end share one collecting loop. Two error styles meet here:
 * listings pass a failed query on to the caller, whereas small lookups turn failure into an absent
 * value, which their callers replace with 0, a fallback title or null. No state is kept between
 * calls apart from the connection's statement cache.
 */
#include "index/knowledge_index.h"

#include "core/unicode.h"
#include "workspace/paths.h"

#include <fmt/format.h>

#include <system_error>

namespace mvl {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Status report

namespace {

// The single integer of a one-row query; absent when anything fails.
std::optional<std::int64_t> single_integer(SqliteConnection& db, std::string_view sql) {
  auto statement = db.prepare_cached(sql);
  if (!statement.ok()) return std::nullopt;
  auto row = statement->step();
  // Two separate outcomes: the step itself failed, or it succeeded and found no row.
  if (!row.ok() || !*row) return std::nullopt;
  auto value = statement->checked_int64(0);
  if (!value.ok()) return std::nullopt;
  return *value;
}

// One row of the files listing as its report object.
Result<json::Value> status_file_object(const SqliteStatement& statement) {
  // The column numbers follow the SELECT in `read_index_status`; reordering that list means
  // changing them here too.
  MVL_ASSIGN_OR_RETURN(auto rel_path, statement.checked_text(0));
  MVL_ASSIGN_OR_RETURN(auto status, statement.checked_text(1));
  MVL_ASSIGN_OR_RETURN(auto reason, statement.checked_text(2));
  MVL_ASSIGN_OR_RETURN(auto chunks, statement.checked_int64(3));
  json::Value object = json::Value::object();
  object["chunks"] = chunks;
  object["reason"] = std::move(reason);
  object["rel_path"] = std::move(rel_path);
  object["status"] = std::move(status);
  return object;
}

}  // namespace

Result<IndexStatusReport> read_index_status(SqliteConnection& db) {
  // Counted by its own query, not from the listing below, so the two can differ. With two "ok"
  // rows, one of them holding a NULL `chunk_count`, `indexed` is 2 but `files` shows only one of
  // them.
  const std::int64_t indexed =
      single_integer(db, "SELECT COUNT(*) FROM files WHERE status='ok'").value_or(0);
  const std::int64_t last =
      single_integer(db, "SELECT IFNULL(MAX(indexed_at),0) FROM files").value_or(0);

  // `checked_text` refuses NULL, so without the IFNULL each file that has no skip reason would
  // drop out of the listing.
  MVL_ASSIGN_OR_RETURN(auto listing,
                       db.prepare_cached("SELECT rel_path, status, IFNULL(skip_reason,''), "
                                         "chunk_count FROM files ORDER BY rel_path"));

  json::Value files = json::Value::array();
  std::int64_t skipped = 0;
  while (true) {
    // A failing step (the table went away under a cached statement, a
    // damaged file) fails the report rather than showing a short listing.
    MVL_ASSIGN_OR_RETURN(auto row, listing.step());
    if (!row) break;
    auto object = status_file_object(listing);
    // One unreadable row costs only itself. It is passed over before the count below, so `skipped`
    // always agrees with the objects in `files`.
    if (!object.ok()) continue;
    if ((*object)["status"] == "skipped") ++skipped;
    files.push_back(std::move(*object));
  }

  IndexStatusReport report = json::Value::object();
  report["files"] = std::move(files);
  report["indexed"] = indexed;
  report["last"] = last;
  report["skipped"] = skipped;
  return report;
}

// ---------------------------------------------------------------------------
// Per-file lookups

namespace {

// Expects a query with one parameter, the path, and one result column. No row, a NULL and an error
// all come back as absent, so a caller cannot tell them apart.
std::optional<std::string> optional_text_of_file(SqliteConnection& db, std::string_view sql,
                                                 std::string_view rel_path) {
  auto statement = db.prepare_cached(sql);
  if (!statement.ok()) return std::nullopt;
  statement->bind(1, rel_path);
  auto row = statement->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto value = statement->checked_optional_text(0);
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// The answer is whether the step found a row; the selected 1 is never read. Errors are passed on,
// which keeps "not indexed" apart from "could not tell".
Result<bool> file_is_indexed(SqliteConnection& db, std::string_view rel_path) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached("SELECT 1 FROM files WHERE rel_path=?1"));
  statement.bind(1, rel_path);
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  return row;
}

std::optional<std::string> file_type(SqliteConnection& db, std::string_view rel_path) {
  return optional_text_of_file(db, "SELECT type FROM files WHERE rel_path=?1", rel_path);
}

std::optional<std::string> file_resource(SqliteConnection& db, std::string_view rel_path) {
  return optional_text_of_file(db, "SELECT resource FROM files WHERE rel_path=?1", rel_path);
}

std::optional<std::string> file_state(SqliteConnection& db, std::string_view rel_path) {
  return optional_text_of_file(db, "SELECT state FROM files WHERE rel_path=?1", rel_path);
}

std::string file_type_and_path(SqliteConnection& db, const std::optional<std::string>& rel_path,
                               std::string_view fallback) {
  if (!rel_path) return std::string(fallback);
  // Joining with NULL gives NULL in SQL, so without the IFNULL a file that has no type would lose
  // its path as well and fall back.
  auto title = optional_text_of_file(
      db, "SELECT IFNULL(type,'')||' '||rel_path FROM files WHERE rel_path=?1", *rel_path);
  return title ? std::move(*title) : std::string(fallback);
}

std::optional<std::string> md_file_stem(const fs::directory_entry& entry) {
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so an entry that vanished
  // since the listing is simply not a match.
  if (!fs::is_regular_file(entry.path(), error)) return std::nullopt;
  const auto name = final_name(entry.path());
  if (!name || file_extension_of(*name) != "md") return std::nullopt;
  return unicode::lossy_utf8(*name);
}

// ---------------------------------------------------------------------------
// Link neighbours

namespace {

// Walks the edges that start at `rel_path` and looks up each target as it goes. Those lookups give
// absent on failure, so only the edges query and its columns can end the list with an error.
Status append_outgoing(SqliteConnection& db, std::string_view rel_path,
                       std::vector<FileNeighbor>& out) {
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached("SELECT kind,dst_rel_path,raw_target FROM edges WHERE src_rel_path=?1"));
  statement.bind(1, rel_path);
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(auto kind, statement.checked_text(0));
    MVL_ASSIGN_OR_RETURN(auto dst, statement.checked_optional_text(1));
    MVL_ASSIGN_OR_RETURN(auto raw_target, statement.checked_text(2));

    FileNeighbor neighbor;
    neighbor.kind = std::move(kind);
    neighbor.direction = "out";
    // Must run before the two moves below, since it reads both `dst` and `raw_target`. A link that
    // names no file has a NULL `dst` and takes its written text as the title.
    neighbor.title = file_type_and_path(db, dst, raw_target);
    neighbor.raw_target = std::move(raw_target);
    // Without a target path there is no row to look up, so `type` and `resource` stay absent.
    if (dst) {
      neighbor.type = file_type(db, *dst);
      neighbor.resource = file_resource(db, *dst);
    }
    neighbor.rel_path = std::move(dst);
    out.push_back(std::move(neighbor));
  }
  return ok_status();
}

Status append_incoming(SqliteConnection& db, std::string_view rel_path,
                       std::vector<FileNeighbor>& out) {
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached("SELECT kind,src_rel_path FROM edges WHERE dst_rel_path=?1"));
  statement.bind(1, rel_path);
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(auto kind, statement.checked_text(0));
    MVL_ASSIGN_OR_RETURN(auto src, statement.checked_text(1));

    FileNeighbor neighbor;
    neighbor.kind = std::move(kind);
    neighbor.direction = "in";
    // The source path is also the fallback. A source with a row but no type gives " notes/a.md"
    // with a leading blank; one without a row gives "notes/a.md".
    neighbor.title = file_type_and_path(db, src, src);
    neighbor.type = file_type(db, src);
    neighbor.resource = file_resource(db, src);
    // Copied here because the next line moves `src` away; swapping the two would leave
    // `raw_target` with a moved-from string.
    neighbor.raw_target = src;
    neighbor.rel_path = std::move(src);
    out.push_back(std::move(neighbor));
  }
  return ok_status();
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

// The two passes are independent, so a file that links to itself appears twice for that one edge:
// first as "out", then as "in".
Result<std::vector<FileNeighbor>> list_neighbors(SqliteConnection& db, std::string_view rel_path) {
  std::vector<FileNeighbor> neighbors;
  MVL_TRY(append_outgoing(db, rel_path, neighbors));
  MVL_TRY(append_incoming(db, rel_path, neighbors));
  return neighbors;
}

// `kind` and `direction` are not written, so a caller that needs them must take them from the
// neighbour itself.
json::Value neighbor_to_json(const FileNeighbor& neighbor) {
  json::Value object = json::Value::object();
  object["raw_target"] = neighbor.raw_target;
  object["rel_path"] = text_or_null(neighbor.rel_path);
  object["resource"] = text_or_null(neighbor.resource);
  object["title"] = neighbor.title;
  object["type"] = text_or_null(neighbor.type);
  return object;
}

bool is_live_backlink(SqliteConnection& db, const FileNeighbor& neighbor) {
  if (neighbor.direction != "in") return false;
  if (!neighbor.rel_path) return true;
  // An absent state compares unequal to any text, so a source with no row, a NULL state or a
  // failed lookup counts as live.
  return file_state(db, *neighbor.rel_path) != "archived";
}

// ---------------------------------------------------------------------------
// Row readers

namespace {

// Steps through every row of `statement`, reading each with `read_row`.
template <typename T, typename ReadRow>
Result<std::vector<T>> collect_rows(SqliteStatement& statement, ReadRow read_row) {
  // Parameters must be bound before the call, because the first step runs the query. `read_row`
  // should only read columns: the loop does the stepping, and a second step inside the reader
  // would skip rows. An error discards the rows gathered so far.
  std::vector<T> rows;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    MVL_ASSIGN_OR_RETURN(auto value, read_row(statement));
    rows.push_back(std::move(value));
  }
  return rows;
}

Result<std::string> read_first_text(const SqliteStatement& statement) {
  return statement.checked_text(0);
}

}  // namespace

Result<std::vector<std::string>> read_rel_paths(SqliteConnection& db) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached("SELECT rel_path FROM files"));
  return collect_rows<std::string>(statement, read_first_text);
}

Result<std::vector<std::string>> read_chunk_identities(SqliteConnection& db,
                                                       std::string_view rel_path) {
  // The NULL filter is needed because `read_first_text` refuses NULL, and one chunk without an
  // identity would fail the whole read.
  MVL_ASSIGN_OR_RETURN(
      auto statement,
      db.prepare_cached(
          "SELECT source_uuid FROM chunks WHERE rel_path=?1 AND source_uuid IS NOT NULL"));
  statement.bind(1, rel_path);
  return collect_rows<std::string>(statement, read_first_text);
}

Result<std::vector<ChunkIdAndIdentity>> read_chunk_ids_and_identities(SqliteConnection& db,
                                                                      std::string_view rel_path) {
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("SELECT id, source_uuid FROM chunks WHERE rel_path=?1"));
  statement.bind(1, rel_path);
  // Chunks without an identity are kept here, with `source_uuid` absent. For three chunks of which
  // one has none, this returns three entries and `read_chunk_identities` two.
  return collect_rows<ChunkIdAndIdentity>(
      statement, [](const SqliteStatement& row) -> Result<ChunkIdAndIdentity> {
        MVL_ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
        MVL_ASSIGN_OR_RETURN(auto uuid, row.checked_optional_text(1));
        return ChunkIdAndIdentity{id, std::move(uuid)};
      });
}

// The caller prepares and binds the query, which must select the id first and the text second. A
// NULL text ends the read with an error.
Result<std::vector<BackfillRow>> read_backfill_rows(SqliteStatement& statement) {
  return collect_rows<BackfillRow>(statement,
                                   [](const SqliteStatement& row) -> Result<BackfillRow> {
                                     MVL_ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
                                     MVL_ASSIGN_OR_RETURN(auto text, row.checked_text(1));
                                     return BackfillRow{id, std::move(text)};
                                   });
}

}  // namespace mvl
