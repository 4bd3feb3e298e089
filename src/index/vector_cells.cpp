/*
 * Groups float vectors into cells by their largest dot product with a set of centroids, and keeps
 * centroids and vectors in compact byte forms that can be scored directly. Training normalises a
 * sample, seeds centroids from it and alternates assignment with re-averaging; assignment runs
 * over blocks of four points and panels of eight centroids, on several threads when there is
 * enough work. Trained centroids can be packed to one signed byte per component, and a vector can
 * be coded as its difference from a centroid at four bits per component. A scorer built once per
 * query then reads such codes through lookup tables. The AVX2 paths are chosen at run time and
 * have plain counterparts for other processors.
 */
#include "index/vector_cells.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

namespace mvl {
namespace {

// splitmix64: a fixed generator, so that a seed means the same centroids
// with every standard library.
struct SplitMix {
  // The whole state of the generator: the same starting value gives the same sequence of draws.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives a value in 0 .. n-1; n must not be zero, since it is the divisor.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Scales v to length one in place. The squares are summed in double to limit rounding error, and a
// zero vector is left as it is, because it has no direction and the division would fail.
void normalise(std::span<float> v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  if (sum <= 0) return;
  const auto scale = static_cast<float>(1.0 / std::sqrt(sum));
  for (float& x : v) x *= scale;
}

// The centroids in panels of eight, padded with zero centroids: panel g
// holds, component by component, the components of centroids 8g .. 8g+7,
// so that the score loop keeps the sums of eight centroids for four points
// in registers while it walks the components.
constexpr std::size_t kLanes = 8;

// Rounds up to a whole number of panels: 10 cells give (10 + 7) / 8 * 8 = 16, and 0 stays 0.
std::size_t padded(std::size_t cells) { return (cells + kLanes - 1) / kLanes * kLanes; }

// Builds the panel layout that the block scorers read. With dim 4, component 2 of centroid 9 lies
// in panel 1, lane 1, at (1 * 4 + 2) * 8 + 1 = 49.
std::vector<float> transpose(std::span<const float> centroids, std::size_t cells, std::size_t dim) {
  const std::size_t width = padded(cells);
  std::vector<float> out(width * dim, 0.0f);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t panel = c / kLanes;
    for (std::size_t j = 0; j < dim; ++j)
      out[(panel * dim + j) * kLanes + c % kLanes] = centroids[c * dim + j];
  }
  return out;
}

// Points scored together. Both scorers read this many row pointers, so a shorter last block has to
// be filled up by the caller.
constexpr std::size_t kBlock = 4;

// scores[p * width + c] = dot(point p, centroid c) for four points (rows of
// `dim` floats); `width` is the padded number of centroids.
#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] void block_scores_avx2(const float* panels, std::size_t width,
                                                   const float* const* points, std::size_t dim,
                                                   float* scores) {
  const float* p0 = points[0];
  const float* p1 = points[1];
  const float* p2 = points[2];
  const float* p3 = points[3];
  // One pass per panel: a0 .. a3 each hold eight running sums, one accumulator per point, and go
  // to memory only when all components are done.
  for (std::size_t g = 0; g < width / kLanes; ++g) {
    const float* panel = panels + g * dim * kLanes;
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    for (std::size_t j = 0; j < dim; ++j) {
      // Unaligned loads, because the panels lie in an ordinary vector of floats, which promises no
      // 32-byte alignment.
      const __m256 r = _mm256_loadu_ps(panel + j * kLanes);
      // The point's component is repeated in all eight lanes and multiplied with that component of
      // eight centroids. The fused step rounds once, so the last bits may differ from those of the
      // plain version.
      a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(p0 + j), r, a0);
      a1 = _mm256_fmadd_ps(_mm256_broadcast_ss(p1 + j), r, a1);
      a2 = _mm256_fmadd_ps(_mm256_broadcast_ss(p2 + j), r, a2);
      a3 = _mm256_fmadd_ps(_mm256_broadcast_ss(p3 + j), r, a3);
    }
    _mm256_storeu_ps(scores + g * kLanes, a0);
    _mm256_storeu_ps(scores + width + g * kLanes, a1);
    _mm256_storeu_ps(scores + 2 * width + g * kLanes, a2);
    _mm256_storeu_ps(scores + 3 * width + g * kLanes, a3);
  }
}
#endif

