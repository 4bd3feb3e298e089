#include "index/chunk_vectors.h"

#include "embed/embedder.h"
#include "index/chunk.h"
#include "index/id_blob.h"
#include "index/index_db.h"
#include "index/vector_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mvl {
namespace {

constexpr const char* kDropVectorTable =
    "DROP TRIGGER IF EXISTS chunks_ad_vec;\n"
    "DROP TABLE IF EXISTS chunks_vec;\n"
    "DROP TRIGGER IF EXISTS chunks_ad_vec_coarse;\n"
    "DROP TABLE IF EXISTS chunks_vec_bits;\n"
    "DROP TABLE IF EXISTS chunks_vec_cells;\n"
    "DROP TABLE IF EXISTS chunks_vec_codes;\n"
    "DROP TABLE IF EXISTS chunks_vec_lists;\n"
    "DROP TABLE IF EXISTS chunks_vec_dirty;\n"
    "DROP TABLE IF EXISTS chunks_vec_centroids;\n"
    "DROP TABLE IF EXISTS chunks_vec_f32;\n"
    "DELETE FROM meta WHERE key = 'embed_cells';";

std::string vector_table_script(std::uint64_t dim) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(embedding float[" +
         std::to_string(dim) +
         "] distance_metric=cosine);\n"
         "CREATE TRIGGER IF NOT EXISTS chunks_ad_vec AFTER DELETE ON chunks BEGIN\n"
         "DELETE FROM chunks_vec WHERE rowid = old.id;\n"
         "END;";
}

// The codes' tables and the trigger of the coarse tables (the older
// shape's sign-bit table and per-cell centroids dropped first). The codes
// are written by the next `refresh_vector_cells`, which puts each in its
// cell; the index on id serves the trigger and the replacing of a vector.
// A deleted code marks its cell's list stale.
constexpr const char* kCodeTablesScript =
    "DROP TRIGGER IF EXISTS chunks_ad_vec_coarse;\n"
    "DROP TABLE IF EXISTS chunks_vec_bits;\n"
    "DROP TABLE IF EXISTS chunks_vec_cells;\n"
    "CREATE TABLE chunks_vec_codes(cell INTEGER NOT NULL, id INTEGER NOT NULL, code BLOB NOT NULL, "
    "PRIMARY KEY(cell, id)) WITHOUT ROWID;\n"
    "CREATE UNIQUE INDEX chunks_vec_codes_id ON chunks_vec_codes(id);\n"
    "CREATE TABLE IF NOT EXISTS chunks_vec_centroids(id INTEGER PRIMARY KEY CHECK (id = 1), "
    "centroids BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS chunks_vec_lists(cell INTEGER PRIMARY KEY, ids BLOB NOT NULL, "
    "codes BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS chunks_vec_dirty(cell INTEGER PRIMARY KEY);\n"
    "CREATE TRIGGER chunks_ad_vec_coarse AFTER DELETE ON chunks BEGIN\n"
    "INSERT OR IGNORE INTO chunks_vec_dirty(cell) SELECT cell FROM chunks_vec_codes WHERE id = "
    "old.id;\n"
    "DELETE FROM chunks_vec_codes WHERE id = old.id;\n"
    "DELETE FROM chunks_vec_f32 WHERE id = old.id;\n"
    "END;";

// The float copies, filled from the vectors already in `chunks_vec` (none
// for a new table; all of an older index's vectors).
constexpr const char* kFloatCopiesScript =
    "CREATE TABLE chunks_vec_f32(id INTEGER PRIMARY KEY, embedding BLOB NOT NULL);\n"
    "INSERT INTO chunks_vec_f32(id, embedding) SELECT rowid, embedding FROM chunks_vec;";

bool table_exists(SqliteConnection& db, const char* sql) {
  auto statement = db.prepare_cached(sql);
  if (!statement.ok()) return false;
  auto row = statement->step();
  return row.ok() && *row;
}

// Runs `body` as one unit: all of it or nothing. A savepoint works both
// inside and outside a caller's transaction.
template <typename Body>
Status atomically(SqliteConnection& db, Body body) {
  MVL_TRY(db.exec("SAVEPOINT chunk_vectors"));
  Status done = body();
  if (done.ok()) done = db.exec("RELEASE chunk_vectors");
  if (!done.ok()) {
    (void)db.exec("ROLLBACK TO chunk_vectors");
    (void)db.exec("RELEASE chunk_vectors");
  }
  return done;
}

// The dimension the existing table was created with, read from its
// definition ("... float[256] ..."); absent when there is no table.
std::optional<std::uint64_t> vector_table_dim(SqliteConnection& db) {
  auto statement =
      db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name='chunks_vec'");
  if (!statement.ok()) return std::nullopt;
  auto row = statement->step();
  if (!row.ok() || !*row) return std::nullopt;
  std::string sql = statement->column_text(0);
  std::size_t open = sql.find("float[");
  if (open == std::string::npos) return std::nullopt;
  const char* first = sql.data() + open + 6;
  std::uint64_t dim = 0;
  auto [end, ec] = std::from_chars(first, sql.data() + sql.size(), dim);
  if (ec != std::errc{} || end == sql.data() + sql.size() || *end != ']') return std::nullopt;
  return dim;
}

}  // namespace

bool has_vector_table(SqliteConnection& db) {
  return table_exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chunks_vec'");
}

bool has_coarse_vectors(SqliteConnection& db) {
  return table_exists(db,
                      "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chunks_vec_codes'");
}

Result<bool> ensure_embed_model(SqliteConnection& db, std::string_view model_id) {
  bool changed = false;
  auto recorded = meta_get(db, "embed_model_id");
  if (recorded && *recorded != model_id) {
    Status dropped = atomically(db, [&]() -> Status {
      MVL_TRY(db.exec(kDropVectorTable));
      return meta_set(db, "embed_needs_reembed", "1");
    });
    if (!dropped.ok()) return std::move(dropped).take_error();
    changed = true;
  }
  MVL_TRY(meta_set(db, "embed_model_id", model_id));
  MVL_TRY(meta_set(db, "embed_normalize", "1"));
  return changed;
}

namespace {

// Maps the head of the file while `body` runs: the walks over the vectors
// there read the mapping instead of a read per page. The mapping is
// bounded: every page of it that a walk touches stays resident until the
// end, so a mapping of the whole file would grow the process by the size of
// the vector tables.
constexpr std::int64_t kWalkMapBytes = std::int64_t{32} << 20;

template <typename Body>
auto with_mapped_file(SqliteConnection& db, Body body) {
  std::optional<std::int64_t> mapped;
  auto current = db.prepare("PRAGMA mmap_size");
  if (current.ok() && current->step().value_or(false)) mapped = current->column_int64(0);
  if (mapped && *mapped >= kWalkMapBytes) mapped.reset();
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(kWalkMapBytes));
  auto done = body();
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(*mapped));
  return done;
}

