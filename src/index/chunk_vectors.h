#pragma once
// The vector table `chunks_vec` of an index database and the record of the
// model its vectors belong to.
//
//   chunks_vec     vec0(embedding float[dim] distance_metric=cosine); a row's
//                  id is its chunk's id, the vector a BLOB of little-endian
//                  32-bit floats
//   chunks_ad_vec  AFTER DELETE ON chunks: deletes the chunk's vector
//
// Beside it, for a dimension that is a multiple of 8, the coarse tables the
// search looks at first (search.h):
//   chunks_vec_f32        (id INTEGER PRIMARY KEY, embedding BLOB): the same
//                         float vectors in a plain table, where one is read
//                         in microseconds (the vector table reads a whole
//                         block of 1024 for one)
//   chunks_vec_codes      (cell, id, code) WITHOUT ROWID, keyed by (cell,
//                         id), a unique index on id: each vector's cell and
//                         the 4-bit code of its difference from the cell's
//                         centroid (`residual_code`, index/vector_cells.h),
//                         136 bytes a chunk at 256 dimensions; a cell's rows
//                         lie together, so a query reads only the cells it
//                         looks at
//   chunks_vec_centroids  (id INTEGER PRIMARY KEY, centroids BLOB), one row
//                         (id 1): every centroid, packed (`pack_centroids`)
//   chunks_vec_lists      (cell INTEGER PRIMARY KEY, ids BLOB, codes BLOB):
//                         each cell's codes again, packed in one row (the
//                         ids as little-endian 64-bit integers, the codes one
//                         after another in the same order), which a search
//                         reads far faster than the cell's rows
//   chunks_vec_dirty      (cell INTEGER PRIMARY KEY): the cells whose codes
//                         changed since their list was packed; a search
//                         reads their rows instead
//   chunks_ad_vec_coarse  AFTER DELETE ON chunks: deletes the code and the
//                         copy, and marks the code's cell
// and the meta key embed_cells, the state of the codes:
//   "pending"             the codes are still to be written (a new table, or
//                         one of an older shape); searches compare every
//                         float vector, and vectors stored meanwhile get no
//                         code until the refresh writes them all
//   "2 <dim> <vectors> <cells> <generation> <model>"
//                         every vector's code is in the cell of its nearest
//                         centroid, trained over <vectors>; a small index
//                         has one cell whose centroid is zero (each code
//                         then stands for the vector itself)
// Every vector stored through `insert_chunk_vector` goes to the float copies
// and, unless pending, to the codes, in the cell of its nearest centroid
// (the cell marked). `refresh_vector_cells`, called by the writers after a
// pass, writes pending codes and trains the cells once the index is large
// enough or has grown or shrunk by half since its training, and otherwise
// packs the marked cells' lists again. An index made before the
// codes (with the sign-bit table `chunks_vec_bits` of earlier versions, or
// no coarse tables at all) is pending from its next `ensure_vector_table`,
// which drops the older tables; one without float copies gets them there,
// filled from its vectors.
//
// The tables and their triggers are created together and dropped together:
// when the model changes or its dimension differs from the table's, all go
// (with embed_cells), so deleting chunks never depends on a table that is
// absent. A dropped table
// stays absent until the next `ensure_vector_table`; `embed_needs_reembed`
// is then "1" until the backfill has given every chunk a vector again.
//
// meta keys written here: embed_model_id, embed_normalize, embed_model_dim,
// embed_needs_reembed, embed_cells. Used by per-file ingestion and the full
// re-index. Nearest-neighbour queries on SQLite 3.40 constrain `k = ?` (a
// virtual table cannot see LIMIT).

#include "core/result.h"
#include "index/vector_cells.h"  // vector_blob, read_vector_blob: the blobs of these tables
#include "sqlite/sqlite.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

class TextEmbedder;

inline constexpr std::size_t kBackfillBatchSize = 64;

// Records `model_id` as the model of the vectors (and embed_normalize "1").
// When another model was recorded, drops the vector table with its trigger,
// sets embed_needs_reembed "1" and answers true; otherwise false.
Result<bool> ensure_embed_model(SqliteConnection& db, std::string_view model_id);

// Creates the vector table and its trigger for vectors of `dim` components
// when absent and records embed_model_dim. A table made for another
// dimension is dropped and made again, empty, with embed_needs_reembed "1".
// Adds the coarse tables when they are missing (dim a multiple of 8), filled
// from the vectors the table holds; all of it in one savepoint.
Status ensure_vector_table(SqliteConnection& db, std::uint64_t dim);

// Stores the vector of chunk `chunk_id`, and its coarse copies when the
// coarse tables exist: the float copy always, the code (in the cell of the
// nearest stored centroid) unless the codes are pending. All or none. A
// chunk that already has a vector is refused.
Status insert_chunk_vector(SqliteConnection& db, std::int64_t chunk_id,
                           std::span<const float> vector);

// Chunks written in an open transaction whose vectors are still to come: the
// full pass lists a batch's new chunks here and gives them their vectors
// before the batch commits.
struct PendingVectors {
  std::vector<std::int64_t> ids;
  std::vector<std::string> texts;  // the chunk texts as stored (folded before they are embedded)

  bool empty() const { return ids.empty(); }
  std::size_t size() const { return ids.size(); }
  void clear() {
    ids.clear();
    texts.clear();
  }
};

