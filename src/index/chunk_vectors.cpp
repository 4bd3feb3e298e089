#include "index/chunk_vectors.h"

#include "index/chunk.h"
#include "index/embed/embedder.h"
#include "index/index_db.h"
#include "index/vector_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <numeric>
#include <future>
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
    "DROP TABLE IF EXISTS chunks_vec_f32;\n"
    "DROP TABLE IF EXISTS chunks_vec_cells;\n"
    "DELETE FROM meta WHERE key = 'embed_cells';";

std::string vector_table_script(std::uint64_t dim) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(embedding float[" + std::to_string(dim) +
         "] distance_metric=cosine);\n"
         "CREATE TRIGGER IF NOT EXISTS chunks_ad_vec AFTER DELETE ON chunks BEGIN\n"
         "DELETE FROM chunks_vec WHERE rowid = old.id;\n"
         "END;";
}

// The coarse tables and their trigger. The float copies are filled from
// the vectors already in `chunks_vec` (none for a new table; all of an
// older index's vectors); the sign bits are written by the next
// `refresh_vector_cells`, which puts each in its cell.
std::string bit_table_script(std::uint64_t dim) {
  return "CREATE VIRTUAL TABLE chunks_vec_bits USING vec0(cell integer partition key, embedding bit[" +
         std::to_string(dim) + "], chunk_size=" + std::to_string(kCellChunkSize) + ");";
}

std::string coarse_table_script(std::uint64_t dim) {
  return bit_table_script(dim) +
         "\n"
         "CREATE TABLE chunks_vec_f32(id INTEGER PRIMARY KEY, embedding BLOB NOT NULL);\n"
         "CREATE TABLE IF NOT EXISTS chunks_vec_cells(cell INTEGER PRIMARY KEY, centroid BLOB NOT NULL);\n"
         "INSERT INTO chunks_vec_f32(id, embedding) SELECT rowid, embedding FROM chunks_vec;\n"
         "CREATE TRIGGER chunks_ad_vec_coarse AFTER DELETE ON chunks BEGIN\n"
         "DELETE FROM chunks_vec_bits WHERE rowid = old.id;\n"
         "DELETE FROM chunks_vec_f32 WHERE id = old.id;\n"
         "END;";
}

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
  auto statement = db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name='chunks_vec'");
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
  return table_exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chunks_vec_bits'");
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

// Maps the file while `body` runs: the walks over every vector stay in
// memory instead of a read per page (about 3 times faster).
template <typename Body>
auto with_mapped_file(SqliteConnection& db, Body body) {
  std::optional<std::int64_t> mapped;
  auto current = db.prepare("PRAGMA mmap_size");
  if (current.ok() && current->step().value_or(false)) mapped = current->column_int64(0);
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(std::int64_t{1} << 32));
  auto done = body();
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(*mapped));
  return done;
}

// Whether the bit table is partitioned by cell (older indexes have one
// without the cell column).
bool bit_table_has_cells(SqliteConnection& db) {
  auto statement = db.prepare_cached("SELECT sql FROM sqlite_master WHERE type='table' AND name='chunks_vec_bits'");
  if (!statement.ok() || !statement->step().value_or(false)) return false;
  const std::string sql = statement->column_text(0);
  statement->reset();
  return sql.find("partition key") != std::string::npos;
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
      if (dim % 8 == 0 && !has_coarse_vectors(db)) {
        MVL_TRY(db.exec(coarse_table_script(dim)));
        MVL_TRY(meta_set(db, kCellsMetaKey, kCellsPending));
      } else if (dim % 8 == 0 && !bit_table_has_cells(db)) {
        // A bit table of the older shape: made again with cells, filled
        // by the next refresh.
        MVL_TRY(db.exec("DROP TABLE chunks_vec_bits;\n" + bit_table_script(dim) +
                        "\nCREATE TABLE IF NOT EXISTS chunks_vec_cells(cell INTEGER PRIMARY KEY, centroid BLOB NOT "
                        "NULL);"));
        MVL_TRY(meta_set(db, kCellsMetaKey, kCellsPending));
      }
      return meta_set(db, "embed_model_dim", std::to_string(dim));
    });
  };
  // Filling the float copies of an older index scans the vector table,
  // which reads each vector out of its block of 1024.
  if (dim % 8 == 0 && !has_coarse_vectors(db)) return with_mapped_file(db, make);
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
  if (!number(fields[1], state.dim) || !number(fields[2], state.vectors) || !number(fields[3], state.cells) ||
      !number(fields[4], state.generation) || state.cells == 0) {
    return std::nullopt;
  }
  state.model = std::string(text.substr(at));
  return state;
}