bool has_float_copies(SqliteConnection& db) {
  return table_exists(db,
                      "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chunks_vec_f32'");
}

}  // namespace

Status ensure_vector_table(SqliteConnection& db, std::uint64_t dim) {
  auto make = [&]() -> Status {
    return atomically(db, [&]() -> Status {
      auto existing = has_vector_table(db) ? vector_table_dim(db) : std::nullopt;
      if (existing && *existing != dim) {
        MVL_TRY(db.exec(kDropVectorTable));
        MVL_TRY(meta_set(db, "embed_needs_reembed", "1"));
      }
      MVL_TRY(db.exec(vector_table_script(dim)));
      if (dim % 8 == 0 && !has_float_copies(db)) MVL_TRY(db.exec(kFloatCopiesScript));
      if (dim % 8 == 0 && !has_coarse_vectors(db)) {
        // New, or of an older shape: the codes are written by the next refresh.
        MVL_TRY(db.exec(kCodeTablesScript));
        MVL_TRY(meta_set(db, kCellsMetaKey, kCellsPending));
      }
      return meta_set(db, "embed_model_dim", std::to_string(dim));
    });
  };
  // Filling the float copies of an older index scans the vector table,
  // which reads each vector out of its block of 1024.
  if (dim % 8 == 0 && !has_float_copies(db)) return with_mapped_file(db, make);
  return make();
}