// The same result layout as the AVX2 version, one point at a time within each panel; the inner
// loop over the lanes has a fixed length of eight.
void block_scores_plain(const float* panels, std::size_t width, const float* const* points,
                        std::size_t dim, float* scores) {
  for (std::size_t g = 0; g < width / kLanes; ++g) {
    const float* panel = panels + g * dim * kLanes;
    for (std::size_t p = 0; p < kBlock; ++p) {
      float sums[kLanes] = {};
      for (std::size_t j = 0; j < dim; ++j) {
        const float x = points[p][j];
        for (std::size_t l = 0; l < kLanes; ++l) sums[l] += x * panel[j * kLanes + l];
      }
      std::copy_n(sums, kLanes, scores + p * width + g * kLanes);
    }
  }
}

void block_scores(const float* panels, std::size_t width, const float* const* points,
                  std::size_t dim, float* scores) {
#if defined(__x86_64__)
  // The processor is asked once, at the first call; initialising a function-local static is safe
  // when several assignment threads arrive together. Both features are needed, as the AVX2 version
  // also uses fused multiply-adds.
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2) {
    block_scores_avx2(panels, width, points, dim, scores);
    return;
  }
#endif
  block_scores_plain(panels, width, points, dim, scores);
}

// For each point its best centroid and that score; points [first, last).
void assign_range(const std::vector<float>& ct, std::size_t cells, std::span<const float> points,
                  std::size_t dim, std::size_t first, std::size_t last, std::uint32_t* best,
                  float* best_score) {
  // Needs at least one cell, since the search below starts from the score of centroid 0;
  // `assign_all` returns early when there is none.
  const std::size_t width = padded(cells);
  std::vector<float> storage(kBlock * width);
  const float* scores = storage.data();
  const std::vector<float> zero(dim, 0.0f);  // stands in for the points after the last
  for (std::size_t p = first; p < last; p += kBlock) {
    const std::size_t count = std::min(kBlock, last - p);
    const float* rows[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i)
      rows[i] = i < count ? points.data() + (p + i) * dim : zero.data();
    block_scores(ct.data(), width, rows, dim, storage.data());
    // Only real points are read back; the scores of the zero rows that fill the block are dropped.
    for (std::size_t i = 0; i < count; ++i) {
      const float* s = scores + i * width;
      std::uint32_t arg = 0;
      float top = s[0];
      // Stops at `cells`, not `width`: a padding centroid scores 0 and would win over real
      // centroids with negative scores. The strict comparison gives a tie to the lowest index.
      for (std::size_t c = 1; c < cells; ++c) {
        if (s[c] > top) {
          top = s[c];
          arg = static_cast<std::uint32_t>(c);
        }
      }
      best[p + i] = arg;
      if (best_score != nullptr) best_score[p + i] = top;
    }
  }
}

// Fills best[p], and best_score[p] unless that pointer is null, for every point. With no points or
// no cells it writes nothing, so the caller's initial values stay.
void assign_all(std::span<const float> centroids, std::size_t cells, std::span<const float> points,
                std::size_t dim, unsigned threads, std::uint32_t* best, float* best_score) {
  const std::size_t count = dim == 0 ? 0 : points.size() / dim;
  if (count == 0 || cells == 0) return;
  // Built once and shared read-only by all workers.
  const std::vector<float> ct = transpose(centroids, cells, dim);
  // Slices of whole blocks, so that no two threads write the same block.
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  // One more worker is allowed per 64 blocks (256 points), so that small inputs do not pay for
  // starting threads; a `threads` of 0 still gives one worker.
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks / 64 + 1));
  if (workers == 1) {
    assign_range(ct, cells, points, dim, 0, count, best, best_score);
    return;
  }
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < workers; ++w) {
    // The division comes before the multiplication by kBlock, which keeps the borders on whole
    // blocks. With 1000 points and 4 workers, the 250 blocks give borders at 0, 248, 500, 748 and
    // 1000; min() cuts the last border when the final block is not full.
    const std::size_t first = std::min(count, blocks * w / workers * kBlock);
    const std::size_t last = std::min(count, blocks * (w + 1) / workers * kBlock);
    pool.emplace_back(
        [&, first, last] { assign_range(ct, cells, points, dim, first, last, best, best_score); });
  }
  // The workers refer to `ct` and the parameters of this call, so they must end before it returns.
  for (std::thread& t : pool) t.join();
}

}  // namespace

