#pragma once
// The vector table `chunks_vec` of an index database and the record of the
// model its vectors belong to.
//
//   chunks_vec     vec0(embedding float[dim] distance_metric=cosine); a row's
//                  id is its chunk's id, the vector a BLOB of little-endian
//                  32-bit floats
//   chunks_ad_vec  AFTER DELETE ON chunks: deletes the chunk's vector
//
// The table and its trigger are created together and dropped together: when
// the model changes or its dimension differs from the table's, both go, so
// deleting chunks never depends on a table that is absent. A dropped table
// stays absent until the next `ensure_vector_table`; `embed_needs_reembed`
// is then "1" until the backfill has given every chunk a vector again.
//
// meta keys written here: embed_model_id, embed_normalize, embed_model_dim,
// embed_needs_reembed. Used by per-file ingestion and the full re-index. Nearest-neighbour queries on SQLite 3.40 constrain `k = ?` (a
// virtual table cannot see LIMIT).

#include "core/result.h"
#include "index/sqlite.h"

#include <cstdint>
#include <span>
#include <string_view>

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
Status ensure_vector_table(SqliteConnection& db, std::uint64_t dim);

// Stores the vector of chunk `chunk_id`.
Status insert_chunk_vector(SqliteConnection& db, std::int64_t chunk_id, std::span<const float> vector);

// Gives every chunk that has no vector one, 64 chunks per call of the
// embedder and per transaction (earlier batches stay when a later one
// fails), then sets embed_needs_reembed "0". Returns the number of chunks
// that received a vector. The vector table must exist.
Result<std::uint64_t> backfill_embeddings(SqliteConnection& db, const TextEmbedder& embedder);

// Whether the database has the vector table.
bool has_vector_table(SqliteConnection& db);

}  // namespace mvl