std::optional<VectorCellsState> parse_vector_cells(std::string_view text) {
  // "<format> <dim> <vectors> <cells> <generation> <model>"
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < 5) {
    const std::size_t space = text.find(' ', at);
    if (space == std::string_view::npos) return std::nullopt;
    fields.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  if (fields[0] != kCellsFormat) return std::nullopt;
  VectorCellsState state;
  auto number = [](std::string_view field, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), out);
    return ec == std::errc{} && end == field.data() + field.size();
  };
  if (!number(fields[1], state.dim) || !number(fields[2], state.vectors) ||
      !number(fields[3], state.cells) || !number(fields[4], state.generation) || state.cells == 0) {
    return std::nullopt;
  }
  state.model = std::string(text.substr(at));
  return state;
}

std::string format_vector_cells(const VectorCellsState& state) {
  return fmt::format("{} {} {} {} {} {}", kCellsFormat, state.dim, state.vectors, state.cells,
                     state.generation, state.model);
}

namespace {

constexpr const char* kReadCentroids = "SELECT centroids FROM chunks_vec_centroids WHERE id = 1";

// The centroids of a packed blob, when it holds exactly `cells` of them.
std::optional<std::vector<float>> centroids_of(std::string_view packed, std::size_t dim,
                                               std::uint64_t cells) {
  auto centroids = unpack_centroids(packed, dim);
  if (!centroids || centroids->size() != cells * dim) return std::nullopt;
  return centroids;
}

}  // namespace

Result<std::vector<float>> read_cell_centroids(SqliteConnection& db, std::uint64_t dim) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare(kReadCentroids));
  MVL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (!row) return std::vector<float>{};
  auto centroids = unpack_centroids(statement.column_blob_view(0), static_cast<std::size_t>(dim));
  if (!centroids) return Error{"vector cells: damaged centroid table"};
  return std::move(*centroids);
}