std::string format_vector_cells(const VectorCellsState& state) {
  return fmt::format("{} {} {} {} {} {}", kCellsFormat, state.dim, state.vectors, state.cells, state.generation,
                     state.model);
}

std::string vector_blob(std::span<const float> values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xffu));
  }
  return bytes;
}

void read_vector_blob(std::string_view blob, std::span<float> out) {
  const std::size_t count = std::min(out.size(), blob.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), blob.data(), count * 4);
  } else {
    for (std::size_t j = 0; j < count; ++j) {
      std::uint32_t bits = 0;
      for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(blob[4 * j + static_cast<std::size_t>(b)]);
      out[j] = std::bit_cast<float>(bits);
    }
  }
}

Result<std::vector<float>> read_cell_centroids(SqliteConnection& db, std::uint64_t dim) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare("SELECT cell, centroid FROM chunks_vec_cells ORDER BY cell"));
  std::vector<float> centroids;
  const auto width = static_cast<std::size_t>(dim);
  std::int64_t expected = 0;
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, statement.step());
    if (!row) break;
    // Read in place: a search reads every centroid.
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement.handle(), 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), 1));
    if (statement.column_int64(0) != expected++ || size != width * 4 || data == nullptr) {
      return Error{"vector cells: damaged centroid table"};
    }
    if (centroids.empty()) centroids.reserve(width * 1024);
    const std::size_t first = centroids.size();
    centroids.resize(first + width);
    read_vector_blob({reinterpret_cast<const char*>(data), size}, {centroids.data() + first, width});
  }
  return centroids;
}

namespace {


// The blob of a column of the current row, read in place.
std::string_view column_bytes(SqliteStatement& statement, int column) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement.handle(), column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), column));
  return data == nullptr ? std::string_view() : std::string_view(data, size);
}

// The centroids of the connection's last use, kept with the SQL function
// `mvl_vector_cell(vector, state, what)` that gives a new vector its cell
// (what 0) or the sign bits of its difference from that cell's centroid
// (what 1); read
// again whenever the cell state (which names the training) differs.
struct CellFunctionCache {
  std::string state;
  std::uint64_t dim = 0;
  std::vector<float> centroids;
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
    if (sqlite3_prepare_v2(handle, "SELECT centroid FROM chunks_vec_cells ORDER BY cell", -1, &statement, nullptr) !=
        SQLITE_OK) {
      sqlite3_result_error(context, sqlite3_errmsg(handle), -1);
      return;
    }
    std::vector<float> centroids;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
      const std::size_t first = centroids.size();
      centroids.resize(first + parsed->dim);
      read_vector_blob({data, size}, {centroids.data() + first, parsed->dim});
    }
    sqlite3_finalize(statement);
    if (centroids.size() != parsed->cells * parsed->dim) {
      sqlite3_result_error(context, "vector cells: damaged centroid table", -1);
      return;
    }
    cache->state = state;
    cache->dim = parsed->dim;
    cache->centroids = std::move(centroids);
  }
  std::vector<float> vector(cache->dim, 0.0f);
  const auto* data = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  read_vector_blob({data, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))}, vector);
  const auto nearest = nearest_cells(cache->centroids, vector, cache->dim, 1);
  const std::uint32_t cell = nearest.empty() ? 0 : nearest.front();
  if (sqlite3_value_int(argv[2]) == 1) {
    // The sign bits of the vector's difference from its cell's centroid.
    const std::vector<unsigned char> code = residual_sign_bits(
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
  if (rc != SQLITE_OK) return Error{sql_error_to_string(db.handle(), rc)};
  return ok_status();
}

Status insert_vector_rows(SqliteConnection& db, std::int64_t chunk_id, std::span<const float> vector,
                          bool coarse) {
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("INSERT INTO chunks_vec(rowid, embedding) VALUES(?1, ?2)"));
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
    MVL_ASSIGN_OR_RETURN(auto drop_bits, db.prepare_cached("DELETE FROM chunks_vec_bits WHERE rowid = ?1"));
    MVL_TRY(drop_bits.bind(1, chunk_id).run());
    MVL_ASSIGN_OR_RETURN(auto drop_copy, db.prepare_cached("DELETE FROM chunks_vec_f32 WHERE id = ?1"));
    MVL_TRY(drop_copy.bind(1, chunk_id).run());
  }
  MVL_ASSIGN_OR_RETURN(auto copy, db.prepare_cached("INSERT INTO chunks_vec_f32(id, embedding) VALUES(?1, ?2)"));
  copy.bind(1, chunk_id).bind_blob(2, bytes);
  MVL_TRY(copy.run());

  // The sign bits go to the vector's cell; while they are pending (a new
  // or migrated table) the next refresh writes them all.
  const std::optional<std::string> cells_text = meta_get(db, kCellsMetaKey);
  const auto cells = cells_text ? parse_vector_cells(*cells_text) : std::nullopt;
  if (!cells) return ok_status();
  if (cells->cells == 1) {
    MVL_ASSIGN_OR_RETURN(auto bits, db.prepare_cached("INSERT INTO chunks_vec_bits(rowid, cell, embedding) "
                                                      "VALUES(?1, 0, vec_quantize_binary(?2))"));
    bits.bind(1, chunk_id).bind_blob(2, bytes);
    return bits.run();
  }
  constexpr const char* kCelled =
      "INSERT INTO chunks_vec_bits(rowid, cell, embedding) VALUES(?1, mvl_vector_cell(?2, ?3, 0), "
      "vec_bit(mvl_vector_cell(?2, ?3, 1)))";
  auto bits = db.prepare_cached(kCelled);
  if (!bits.ok() && bits.error().find("no such function: mvl_vector_cell") != std::string::npos) {
    MVL_TRY(register_vector_cell_function(db));
    bits = db.prepare_cached(kCelled);
  }
  if (!bits.ok()) return Error{bits.error()};
  bits->bind(1, chunk_id).bind_blob(2, bytes).bind(3, *cells_text);
  return bits->run();
}