// The vectors need not be normalised: a positive factor scales a vector's scores against all
// centroids alike and leaves their order as it is. Without centroids every vector gets cell 0.
std::vector<std::uint32_t> assign_cells(std::span<const float> centroids,
                                        std::span<const float> vectors, std::size_t dim,
                                        unsigned threads) {
  const std::size_t count = dim == 0 ? 0 : vectors.size() / dim;
  const std::size_t cells = dim == 0 ? 0 : centroids.size() / dim;
  std::vector<std::uint32_t> out(count, 0);
  assign_all(centroids, cells, vectors, dim, threads, out.data(), nullptr);
  return out;
}

// Returns unit-length centroids, apart from those taken from zero vectors, one after the other.
// There are never more cells than sample vectors, so fewer than `options.cells` may come back;
// with zero iterations the result is the normalised seeds.
std::vector<float> train_cells(std::span<const float> sample, std::size_t dim,
                               const CellTraining& options) {
  const std::size_t count = dim == 0 ? 0 : sample.size() / dim;
  const std::size_t cells = std::min(options.cells, count);
  if (cells == 0) return {};

  // A copy, since the points are normalised in place and the sample is read-only. Between unit
  // vectors the dot product is the cosine, so the scores below compare direction alone.
  std::vector<float> points(sample.begin(),
                            sample.begin() + static_cast<std::ptrdiff_t>(count * dim));
  for (std::size_t p = 0; p < count; ++p) normalise({points.data() + p * dim, dim});

  // Seeds: distinct sample points, drawn by a partial shuffle.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  SplitMix random{options.seed};
  // Step i picks among the positions not yet fixed. With 5 points and 2 cells, the first draw
  // covers positions 0 .. 4 and the second 1 .. 4, so no sample point is taken twice. count - i is
  // at least 1 because cells <= count.
  for (std::size_t i = 0; i < cells; ++i) std::swap(order[i], order[i + random.below(count - i)]);
  std::vector<float> centroids(cells * dim);
  for (std::size_t c = 0; c < cells; ++c) {
    std::copy_n(points.begin() + static_cast<std::ptrdiff_t>(order[c] * dim), dim,
                centroids.begin() + static_cast<std::ptrdiff_t>(c * dim));
  }

  std::vector<std::uint32_t> best(count);
  std::vector<float> score(count);
  // Sums are kept in double, as many floats may be added into one cell.
  std::vector<double> sums(cells * dim);
  std::vector<std::size_t> sizes(cells);
  for (std::size_t round = 0; round < options.iterations; ++round) {
    // Must come first in the round: the sums need `best`, and the refill of empty cells needs
    // `score`, both measured against the centroids of the previous round.
    assign_all(centroids, cells, points, dim, options.threads, best.data(), score.data());
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(sizes.begin(), sizes.end(), 0);
    for (std::size_t p = 0; p < count; ++p) {
      double* sum = sums.data() + best[p] * dim;
      const float* point = points.data() + p * dim;
      for (std::size_t j = 0; j < dim; ++j) sum[j] += point[j];
      ++sizes[best[p]];
    }
    // An empty cell takes the points that fit their own centroid worst,
    // one each, worst first.
    std::vector<std::size_t> worst;
    for (std::size_t c = 0; c < cells; ++c) {
      if (sizes[c] != 0) continue;
      // The sort is done only when a round has an empty cell, and once at most: at least one cell
      // holds points, so there are fewer empty cells than points and the list cannot run out.
      if (worst.empty()) {
        worst.resize(count);
        std::iota(worst.begin(), worst.end(), std::size_t{0});
        std::stable_sort(worst.begin(), worst.end(),
                         [&](std::size_t a, std::size_t b) { return score[a] < score[b]; });
        std::reverse(worst.begin(), worst.end());  // taken from the back
      }
      const std::size_t p = worst.back();
      worst.pop_back();
      // The point becomes the whole sum of the empty cell but also stays in the sum of its old
      // cell; the next assignment decides where it belongs.
      std::copy_n(points.begin() + static_cast<std::ptrdiff_t>(p * dim), dim,
                  sums.begin() + static_cast<std::ptrdiff_t>(c * dim));
    }
    for (std::size_t c = 0; c < cells; ++c) {
      double norm = 0;
      // Dividing by the cell's size is not needed, since scaling to length one removes that
      // factor.
      for (std::size_t j = 0; j < dim; ++j) norm += sums[c * dim + j] * sums[c * dim + j];
      if (norm <= 0) continue;  // the old centroid stays
      const double scale = 1.0 / std::sqrt(norm);
      for (std::size_t j = 0; j < dim; ++j)
        centroids[c * dim + j] = static_cast<float>(sums[c * dim + j] * scale);
    }
  }
  return centroids;
}