namespace {

// The centroids of the connection's last use, kept with the SQL function
// `mvl_vector_cell(vector, state, what)` that gives a new vector its cell
// (what 0) or the code of its difference from that cell's centroid (what
// 1); read again whenever the cell state (which names the training)
// differs. The last vector's cell is kept too: one insert asks for both.
struct CellFunctionCache {
  std::string state;
  std::uint64_t dim = 0;
  std::vector<float> centroids;
  std::string last_vector;
  std::uint32_t last_cell = 0;
};

void vector_cell_function(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* cache = static_cast<CellFunctionCache*>(sqlite3_user_data(context));
  const auto* state_text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const std::string state = state_text != nullptr ? state_text : "";
  if (state != cache->state || cache->centroids.empty()) {
    const auto parsed = parse_vector_cells(state);
    if (!parsed) {
      sqlite3_result_error(context, "vector cells: no cell state", -1);
      return;
    }
    sqlite3* handle = sqlite3_context_db_handle(context);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, kReadCentroids, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_result_error(context, sqlite3_errmsg(handle), -1);
      return;
    }
    std::optional<std::vector<float>> centroids;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
      centroids = centroids_of({data == nullptr ? "" : data, size}, parsed->dim, parsed->cells);
    }
    sqlite3_finalize(statement);
    if (!centroids) {
      sqlite3_result_error(context, "vector cells: damaged centroid table", -1);
      return;
    }
    cache->state = state;
    cache->dim = parsed->dim;
    cache->centroids = std::move(*centroids);
    cache->last_vector.clear();
  }
  const auto* data = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const std::string_view bytes(data == nullptr ? "" : data,
                               static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  std::vector<float> vector(cache->dim, 0.0f);
  read_vector_blob(bytes, vector);
  if (cache->last_vector.empty() || cache->last_vector != bytes) {
    const auto nearest = nearest_cells(cache->centroids, vector, cache->dim, 1);
    cache->last_cell = nearest.empty() ? 0 : nearest.front();
    cache->last_vector = std::string(bytes);
  }
  const std::uint32_t cell = cache->last_cell;
  if (sqlite3_value_int(argv[2]) == 1) {
    const std::string code = residual_code(
        vector, std::span<const float>(cache->centroids).subspan(cell * cache->dim, cache->dim));
    sqlite3_result_blob(context, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
    return;
  }
  sqlite3_result_int64(context, cell);
}

Status register_vector_cell_function(SqliteConnection& db) {
  auto* cache = new CellFunctionCache();
  const int rc = sqlite3_create_function_v2(
      db.handle(), "mvl_vector_cell", 3, SQLITE_UTF8, cache, vector_cell_function, nullptr, nullptr,
      [](void* data) { delete static_cast<CellFunctionCache*>(data); });
  if (rc != SQLITE_OK) return sql_error(db.handle(), rc);
  return ok_status();
}

// The list of the cell holding the code of `chunk_id` (if any) no longer
// matches the codes: the search reads that cell's codes one by one until
// the next refresh packs its list again.
Status mark_cell_stale(SqliteConnection& db, std::int64_t chunk_id) {
  MVL_ASSIGN_OR_RETURN(auto mark,
                       db.prepare_cached("INSERT OR IGNORE INTO chunks_vec_dirty(cell) "
                                         "SELECT cell FROM chunks_vec_codes WHERE id = ?1"));
  return mark.bind(1, chunk_id).run();
}

Status insert_vector_rows(SqliteConnection& db, std::int64_t chunk_id,
                          std::span<const float> vector, bool coarse) {
  MVL_ASSIGN_OR_RETURN(
      auto statement, db.prepare_cached("INSERT INTO chunks_vec(rowid, embedding) VALUES(?1, ?2)"));
  statement.bind(1, chunk_id);
  std::string blob;
  std::span<const unsigned char> bytes;
  if constexpr (std::endian::native == std::endian::little) {
    // The floats are already laid out as stored.
    bytes = {reinterpret_cast<const unsigned char*>(vector.data()), vector.size() * 4};
  } else {
    blob = vector_blob(vector);
    bytes = {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()};
  }
  statement.bind_blob(2, bytes);
  MVL_TRY(statement.run());
  if (!coarse) return ok_status();

  // The coarse copies follow the vector. A copy left behind by a vector
  // removed on its own (the chunk itself stayed) is replaced.
  MVL_ASSIGN_OR_RETURN(auto stale, db.prepare_cached("SELECT 1 FROM chunks_vec_f32 WHERE id = ?1"));
  stale.bind(1, chunk_id);
  MVL_ASSIGN_OR_RETURN(auto found, stale.step());
  stale.reset();
  if (found) {
    MVL_TRY(mark_cell_stale(db, chunk_id));
    MVL_ASSIGN_OR_RETURN(auto drop_code,
                         db.prepare_cached("DELETE FROM chunks_vec_codes WHERE id = ?1"));
    MVL_TRY(drop_code.bind(1, chunk_id).run());
    MVL_ASSIGN_OR_RETURN(auto drop_copy,
                         db.prepare_cached("DELETE FROM chunks_vec_f32 WHERE id = ?1"));
    MVL_TRY(drop_copy.bind(1, chunk_id).run());
  }
  MVL_ASSIGN_OR_RETURN(
      auto copy, db.prepare_cached("INSERT INTO chunks_vec_f32(id, embedding) VALUES(?1, ?2)"));
  copy.bind(1, chunk_id).bind_blob(2, bytes);
  MVL_TRY(copy.run());

  // The code goes to the vector's cell; while the codes are pending (a new
  // or migrated table) the next refresh writes them all.
  const std::optional<std::string> cells_text = meta_get(db, kCellsMetaKey);
  const auto cells = cells_text ? parse_vector_cells(*cells_text) : std::nullopt;
  if (!cells) return ok_status();
  constexpr const char* kCoded =
      "INSERT INTO chunks_vec_codes(cell, id, code) VALUES(mvl_vector_cell(?2, ?3, 0), ?1, "
      "mvl_vector_cell(?2, ?3, 1))";
  auto code = db.prepare_cached(kCoded);
  // A connection without the cell function fails to prepare; registering it
  // again replaces it, so any failure retries once.
  if (!code.ok()) {
    MVL_TRY(register_vector_cell_function(db));
    code = db.prepare_cached(kCoded);
  }
  if (!code.ok()) return std::move(code).take_error();
  code->bind(1, chunk_id).bind_blob(2, bytes).bind(3, *cells_text);
  MVL_TRY(code->run());
  return mark_cell_stale(db, chunk_id);
}

Status run_cached(SqliteConnection& db, const char* sql) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached(sql));
  return statement.run();
}

}  // namespace

Status insert_chunk_vector(SqliteConnection& db, std::int64_t chunk_id,
                           std::span<const float> vector) {
  if (!has_coarse_vectors(db)) return insert_vector_rows(db, chunk_id, vector, false);
  // The vector and its copies, all or none (a savepoint of cached
  // statements: one per chunk of a pass).
  MVL_TRY(run_cached(db, "SAVEPOINT chunk_vector"));
  Status done = insert_vector_rows(db, chunk_id, vector, true);
  if (done.ok()) done = run_cached(db, "RELEASE chunk_vector");
  if (!done.ok()) {
    (void)run_cached(db, "ROLLBACK TO chunk_vector");
    (void)run_cached(db, "RELEASE chunk_vector");
  }
  return done;
}