Status run_cached(SqliteConnection& db, const char* sql) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached(sql));
  return statement.run();
}

}  // namespace

Status insert_chunk_vector(SqliteConnection& db, std::int64_t chunk_id, std::span<const float> vector) {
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
  if (static_cast<std::size_t>(std::count_if(slices_.begin(), slices_.end(), running)) >= kMaxEmbedThreads) {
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
    slice->vectors = std::async(std::launch::deferred, work);  // no thread to spare: runs when stored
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
      status = Error{fmt::format("embedder zwrócił {} wektorów dla {} tekstów", vectors->size(), slice->ids.size())};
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
    MVL_ASSIGN_OR_RETURN(auto statement,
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
    for (std::size_t i = first; i < last; ++i) texts.push_back(normalize_whitespace(missing[i].text));

    MVL_ASSIGN_OR_RETURN(auto vectors, embedder.embed(texts));
    if (vectors.size() != texts.size()) {
      return Error{fmt::format("backfill: embedder zwrócił {} wektorów dla {} tekstów", vectors.size(), texts.size())};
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

// The bit table made again, every vector's sign bits in its cell: with
// `cells` > 1 the centroids are trained on a sample of the float copies
// first. One transaction; on failure nothing changes.
Result<CellRefresh> rebuild_cells(SqliteConnection& db, std::uint64_t dim, std::uint64_t estimate,
                                  std::uint64_t cells, std::uint64_t generation, const std::string& model,
                                  const CellOptions& options) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  CellRefresh out;
  MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db, "BEGIN IMMEDIATE"));
  const std::size_t width = static_cast<std::size_t>(dim);

  std::vector<float> centroids;
  if (cells > 1) {
    // The sample: every stride-th vector in id order.
    const std::uint64_t wanted = cells * options.sample_per_cell;
    const std::uint64_t stride = std::max<std::uint64_t>(1, estimate / std::max<std::uint64_t>(wanted, 1));
    std::vector<float> sample;
    MVL_ASSIGN_OR_RETURN(auto rows, db.prepare("SELECT embedding FROM chunks_vec_f32"));
    for (std::uint64_t i = 0;; ++i) {
      MVL_ASSIGN_OR_RETURN(auto row, rows.step());
      if (!row) break;
      if (i % stride != 0 || sample.size() >= wanted * width) continue;
      const std::string_view blob = column_bytes(rows, 0);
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
    if (cells == 1) centroids.clear();
  }
  out.train_seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // Every vector's cell and sign bits, read in id order.
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> cell_of;
  std::vector<unsigned char> bits;
  const std::size_t bit_bytes = width / 8;
  {
    constexpr std::size_t kBlockVectors = 8192;
    std::vector<float> block;
    block.reserve(kBlockVectors * width);
    auto flush = [&] {
      const std::size_t count = block.size() / width;
      if (count == 0) return;
      std::vector<std::uint32_t> assigned =
          cells > 1 ? assign_cells(centroids, block, width, options.threads) : std::vector<std::uint32_t>(count, 0);
      cell_of.insert(cell_of.end(), assigned.begin(), assigned.end());
      const std::size_t first = cell_of.size() - count;
      for (std::size_t p = 0; p < count; ++p) {
        const std::span<const float> vector(block.data() + p * width, width);
        const std::vector<unsigned char> sign =
            cells > 1 ? residual_sign_bits(vector, std::span<const float>(centroids).subspan(cell_of[first + p] * width, width))
                      : vector_sign_bits(vector);
        bits.insert(bits.end(), sign.begin(), sign.end());
      }
      block.clear();
    };
    MVL_ASSIGN_OR_RETURN(auto rows, db.prepare("SELECT id, embedding FROM chunks_vec_f32"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, rows.step());
      if (!row) break;
      const std::string_view blob = column_bytes(rows, 1);
      if (blob.size() != width * 4) return Error{"vector cells: a stored vector of another dimension"};
      ids.push_back(rows.column_int64(0));
      block.resize(block.size() + width);
      read_vector_blob(blob, {block.data() + block.size() - width, width});
      if (block.size() >= kBlockVectors * width) flush();
    }
    flush();
  }

  // vec0 appends to a cell's last block: rows written cell by cell fill
  // each block in one go.
  std::vector<std::uint32_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return cell_of[a] < cell_of[b]; });
  MVL_TRY(db.exec("DROP TABLE IF EXISTS chunks_vec_bits;\n" + bit_table_script(dim) +
                  "\nCREATE TABLE IF NOT EXISTS chunks_vec_cells(cell INTEGER PRIMARY KEY, centroid BLOB NOT NULL);\n"
                  "DELETE FROM chunks_vec_cells;"));
  {
    MVL_ASSIGN_OR_RETURN(auto insert, db.prepare("INSERT INTO chunks_vec_cells(cell, centroid) VALUES(?1, ?2)"));
    for (std::size_t c = 0; c * width < centroids.size(); ++c) {
      const std::string blob = vector_blob({centroids.data() + c * width, width});
      insert.reset();
      insert.bind(1, static_cast<std::int64_t>(c))
          .bind_blob(2, {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
      MVL_TRY(insert.run());
    }
  }
  {
    MVL_ASSIGN_OR_RETURN(auto insert,
                         db.prepare("INSERT INTO chunks_vec_bits(rowid, cell, embedding) VALUES(?1, ?2, vec_bit(?3))"));
    for (std::uint32_t i : order) {
      insert.reset();
      insert.bind(1, ids[i])
          .bind(2, static_cast<std::int64_t>(cell_of[i]))
          .bind_blob(3, {bits.data() + static_cast<std::size_t>(i) * bit_bytes, bit_bytes});
      MVL_TRY(insert.run());
    }
  }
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
  if (!text) {
    // An index from before the cells: its bits cover every vector.
    if (!bit_table_has_cells(db)) out.mode = CoarseMode::scan;
    return out;
  }
  const auto state = parse_vector_cells(*text);
  if (!state) return out;
  out.dim = state->dim;
  out.mode = CoarseMode::scan;
  if (state->cells < 2) return out;
  auto centroids = read_cell_centroids(db, state->dim);
  // The bits are differences from the centroids: without them they say
  // nothing, and every float vector is compared.
  if (!centroids.ok() || centroids->size() != state->cells * state->dim) {
    out.mode = CoarseMode::exact;
    return out;
  }
  out.centroids = std::move(*centroids);
  out.mode = CoarseMode::cells;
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
      chunks >= options.min_vectors ? std::max<std::uint64_t>(2, chunks / std::max<std::uint64_t>(options.cell_vectors, 1))
                                    : 1;

  bool rebuild = !state || state->dim != *dim || state->model != model || !bit_table_has_cells(db);
  if (!rebuild && state->cells == 1) rebuild = cells > 1;
  // Trained cells stay until the index has grown or shrunk by half.
  if (!rebuild && state->cells > 1) rebuild = chunks * 2 > state->vectors * 3 || chunks * 2 < state->vectors;
  if (!rebuild) return out;
  if (options.on_rebuild) options.on_rebuild(chunks, cells);
  const std::uint64_t generation = state ? state->generation + 1 : 1;
  return with_mapped_file(db, [&] { return rebuild_cells(db, *dim, chunks, cells, generation, model, options); });
}

}  // namespace mvl