// Returns up to `count` cells, best first. Components missing from a vector shorter than `dim`
// count as zero.
std::vector<std::uint32_t> nearest_cells(std::span<const float> centroids,
                                         std::span<const float> vector, std::size_t dim,
                                         std::size_t count) {
  const std::size_t cells = dim == 0 ? 0 : centroids.size() / dim;
  std::vector<std::pair<float, std::uint32_t>> scored(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    float dot = 0;
    for (std::size_t j = 0; j < dim && j < vector.size(); ++j)
      dot += centroids[c * dim + j] * vector[j];
    // The score is negated so that the ascending order of pairs puts the largest dot product
    // first; equal scores are then ordered by the lower cell number.
    scored[c] = {-dot, static_cast<std::uint32_t>(c)};
  }
  const std::size_t kept = std::min(count, cells);
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept),
                    scored.end());
  std::vector<std::uint32_t> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(scored[i].second);
  return out;
}

// Writes four bytes per float, lowest byte first on every machine: 1.0f has the bits 0x3f800000
// and becomes 00 00 80 3f.
std::string vector_blob(std::span<const float> values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>((bits >> shift) & 0xffu));
  }
  return bytes;
}

// Reads as many whole floats as both sides have room for. With a short blob the rest of `out`
// keeps its old values, so callers set these beforehand; leftover bytes are ignored.
void read_vector_blob(std::string_view blob, std::span<float> out) {
  const std::size_t count = std::min(out.size(), blob.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), blob.data(), count * 4);
  } else {
    for (std::size_t j = 0; j < count; ++j) {
      std::uint32_t bits = 0;
      // From the highest byte down, since the lowest is stored first.
      for (int b = 3; b >= 0; --b)
        bits = (bits << 8) | static_cast<unsigned char>(blob[4 * j + static_cast<std::size_t>(b)]);
      out[j] = std::bit_cast<float>(bits);
    }
  }
}

namespace {

void put_float(std::string& out, float value) { out += vector_blob({&value, 1}); }

// Gives 0 when fewer than four bytes are left at `at`; a position beyond the end makes substr
// throw.
float get_float(std::string_view bytes, std::size_t at) {
  float value = 0;
  read_vector_blob(bytes.substr(at, 4), {&value, 1});
  return value;
}

}  // namespace

// A four-byte scale followed by one signed byte per component.
std::size_t packed_centroid_bytes(std::size_t dim) { return 4 + dim; }

std::string pack_centroids(std::span<const float> centroids, std::size_t dim) {
  std::string out;
  if (dim == 0) return out;
  const std::size_t cells = centroids.size() / dim;
  out.reserve(cells * packed_centroid_bytes(dim));
  for (std::size_t c = 0; c < cells; ++c) {
    const std::span<const float> centroid = centroids.subspan(c * dim, dim);
    float largest = 0;
    for (float x : centroid) largest = std::max(largest, std::fabs(x));
    // Each centroid has its own scale, so its largest component uses the full byte range. With a
    // largest magnitude of 0.254 the scale is 0.002, and a component of -0.1 is stored as -50.
    const float scale = largest / 127.0f;
    put_float(out, scale);
    for (float x : centroid) {
      // A zero centroid has scale 0 and is stored as zeros, which avoids the division. The clamp
      // below keeps a rounded quotient inside the symmetric range -127 .. 127.
      const long q = scale > 0 ? std::lround(x / scale) : 0;
      out.push_back(static_cast<char>(static_cast<signed char>(std::clamp<long>(q, -127, 127))));
    }
  }
  return out;
}