BackgroundEmbedder::~BackgroundEmbedder() { discard(); }

void BackgroundEmbedder::start(PendingVectors& pending) {
  // At most `kMaxEmbedThreads` slices run at once: beyond that, the oldest
  // running one is waited for first.
  auto running = [](const std::unique_ptr<Slice>& slice) {
    return slice->vectors.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  };
  if (static_cast<std::size_t>(std::count_if(slices_.begin(), slices_.end(), running)) >=
      kMaxEmbedThreads) {
    (*std::find_if(slices_.begin(), slices_.end(), running))->vectors.wait();
  }
  auto slice = std::make_unique<Slice>();
  slice->ids = std::move(pending.ids);
  slice->texts = std::move(pending.texts);
  pending.clear();
  const TextEmbedder& embedder = embedder_;
  std::vector<std::string>& texts = slice->texts;  // owned by the slice, which outlives the task
  auto work = [&embedder, &texts] {
    for (std::string& text : texts) text = normalize_whitespace(text);
    return embedder.embed(texts);
  };
  try {
    slice->vectors = std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    slice->vectors =
        std::async(std::launch::deferred, work);  // no thread to spare: runs when stored
  }
  slices_.push_back(std::move(slice));
}

void BackgroundEmbedder::dispatch(PendingVectors& pending) {
  if (pending.size() >= kSliceTexts) start(pending);
}

Status BackgroundEmbedder::store_all(SqliteConnection& db, PendingVectors& pending) {
  if (!pending.empty()) start(pending);
  std::vector<std::unique_ptr<Slice>> slices = std::move(slices_);
  slices_.clear();
  Status status = ok_status();
  for (auto& slice : slices) {
    Result<std::vector<Embedding>> vectors = slice->vectors.get();
    if (!status.ok()) continue;  // the rest is only waited for
    if (!vectors.ok()) {
      status = std::move(vectors).take_error();
      continue;
    }
    if (vectors->size() != slice->ids.size()) {
      status = Error{fmt::format("embedder zwrócił {} wektorów dla {} tekstów", vectors->size(),
                                 slice->ids.size())};
      continue;
    }
    for (std::size_t i = 0; i < slice->ids.size() && status.ok(); ++i) {
      status = insert_chunk_vector(db, slice->ids[i], (*vectors)[i]);
    }
  }
  return status;
}

void BackgroundEmbedder::discard() {
  for (auto& slice : slices_) {
    if (slice->vectors.valid()) slice->vectors.wait();
  }
  slices_.clear();
}

Result<std::uint64_t> backfill_embeddings(SqliteConnection& db, const TextEmbedder& embedder) {
  struct Missing {
    std::int64_t id;
    std::string text;
  };
  std::vector<Missing> missing;
  {
    MVL_ASSIGN_OR_RETURN(
        auto statement,
        db.prepare("SELECT id, text FROM chunks WHERE id NOT IN (SELECT rowid FROM chunks_vec)"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, statement.step());
      if (!row) break;
      missing.push_back({statement.column_int64(0), statement.column_text(1)});
    }
  }

  for (std::size_t first = 0; first < missing.size(); first += kBackfillBatchSize) {
    std::size_t last = std::min(first + kBackfillBatchSize, missing.size());
    std::vector<std::string> texts;
    texts.reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
      texts.push_back(normalize_whitespace(missing[i].text));

    MVL_ASSIGN_OR_RETURN(auto vectors, embedder.embed(texts));
    if (vectors.size() != texts.size()) {
      return Error{fmt::format("backfill: embedder zwrócił {} wektorów dla {} tekstów",
                               vectors.size(), texts.size())};
    }
    MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db));
    for (std::size_t i = first; i < last; ++i) {
      MVL_TRY(insert_chunk_vector(db, missing[i].id, vectors[i - first]));
    }
    MVL_TRY(transaction.commit());
  }

  MVL_TRY(meta_set(db, "embed_needs_reembed", "0"));
  return static_cast<std::uint64_t>(missing.size());
}

}  // namespace mvl

