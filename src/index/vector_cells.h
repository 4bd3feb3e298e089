#pragma once
// The cells of the coarse vector index: centroids that split the stored
// vectors into groups of a few hundred, so that a nearest-neighbour search
// looks only at the groups nearest to the query instead of at every vector.
//
// The arithmetic (training, the nearest cell of a vector, the cells nearest
// to a query, the compact codes of centroids and of vectors inside their
// cell) is plain functions on float arrays and byte strings; no database
// is touched.
// The tables and the moment of training belong to `index/chunk_vectors.h`,
// the search over the cells to `index/search.h`.
//
// Centroids are unit vectors found by spherical k-means over a sample of
// the stored vectors: each vector belongs to the centroid with the largest
// dot product (for unit vectors, the smallest cosine distance). Training is
// deterministic: the same sample, count, seed and iterations give the same
// centroids, on any number of threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvl {

struct CellTraining {
  std::size_t cells = 0;       // centroids wanted (at most the sample's size)
  std::size_t iterations = 8;  // k-means rounds after the seeding
  std::uint64_t seed = 0x6d766c63656c6c73ull;
  unsigned threads = 8;  // worker threads for the assignment steps
};

// Centroids of `count` vectors of `dim` floats laid out one after another
// in `sample`: `min(options.cells, count)` unit vectors, one after another.
// Vectors are normalised first; a zero vector counts as any direction.
// An empty sample or zero cells give no centroids.
std::vector<float> train_cells(std::span<const float> sample, std::size_t dim,
                               const CellTraining& options);

// For each of the `vectors` (dim floats each), the index of its nearest
// centroid (largest dot product; the smaller index on ties). Runs on up
// to `threads` threads.
std::vector<std::uint32_t> assign_cells(std::span<const float> centroids,
                                        std::span<const float> vectors, std::size_t dim,
                                        unsigned threads);

// The `count` centroids nearest to `vector`, nearest first (the smaller
// index on ties); all of them when there are fewer.
std::vector<std::uint32_t> nearest_cells(std::span<const float> centroids,
                                         std::span<const float> vector, std::size_t dim,
                                         std::size_t count);

// A vector as the index's tables keep it and vec0 reads it: 32-bit floats,
// little-endian, in order; and such a blob back into `out` (at most its
// size; a shorter blob fills fewer).
std::string vector_blob(std::span<const float> vector);
void read_vector_blob(std::string_view blob, std::span<float> out);

// Centroids as the index stores them: per centroid a little-endian 32-bit
// float scale and `dim` signed bytes (`packed_centroid_bytes(dim)` in all),
// component j being scale x byte j (scale = the largest magnitude / 127). A
// quarter of the floats' size, so a search reads every centroid quickly.
// The writers assign vectors and make codes against `unpack_centroids` of
// the very blob they store, so that a search computes exactly what was
// stored.
std::size_t packed_centroid_bytes(std::size_t dim);
std::string pack_centroids(std::span<const float> centroids, std::size_t dim);
// The centroids of a packed blob; nothing when its size is no multiple of
// one centroid's bytes.
std::optional<std::vector<float>> unpack_centroids(std::string_view packed, std::size_t dim);
// The dot product of `vector` with each whole centroid of a piece of a
// packed blob, appended to `out` in order (the same values as with the
// unpacked centroids).
void score_packed_centroids(std::string_view packed, std::size_t dim, std::span<const float> vector,
                            std::vector<float>& out);

// The code of a vector inside its cell: its difference from the centroid
// in 4 bits a component. Little-endian 32-bit floats `low` and `step`, then
// dim / 2 bytes, component 2i in the low half of byte i and 2i + 1 in the
// high half; component j stands for low + step x its 4-bit value (low and
// step: the smallest difference and the range / 15). `dim` must be even.
inline constexpr std::size_t kResidualCodeHeader = 8;
std::size_t residual_code_bytes(std::size_t dim);
std::string residual_code(std::span<const float> vector, std::span<const float> centroid);

// Scores codes against one query: `dot(code)` is the dot product of the
// query with the difference the code stands for, so that the query's dot
// product with the stored vector is about dot(query, centroid) + dot(code).
// Built once per query (a table of 256 partial sums per code byte), then
// one look-up per code byte.
class ResidualScorer {
 public:
  explicit ResidualScorer(std::span<const float> query);
  // A code of another size, or one whose header is not a number, scores as
  // far as possible (negative infinity).
  float dot(std::string_view code) const;

 private:
  std::size_t dim_ = 0;
  float sum_ = 0;               // the sum of the query's components
  std::vector<float> partial_;  // [byte i][value b]: q[2i] x (b & 15) + q[2i+1] x (b >> 4)
};

}  // namespace mvl
