#pragma once
// The cells of the coarse vector index: centroids that split the stored
// vectors into groups of a few hundred, so that a nearest-neighbour search
// looks only at the groups nearest to the query instead of at every vector.
//
// The arithmetic (training, the nearest cell of a vector, the cells nearest
// to a query) is plain functions on float arrays; no database is touched.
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
#include <span>
#include <vector>

namespace mvl {

struct CellTraining {
  std::size_t cells = 0;        // centroids wanted (at most the sample's size)
  std::size_t iterations = 8;   // k-means rounds after the seeding
  std::uint64_t seed = 0x6d766c63656c6c73ull;
  unsigned threads = 8;         // worker threads for the assignment steps
};

// Centroids of `count` vectors of `dim` floats laid out one after another
// in `sample`: `min(options.cells, count)` unit vectors, one after another.
// Vectors are normalised first; a zero vector counts as any direction.
// An empty sample or zero cells give no centroids.
std::vector<float> train_cells(std::span<const float> sample, std::size_t dim, const CellTraining& options);

// For each of the `vectors` (dim floats each), the index of its nearest
// centroid (largest dot product; the smaller index on ties). Runs on up
// to `threads` threads.
std::vector<std::uint32_t> assign_cells(std::span<const float> centroids, std::span<const float> vectors,
                                        std::size_t dim, unsigned threads);

// The `count` centroids nearest to `vector`, nearest first (the smaller
// index on ties); all of them when there are fewer.
std::vector<std::uint32_t> nearest_cells(std::span<const float> centroids, std::span<const float> vector,
                                         std::size_t dim, std::size_t count);

// The sign bits of a vector as sqlite-vec's `vec_quantize_binary` makes
// them: bit i % 8 of byte i / 8 set for a component above 0.
std::vector<unsigned char> vector_sign_bits(std::span<const float> vector);

// The sign bits of the vector's difference from a centroid, packed the same
// way: inside a cell the vectors share most signs with their centroid, and
// their differences from it are what tells them apart.
std::vector<unsigned char> residual_sign_bits(std::span<const float> vector, std::span<const float> centroid);

}  // namespace mvl
