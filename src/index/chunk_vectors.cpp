#include "index/chunk_vectors.h"

#include "embed/embedder.h"
#include "index/chunk.h"
#include "index/id_blob.h"
#include "index/index_db.h"
#include "index/vector_cells.h"
#include "index/vector_tables.h"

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

}  // namespace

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