namespace mvl {
namespace {

// A cell's codes packed in one row: the ids as little-endian 64-bit
// integers and the codes one after another, in the same order.
struct CellList {
  std::string ids;
  std::string codes;
  void add(std::int64_t id, std::string_view code) {
    append_id(ids, id);
    codes += code;
  }
};

Status write_cell_list(SqliteConnection& db, std::uint32_t cell, const CellList& list) {
  MVL_ASSIGN_OR_RETURN(
      auto write,
      db.prepare_cached(
          "INSERT OR REPLACE INTO chunks_vec_lists(cell, ids, codes) VALUES(?1, ?2, ?3)"));
  write.bind(1, static_cast<std::int64_t>(cell)).bind_blob(2, list.ids).bind_blob(3, list.codes);
  return write.run();
}

// The lists of the cells marked stale packed again from their codes, and
// the marks removed. Returns the number of cells packed.
Result<std::uint64_t> pack_stale_lists(SqliteConnection& db) {
  std::vector<std::int64_t> stale;
  {
    MVL_ASSIGN_OR_RETURN(auto cells, db.prepare("SELECT cell FROM chunks_vec_dirty ORDER BY cell"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, cells.step());
      if (!row) break;
      stale.push_back(cells.column_int64(0));
    }
  }
  if (stale.empty()) return std::uint64_t{0};
  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  MVL_ASSIGN_OR_RETURN(auto rows,
                       db.prepare("SELECT id, code FROM chunks_vec_codes WHERE cell = ?1"));
  MVL_ASSIGN_OR_RETURN(auto unmark, db.prepare("DELETE FROM chunks_vec_dirty WHERE cell = ?1"));
  for (std::int64_t cell : stale) {
    CellList list;
    rows.reset();
    rows.bind(1, cell);
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, rows.step());
      if (!row) break;
      list.add(rows.column_int64(0), rows.column_blob_view(1));
    }
    MVL_TRY(write_cell_list(db, static_cast<std::uint32_t>(cell), list));
    unmark.reset();
    MVL_TRY(unmark.bind(1, cell).run());
  }
  MVL_TRY(transaction.commit());
  return static_cast<std::uint64_t>(stale.size());
}