// Embeds pending chunks on background threads while the caller goes on
// writing, then stores their vectors on the caller's connection. Slices of
// consecutive chunks are embedded side by side (one embedder call each, at
// most `kMaxEmbedThreads` at a time); the database is only touched by
// `store_all`, on the calling thread. One object serves one connection and
// one thread.
class BackgroundEmbedder {
 public:
  static constexpr std::size_t kSliceTexts = 256;
  static constexpr std::size_t kMaxEmbedThreads = 8;

  explicit BackgroundEmbedder(const TextEmbedder& embedder) : embedder_(embedder) {}
  BackgroundEmbedder(const BackgroundEmbedder&) = delete;
  BackgroundEmbedder& operator=(const BackgroundEmbedder&) = delete;
  ~BackgroundEmbedder();

  // Moves the listed chunks into a new slice and starts embedding it, once
  // at least `kSliceTexts` are listed.
  void dispatch(PendingVectors& pending);
  // Starts the rest of `pending`, waits for every slice and stores the
  // vectors in list order. When a slice failed, nothing more is stored and
  // its error is returned. No slice is left afterwards, either way.
  Status store_all(SqliteConnection& db, PendingVectors& pending);
  // Waits for every slice and drops its vectors.
  void discard();

 private:
  struct Slice {
    std::vector<std::int64_t> ids;
    std::vector<std::string> texts;
    std::future<Result<std::vector<std::vector<float>>>> vectors;
  };
  void start(PendingVectors& pending);

  const TextEmbedder& embedder_;
  std::vector<std::unique_ptr<Slice>> slices_;
};

// Gives every chunk that has no vector one, 64 chunks per call of the
// embedder and per transaction (earlier batches stay when a later one
// fails), then sets embed_needs_reembed "0". Returns the number of chunks
// that received a vector. The vector table must exist.
Result<std::uint64_t> backfill_embeddings(SqliteConnection& db, const TextEmbedder& embedder);

inline constexpr const char* kCellsMetaKey = "embed_cells";
inline constexpr const char* kCellsPending = "pending";
inline constexpr const char* kCellsFormat = "2";

// The parsed state of embed_cells (absent for "pending" and anything unknown).
struct VectorCellsState {
  std::uint64_t dim = 0;
  std::uint64_t vectors = 0;     // vectors at the training
  std::uint64_t cells = 1;       // 1: one zero centroid, every vector in cell 0
  std::uint64_t generation = 0;  // counts the trainings
  std::string model;
};
std::optional<VectorCellsState> parse_vector_cells(std::string_view text);
std::string format_vector_cells(const VectorCellsState& state);

// The stored centroids, one after another (dim floats each, the values the
// packed blob stands for), in cell order.
Result<std::vector<float>> read_cell_centroids(SqliteConnection& db, std::uint64_t dim);

struct CellOptions {
  // Below this many chunks one cell (a scan of every code) is kept.
  std::uint64_t min_vectors = 4096;
  // Chunks per cell when trained.
  std::uint64_t cell_vectors = 350;
  // Vectors of the training sample per cell.
  std::uint64_t sample_per_cell = 32;
  std::size_t iterations = 8;
  std::uint64_t seed = 0x6d766c63656c6c73ull;
  unsigned threads = 8;
  // Called once, with the number of chunks and of cells, when the codes are
  // about to be made again (the long part: seconds at 700,000 chunks).
  std::function<void(std::uint64_t chunks, std::uint64_t cells)> on_rebuild;
};

struct CellRefresh {
  bool rebuilt = false;      // false: the codes were current
  std::uint64_t packed = 0;  // lists packed again (when not rebuilt)
  std::uint64_t vectors = 0;
  std::uint64_t cells = 0;
  double train_seconds = 0;  // sampling and k-means
  double seconds = 0;        // all of it, the codes included
};

// Brings the codes up to date after a pass (outside its transaction):
// writes pending codes, trains the cells when the index holds at least
// `min_vectors` chunks and has none, or retrains them when the number of
// chunks has grown or shrunk by half since. The codes, their lists and the
// centroids are made again in one transaction; on failure nothing
// changes. Otherwise the lists of the cells marked since are packed again
// (one transaction). Nothing happens without the coarse tables.
Result<CellRefresh> refresh_vector_cells(SqliteConnection& db, const CellOptions& options = {});

// How a nearest-neighbour search can use the coarse tables: not at all
// (`exact`: no codes, or pending, or centroids that cannot be read), or by
// the codes of the cells nearest to the query (`cells`, with the centroids;
// a small index has one).
enum class CoarseMode { exact, cells };
struct CoarseVectors {
  CoarseMode mode = CoarseMode::exact;
  std::uint64_t dim = 0;
  std::uint64_t cells = 0;
};
// Reads the state and the size of the centroid blob, not the centroids.
CoarseVectors read_coarse_vectors(SqliteConnection& db);

// The `count` cells whose stored centroids are nearest to `vector` (largest
// dot product; the smaller cell on ties), nearest first, each with that dot
// product. The centroids are read from the blob a piece at a time, straight
// into one small buffer: a search looks at every centroid once.
struct NearCell {
  std::uint32_t cell = 0;
  float dot = 0;
};
Result<std::vector<NearCell>> nearest_stored_cells(SqliteConnection& db,
                                                   const CoarseVectors& coarse,
                                                   std::span<const float> vector,
                                                   std::size_t count);

// Whether the database has the vector table.
bool has_vector_table(SqliteConnection& db);

// Whether the database has the coarse tables beside the vector table.
bool has_coarse_vectors(SqliteConnection& db);

}  // namespace mvl
