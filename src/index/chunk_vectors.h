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
// search scans first (search.h):
//   chunks_vec_bits       vec0(embedding bit[dim]): the sign bits of each
//                         vector (`vec_quantize_binary`, a bit set for a
//                         component above 0), 32 bytes a chunk at 256
//                         dimensions, compared by Hamming distance
//   chunks_vec_f32        (id INTEGER PRIMARY KEY, embedding BLOB): the same
//                         float vectors in a plain table, where one is read
//                         in microseconds (the vector table reads a whole
//                         block of 1024 for one)
//   chunks_ad_vec_coarse  AFTER DELETE ON chunks: deletes both copies
// Every vector stored through `insert_chunk_vector` goes to all three. An
// index made before the coarse tables existed gets them, filled from its
// vectors, on its next `ensure_vector_table` (the next pass); until then
// its searches scan the float vectors alone.
//
// The tables and their triggers are created together and dropped together:
// when the model changes or its dimension differs from the table's, all go,
// so deleting chunks never depends on a table that is absent. A dropped table
// stays absent until the next `ensure_vector_table`; `embed_needs_reembed`
// is then "1" until the backfill has given every chunk a vector again.
//
// meta keys written here: embed_model_id, embed_normalize, embed_model_dim,
// embed_needs_reembed. Used by per-file ingestion and the full re-index. Nearest-neighbour queries on SQLite 3.40 constrain `k = ?` (a
// virtual table cannot see LIMIT).

#include "core/result.h"
#include "index/sqlite.h"

#include <cstdint>
#include <future>
#include <memory>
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
// coarse tables exist. A chunk that already has a vector is refused.
Status insert_chunk_vector(SqliteConnection& db, std::int64_t chunk_id, std::span<const float> vector);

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

// Whether the database has the vector table.
bool has_vector_table(SqliteConnection& db);

// Whether the database has the coarse tables beside the vector table.
bool has_coarse_vectors(SqliteConnection& db);

}  // namespace mvl