std::optional<std::vector<float>> unpack_centroids(std::string_view packed, std::size_t dim) {
  const std::size_t width = packed_centroid_bytes(dim);
  // The width is at least 4, so the remainder is defined even for dim 0. An empty string passes
  // and gives an empty list, not nullopt.
  if (dim == 0 || packed.size() % width != 0) return std::nullopt;
  const std::size_t cells = packed.size() / width;
  std::vector<float> out(cells * dim);
  for (std::size_t c = 0; c < cells; ++c) {
    const float scale = get_float(packed, c * width);
    const auto* values = reinterpret_cast<const signed char*>(packed.data() + c * width + 4);
    float* centroid = out.data() + c * dim;
    for (std::size_t j = 0; j < dim; ++j) centroid[j] = scale * static_cast<float>(values[j]);
  }
  return out;
}

namespace {

// The dot product of `count` signed bytes with as many floats.
float dot_bytes_plain(const signed char* values, const float* vector, std::size_t count) {
  // Four separate sums let the additions overlap; the components left after the last group of four
  // go into the first sum.
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    s0 += static_cast<float>(values[j]) * vector[j];
    s1 += static_cast<float>(values[j + 1]) * vector[j + 1];
    s2 += static_cast<float>(values[j + 2]) * vector[j + 2];
    s3 += static_cast<float>(values[j + 3]) * vector[j + 3];
  }
  for (; j < count; ++j) s0 += static_cast<float>(values[j]) * vector[j];
  return (s0 + s1) + (s2 + s3);
}

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] float dot_bytes_avx2(const signed char* values, const float* vector,
                                                 std::size_t count) {
  __m256 a0 = _mm256_setzero_ps();
  __m256 a1 = _mm256_setzero_ps();
  std::size_t j = 0;
  // Runs only while 16 values are left, so the loads never pass the end of either array.
  for (; j + 16 <= count; j += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + j));
    const __m256 low = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
    // The widening instruction reads the low eight bytes only, so the upper eight are first
    // shifted down.
    const __m256 high = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(bytes, 8)));
    a0 = _mm256_fmadd_ps(low, _mm256_loadu_ps(vector + j), a0);
    a1 = _mm256_fmadd_ps(high, _mm256_loadu_ps(vector + j + 8), a1);
  }
  const __m256 sum = _mm256_add_ps(a0, a1);
  // Folds eight lanes to four, then two, then one.
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
  float out = _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
  // The fewer than 16 components that remain go through the plain loop.
  return out + dot_bytes_plain(values + j, vector + j, count - j);
}
#endif

float dot_bytes(const signed char* values, const float* vector, std::size_t count) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2) return dot_bytes_avx2(values, vector, count);
#endif
  return dot_bytes_plain(values, vector, count);
}

}  // namespace

// Appends one score per centroid, in cell order, without clearing `out`. The result matches
// unpacking and then taking dot products, up to rounding, but needs no float copy of the
// centroids; an incomplete record at the end is skipped.
void score_packed_centroids(std::string_view packed, std::size_t dim, std::span<const float> vector,
                            std::vector<float>& out) {
  const std::size_t width = packed_centroid_bytes(dim);
  if (dim == 0) return;
  const std::size_t used = std::min(dim, vector.size());
  for (std::size_t at = 0; at + width <= packed.size(); at += width) {
    const auto* values = reinterpret_cast<const signed char*>(packed.data() + at + 4);
    // The scale is common to all components of a centroid, so it is applied once, after the sum
    // over the bytes.
    out.push_back(get_float(packed, at) * dot_bytes(values, vector.data(), used));
  }
}

std::size_t residual_code_bytes(std::size_t dim) { return kResidualCodeHeader + dim / 2; }