// The codes made again, every vector's code in its cell: with `cells` > 1
// the centroids are trained on a sample of the float copies first; one
// cell has a zero centroid. One transaction; on failure nothing changes.
Result<CellRefresh> rebuild_cells(SqliteConnection& db, std::uint64_t dim, std::uint64_t estimate,
                                  std::uint64_t cells, std::uint64_t generation,
                                  const std::string& model, const CellOptions& options) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  CellRefresh out;
  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  const std::size_t width = static_cast<std::size_t>(dim);

  std::vector<float> centroids;
  if (cells > 1) {
    // The sample: every stride-th vector in id order.
    const std::uint64_t wanted = cells * options.sample_per_cell;
    const std::uint64_t stride =
        std::max<std::uint64_t>(1, estimate / std::max<std::uint64_t>(wanted, 1));
    std::vector<float> sample;
    MVL_ASSIGN_OR_RETURN(auto rows, db.prepare("SELECT embedding FROM chunks_vec_f32"));
    for (std::uint64_t i = 0;; ++i) {
      MVL_ASSIGN_OR_RETURN(auto row, rows.step());
      if (!row) break;
      if (i % stride != 0 || sample.size() >= wanted * width) continue;
      const std::string_view blob = rows.column_blob_view(0);
      sample.resize(sample.size() + width);
      read_vector_blob(blob, {sample.data() + sample.size() - width, width});
    }
    CellTraining training;
    training.cells = static_cast<std::size_t>(cells);
    training.iterations = options.iterations;
    training.seed = options.seed;
    training.threads = options.threads;
    centroids = train_cells(sample, width, training);
    cells = std::max<std::uint64_t>(1, centroids.size() / width);
  }
  if (cells == 1) centroids.assign(width, 0.0f);
  // The blob is stored as packed here, and vectors are assigned and coded
  // against the values it stands for: what searches compute with.
  const std::string packed = pack_centroids(centroids, width);
  centroids = unpack_centroids(packed, width).value_or(std::vector<float>{});
  out.train_seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // Every vector's cell and code, read in id order; the codes one after
  // another.
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> cell_of;
  std::string codes;
  const std::size_t code_bytes = residual_code_bytes(width);
  {
    constexpr std::size_t kBlockVectors = 8192;
    std::vector<float> block;
    block.reserve(kBlockVectors * width);
    auto flush = [&] {
      const std::size_t count = block.size() / width;
      if (count == 0) return;
      std::vector<std::uint32_t> assigned =
          cells > 1 ? assign_cells(centroids, block, width, options.threads)
                    : std::vector<std::uint32_t>(count, 0);
      for (std::size_t p = 0; p < count; ++p) {
        const std::span<const float> vector(block.data() + p * width, width);
        codes += residual_code(
            vector, std::span<const float>(centroids).subspan(assigned[p] * width, width));
      }
      cell_of.insert(cell_of.end(), assigned.begin(), assigned.end());
      block.clear();
    };
    MVL_ASSIGN_OR_RETURN(auto rows, db.prepare("SELECT id, embedding FROM chunks_vec_f32"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, rows.step());
      if (!row) break;
      const std::string_view blob = rows.column_blob_view(1);
      if (blob.size() != width * 4)
        return Error{"vector cells: a stored vector of another dimension"};
      ids.push_back(rows.column_int64(0));
      block.resize(block.size() + width);
      read_vector_blob(blob, {block.data() + block.size() - width, width});
      if (block.size() >= kBlockVectors * width) flush();
    }
    flush();
  }

  // Rows written in key order (cell, then id) fill each page in one go;
  // the index on id is made after them.
  std::vector<std::uint32_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return cell_of[a] < cell_of[b]; });
  MVL_TRY(
      db.exec("DROP INDEX IF EXISTS chunks_vec_codes_id;\n"
              "DELETE FROM chunks_vec_codes;\n"
              "DELETE FROM chunks_vec_lists;\n"
              "DELETE FROM chunks_vec_dirty;\n"
              "DELETE FROM chunks_vec_centroids;"));
  {
    MVL_ASSIGN_OR_RETURN(
        auto insert, db.prepare("INSERT INTO chunks_vec_centroids(id, centroids) VALUES(1, ?1)"));
    insert.bind_blob(1, packed);
    MVL_TRY(insert.run());
  }
  {
    MVL_ASSIGN_OR_RETURN(
        auto insert, db.prepare("INSERT INTO chunks_vec_codes(cell, id, code) VALUES(?1, ?2, ?3)"));
    CellList list;
    std::uint32_t listed = 0;
    for (std::size_t at = 0; at <= order.size(); ++at) {
      // Each cell's list follows its last code (empty cells get one too).
      const std::uint32_t cell =
          at < order.size() ? cell_of[order[at]] : static_cast<std::uint32_t>(cells);
      for (; listed < cell; ++listed) {
        MVL_TRY(write_cell_list(db, listed, list));
        list = {};
      }
      if (at == order.size()) break;
      const std::uint32_t i = order[at];
      const std::string_view code(codes.data() + static_cast<std::size_t>(i) * code_bytes,
                                  code_bytes);
      insert.reset();
      insert.bind(1, static_cast<std::int64_t>(cell)).bind(2, ids[i]).bind_blob(3, code);
      MVL_TRY(insert.run());
      list.add(ids[i], code);
    }
  }
  MVL_TRY(db.exec("CREATE UNIQUE INDEX chunks_vec_codes_id ON chunks_vec_codes(id);"));
  VectorCellsState state;
  state.dim = dim;
  state.vectors = ids.size();
  state.cells = cells;
  state.generation = generation;
  state.model = model;
  MVL_TRY(meta_set(db, kCellsMetaKey, format_vector_cells(state)));
  MVL_TRY(transaction.commit());
  out.rebuilt = true;
  out.vectors = ids.size();
  out.cells = cells;
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return out;
}

}  // namespace

CoarseVectors read_coarse_vectors(SqliteConnection& db) {
  CoarseVectors out;
  if (!has_coarse_vectors(db)) return out;
  const std::optional<std::string> text = meta_get(db, kCellsMetaKey);
  const auto state = text ? parse_vector_cells(*text) : std::nullopt;
  if (!state) return out;
  // The codes are differences from the centroids: without them they say
  // nothing, and every float vector is compared.
  auto size = db.prepare_cached("SELECT length(centroids) FROM chunks_vec_centroids WHERE id = 1");
  if (!size.ok() || !size->step().value_or(false)) return out;
  const auto bytes = static_cast<std::uint64_t>(size->column_int64(0));
  size->reset();
  if (bytes != state->cells * packed_centroid_bytes(static_cast<std::size_t>(state->dim)))
    return out;
  out.dim = state->dim;
  out.cells = state->cells;
  out.mode = CoarseMode::cells;
  return out;
}

