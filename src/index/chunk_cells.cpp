// The cells of the vector index (chunk_vectors.h): the codes of each cell
// packed into one row, the cells trained and coded anew, and the nearest
// cells of a query.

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

// The centroids of `cells` cells trained on a sample of the float copies
// (every stride-th vector in id order); fewer when training makes fewer.
Result<std::vector<float>> train_centroids(SqliteConnection& db, std::size_t width,
                                           std::uint64_t estimate, std::uint64_t cells,
                                           const CellOptions& options) {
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
  return train_cells(sample, width, training);
}

// Every vector's cell and code, read in id order; the codes one after
// another.
struct CodedVectors {
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> cell_of;
  std::string codes;
};

Result<CodedVectors> code_vectors(SqliteConnection& db, const std::vector<float>& centroids,
                                  std::size_t width, std::uint64_t cells, unsigned threads) {
  CodedVectors out;
  constexpr std::size_t kBlockVectors = 8192;
  std::vector<float> block;
  block.reserve(kBlockVectors * width);
  auto flush = [&] {
    const std::size_t count = block.size() / width;
    if (count == 0) return;
    std::vector<std::uint32_t> assigned = cells > 1 ? assign_cells(centroids, block, width, threads)
                                                    : std::vector<std::uint32_t>(count, 0);
    for (std::size_t p = 0; p < count; ++p) {
      const std::span<const float> vector(block.data() + p * width, width);
      out.codes += residual_code(
          vector, std::span<const float>(centroids).subspan(assigned[p] * width, width));
    }
    out.cell_of.insert(out.cell_of.end(), assigned.begin(), assigned.end());
    block.clear();
  };
  MVL_ASSIGN_OR_RETURN(auto rows, db.prepare("SELECT id, embedding FROM chunks_vec_f32"));
  while (true) {
    MVL_ASSIGN_OR_RETURN(auto row, rows.step());
    if (!row) break;
    const std::string_view blob = rows.column_blob_view(1);
    if (blob.size() != width * 4)
      return Error{"vector cells: a stored vector of another dimension"};
    out.ids.push_back(rows.column_int64(0));
    block.resize(block.size() + width);
    read_vector_blob(blob, {block.data() + block.size() - width, width});
    if (block.size() >= kBlockVectors * width) flush();
  }
  flush();
  return out;
}

// The tables of the cells written anew: the centroids, every code, and
// each cell's list. Rows written in key order (cell, then id) fill each
// page in one go; the index on id is made after them.
Status write_cells(SqliteConnection& db, const std::string& packed, const CodedVectors& coded,
                   std::uint64_t cells, std::size_t code_bytes) {
  std::vector<std::uint32_t> order(coded.ids.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return coded.cell_of[a] < coded.cell_of[b];
  });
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
  MVL_ASSIGN_OR_RETURN(
      auto insert, db.prepare("INSERT INTO chunks_vec_codes(cell, id, code) VALUES(?1, ?2, ?3)"));
  CellList list;
  std::uint32_t listed = 0;
  for (std::size_t at = 0; at <= order.size(); ++at) {
    // Each cell's list follows its last code (empty cells get one too).
    const std::uint32_t cell =
        at < order.size() ? coded.cell_of[order[at]] : static_cast<std::uint32_t>(cells);
    for (; listed < cell; ++listed) {
      MVL_TRY(write_cell_list(db, listed, list));
      list = {};
    }
    if (at == order.size()) break;
    const std::uint32_t i = order[at];
    const std::string_view code(coded.codes.data() + static_cast<std::size_t>(i) * code_bytes,
                                code_bytes);
    insert.reset();
    insert.bind(1, static_cast<std::int64_t>(cell)).bind(2, coded.ids[i]).bind_blob(3, code);
    MVL_TRY(insert.run());
    list.add(coded.ids[i], code);
  }
  return db.exec("CREATE UNIQUE INDEX chunks_vec_codes_id ON chunks_vec_codes(id);");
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
    MVL_ASSIGN_OR_RETURN(centroids, train_centroids(db, width, estimate, cells, options));
    cells = std::max<std::uint64_t>(1, centroids.size() / width);
  }
  if (cells == 1) centroids.assign(width, 0.0f);
  // The blob is stored as packed here, and vectors are assigned and coded
  // against the values it stands for: what searches compute with.
  const std::string packed = pack_centroids(centroids, width);
  centroids = unpack_centroids(packed, width).value_or(std::vector<float>{});
  out.train_seconds = std::chrono::duration<double>(Clock::now() - started).count();

  MVL_ASSIGN_OR_RETURN(CodedVectors coded,
                       code_vectors(db, centroids, width, cells, options.threads));
  MVL_TRY(write_cells(db, packed, coded, cells, residual_code_bytes(width)));
  VectorCellsState state;
  state.dim = dim;
  state.vectors = coded.ids.size();
  state.cells = cells;
  state.generation = generation;
  state.model = model;
  MVL_TRY(meta_set(db, kCellsMetaKey, format_vector_cells(state)));
  MVL_TRY(transaction.commit());
  out.rebuilt = true;
  out.vectors = coded.ids.size();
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