// Codes vector minus centroid as its lowest value, a step and one level of 0 .. 15 per component,
// so that low + step * level approximates the difference. Components the centroid lacks count as
// zero.
std::string residual_code(std::span<const float> vector, std::span<const float> centroid) {
  const std::size_t dim = vector.size();
  auto difference = [&](std::size_t j) {
    return vector[j] - (j < centroid.size() ? centroid[j] : 0.0f);
  };
  float low = std::numeric_limits<float>::max();
  float high = std::numeric_limits<float>::lowest();
  for (std::size_t j = 0; j < dim; ++j) {
    low = std::min(low, difference(j));
    high = std::max(high, difference(j));
  }
  if (dim == 0) low = high = 0;
  // Sixteen levels span 15 steps. Differences from -0.3 to 0.45 give a step of 0.05, and a
  // difference of 0.1 becomes level (0.1 + 0.3) / 0.05 = 8.
  const float step = (high - low) / 15.0f;
  std::string out;
  out.reserve(residual_code_bytes(dim));
  put_float(out, low);
  put_float(out, step);
  auto level = [&](std::size_t j) -> unsigned {
    // The first test covers the missing partner of the last component when the dimension is odd;
    // the second covers equal differences, where `low` alone describes each component.
    if (j >= dim || step <= 0) return 0;
    return static_cast<unsigned>(
        std::clamp<long>(std::lround((difference(j) - low) / step), 0, 15));
  };
  // The even component takes the low four bits and the odd one the high four: levels 8 and 15 make
  // the byte 0xf8. `ResidualScorer` depends on this order.
  for (std::size_t j = 0; j < dim; j += 2)
    out.push_back(static_cast<char>(level(j) | (level(j + 1) << 4)));
  return out;
}

// Prepares one row of 256 entries per code byte, holding what each possible byte adds to the sum
// of level * query component. Byte 0xf8 gives even * 8 + odd * 15, so `dot` needs one lookup for
// two components.
ResidualScorer::ResidualScorer(std::span<const float> query) : dim_(query.size()) {
  const std::size_t bytes = (dim_ + 1) / 2;
  partial_.resize(bytes * 256);
  // The sum of the query's components is what `low` is multiplied with, since `low` is part of
  // each decoded component.
  for (float x : query) sum_ += x;
  for (std::size_t i = 0; i < bytes; ++i) {
    const float even = query[2 * i];
    const float odd = 2 * i + 1 < dim_ ? query[2 * i + 1] : 0.0f;
    float* row = partial_.data() + i * 256;
    for (unsigned b = 0; b < 256; ++b) {
      row[b] = even * static_cast<float>(b & 15u) + odd * static_cast<float>(b >> 4);
    }
  }
}

// Approximates the dot product of the query with the coded difference; the query's dot product
// with the centroid has to be added to get the score of the vector itself.
float ResidualScorer::dot(std::string_view code) const {
  const std::size_t bytes = (dim_ + 1) / 2;
  // A code of another length would index beyond the tables or leave components out, so it gets the
  // lowest possible score.
  if (code.size() != kResidualCodeHeader + bytes) return -std::numeric_limits<float>::infinity();
  const float low = get_float(code, 0);
  const float step = get_float(code, 4);
  const auto* levels = reinterpret_cast<const unsigned char*>(code.data() + kResidualCodeHeader);
  // Four sums side by side: the additions do not wait on each other.
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    s0 += partial_[i * 256 + levels[i]];
    s1 += partial_[(i + 1) * 256 + levels[i + 1]];
    s2 += partial_[(i + 2) * 256 + levels[i + 2]];
    s3 += partial_[(i + 3) * 256 + levels[i + 3]];
  }
  for (; i < bytes; ++i) s0 += partial_[i * 256 + levels[i]];
  // The sum over q * (low + step * level), with the two header values taken out: low * sum(q) +
  // step * sum(q * level).
  const float dot = low * sum_ + step * ((s0 + s1) + (s2 + s3));
  // A damaged code (not a number in its header) ranks last too.
  return std::isnan(dot) ? -std::numeric_limits<float>::infinity() : dot;
}

}  // namespace mvl