Result<std::vector<NearCell>> nearest_stored_cells(SqliteConnection& db,
                                                   const CoarseVectors& coarse,
                                                   std::span<const float> vector,
                                                   std::size_t count) {
  const auto dim = static_cast<std::size_t>(coarse.dim);
  const std::size_t width = packed_centroid_bytes(dim);
  sqlite3_blob* blob = nullptr;
  const int rc =
      sqlite3_blob_open(db.handle(), "main", "chunks_vec_centroids", "centroids", 1, 0, &blob);
  if (rc != SQLITE_OK) {
    Error error = sql_error(db.handle(), rc);
    sqlite3_blob_close(blob);
    return error;
  }
  const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
  if (size != coarse.cells * width) {
    sqlite3_blob_close(blob);
    return Error{"vector cells: damaged centroid table"};
  }
  std::vector<float> dots;
  dots.reserve(static_cast<std::size_t>(coarse.cells));
  // Whole centroids a piece, about 64 KiB.
  const std::size_t piece = std::max<std::size_t>(1, (std::size_t{1} << 16) / width) * width;
  std::string buffer(std::min(piece, size), '\0');
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t length = std::min(piece, size - at);
    const int read =
        sqlite3_blob_read(blob, buffer.data(), static_cast<int>(length), static_cast<int>(at));
    if (read != SQLITE_OK) {
      Error error = sql_error(db.handle(), read);
      sqlite3_blob_close(blob);
      return error;
    }
    score_packed_centroids(std::string_view(buffer.data(), length), dim, vector, dots);
  }
  sqlite3_blob_close(blob);
  std::vector<std::uint32_t> order(dots.size());
  std::iota(order.begin(), order.end(), 0u);
  const std::size_t kept = std::min(count, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      return dots[a] != dots[b] ? dots[a] > dots[b] : a < b;
                    });
  std::vector<NearCell> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back({order[i], dots[order[i]]});
  return out;
}

Result<CellRefresh> refresh_vector_cells(SqliteConnection& db, const CellOptions& options) {
  CellRefresh out;
  if (!has_vector_table(db) || !has_coarse_vectors(db)) return out;
  const auto dim = vector_table_dim(db);
  if (!dim || *dim % 8 != 0) return out;
  const std::optional<std::string> text = meta_get(db, kCellsMetaKey);
  const auto state = text ? parse_vector_cells(*text) : std::nullopt;
  const std::string model = meta_get(db, "embed_model_id").value_or("");

  // The chunks stand for the vectors here (counted from an index, not from
  // the much larger vector table).
  std::uint64_t chunks = 0;
  {
    MVL_ASSIGN_OR_RETURN(auto counted, db.prepare("SELECT count(*) FROM chunks"));
    MVL_ASSIGN_OR_RETURN(auto row, counted.step());
    if (row) chunks = static_cast<std::uint64_t>(counted.column_int64(0));
  }
  const std::uint64_t cells =
      chunks >= options.min_vectors
          ? std::max<std::uint64_t>(2, chunks / std::max<std::uint64_t>(options.cell_vectors, 1))
          : 1;

  bool rebuild = !state || state->dim != *dim || state->model != model;
  if (!rebuild && state->cells == 1) rebuild = cells > 1;
  // Trained cells stay until the index has grown or shrunk by half.
  if (!rebuild && state->cells > 1)
    rebuild = chunks * 2 > state->vectors * 3 || chunks * 2 < state->vectors;
  if (!rebuild) {
    // Cells whose codes changed since get their lists packed again.
    MVL_ASSIGN_OR_RETURN(out.packed, pack_stale_lists(db));
    return out;
  }
  if (options.on_rebuild) options.on_rebuild(chunks, cells);
  const std::uint64_t generation = state ? state->generation + 1 : 1;
  return with_mapped_file(
      db, [&] { return rebuild_cells(db, *dim, chunks, cells, generation, model, options); });
}

}  // namespace mvl
