#include "index/vector_cells.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

namespace mvl {
namespace {

// splitmix64: a fixed generator, so that a seed means the same centroids
// with every standard library.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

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

std::size_t padded(std::size_t cells) { return (cells + kLanes - 1) / kLanes * kLanes; }

std::vector<float> transpose(std::span<const float> centroids, std::size_t cells, std::size_t dim) {
  const std::size_t width = padded(cells);
  std::vector<float> out(width * dim, 0.0f);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t panel = c / kLanes;
    for (std::size_t j = 0; j < dim; ++j) out[(panel * dim + j) * kLanes + c % kLanes] = centroids[c * dim + j];
  }
  return out;
}

constexpr std::size_t kBlock = 4;

// scores[p * width + c] = dot(point p, centroid c) for four points (rows of
// `dim` floats); `width` is the padded number of centroids.
#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] void block_scores_avx2(const float* panels, std::size_t width, const float* const* points,
                                                   std::size_t dim, float* scores) {
  const float* p0 = points[0];
  const float* p1 = points[1];
  const float* p2 = points[2];
  const float* p3 = points[3];
  for (std::size_t g = 0; g < width / kLanes; ++g) {
    const float* panel = panels + g * dim * kLanes;
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    for (std::size_t j = 0; j < dim; ++j) {
      const __m256 r = _mm256_loadu_ps(panel + j * kLanes);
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

void block_scores_plain(const float* panels, std::size_t width, const float* const* points, std::size_t dim,
                        float* scores) {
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

void block_scores(const float* panels, std::size_t width, const float* const* points, std::size_t dim,
                  float* scores) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2) {
    block_scores_avx2(panels, width, points, dim, scores);
    return;
  }
#endif
  block_scores_plain(panels, width, points, dim, scores);
}

// For each point its best centroid and that score; points [first, last).
void assign_range(const std::vector<float>& ct, std::size_t cells, std::span<const float> points, std::size_t dim,
                  std::size_t first, std::size_t last, std::uint32_t* best, float* best_score) {
  const std::size_t width = padded(cells);
  std::vector<float> storage(kBlock * width);
  const float* scores = storage.data();
  const std::vector<float> zero(dim, 0.0f);  // stands in for the points after the last
  for (std::size_t p = first; p < last; p += kBlock) {
    const std::size_t count = std::min(kBlock, last - p);
    const float* rows[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) rows[i] = i < count ? points.data() + (p + i) * dim : zero.data();
    block_scores(ct.data(), width, rows, dim, storage.data());
    for (std::size_t i = 0; i < count; ++i) {
      const float* s = scores + i * width;
      std::uint32_t arg = 0;
      float top = s[0];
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

void assign_all(std::span<const float> centroids, std::size_t cells, std::span<const float> points, std::size_t dim,
                unsigned threads, std::uint32_t* best, float* best_score) {
  const std::size_t count = dim == 0 ? 0 : points.size() / dim;
  if (count == 0 || cells == 0) return;
  const std::vector<float> ct = transpose(centroids, cells, dim);
  // Slices of whole blocks, so that no two threads write the same block.
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks / 64 + 1));
  if (workers == 1) {
    assign_range(ct, cells, points, dim, 0, count, best, best_score);
    return;
  }
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < workers; ++w) {
    const std::size_t first = std::min(count, blocks * w / workers * kBlock);
    const std::size_t last = std::min(count, blocks * (w + 1) / workers * kBlock);
    pool.emplace_back([&, first, last] { assign_range(ct, cells, points, dim, first, last, best, best_score); });
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace

std::vector<std::uint32_t> assign_cells(std::span<const float> centroids, std::span<const float> vectors,
                                        std::size_t dim, unsigned threads) {
  const std::size_t count = dim == 0 ? 0 : vectors.size() / dim;
  const std::size_t cells = dim == 0 ? 0 : centroids.size() / dim;
  std::vector<std::uint32_t> out(count, 0);
  assign_all(centroids, cells, vectors, dim, threads, out.data(), nullptr);
  return out;
}

std::vector<float> train_cells(std::span<const float> sample, std::size_t dim, const CellTraining& options) {
  const std::size_t count = dim == 0 ? 0 : sample.size() / dim;
  const std::size_t cells = std::min(options.cells, count);
  if (cells == 0) return {};

  std::vector<float> points(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(count * dim));
  for (std::size_t p = 0; p < count; ++p) normalise({points.data() + p * dim, dim});

  // Seeds: distinct sample points, drawn by a partial shuffle.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  SplitMix random{options.seed};
  for (std::size_t i = 0; i < cells; ++i) std::swap(order[i], order[i + random.below(count - i)]);
  std::vector<float> centroids(cells * dim);
  for (std::size_t c = 0; c < cells; ++c) {
    std::copy_n(points.begin() + static_cast<std::ptrdiff_t>(order[c] * dim), dim,
                centroids.begin() + static_cast<std::ptrdiff_t>(c * dim));
  }

  std::vector<std::uint32_t> best(count);
  std::vector<float> score(count);
  std::vector<double> sums(cells * dim);
  std::vector<std::size_t> sizes(cells);
  for (std::size_t round = 0; round < options.iterations; ++round) {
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
      if (worst.empty()) {
        worst.resize(count);
        std::iota(worst.begin(), worst.end(), std::size_t{0});
        std::stable_sort(worst.begin(), worst.end(), [&](std::size_t a, std::size_t b) { return score[a] < score[b]; });
        std::reverse(worst.begin(), worst.end());  // taken from the back
      }
      const std::size_t p = worst.back();
      worst.pop_back();
      std::copy_n(points.begin() + static_cast<std::ptrdiff_t>(p * dim), dim,
                  sums.begin() + static_cast<std::ptrdiff_t>(c * dim));
    }
    for (std::size_t c = 0; c < cells; ++c) {
      double norm = 0;
      for (std::size_t j = 0; j < dim; ++j) norm += sums[c * dim + j] * sums[c * dim + j];
      if (norm <= 0) continue;  // the old centroid stays
      const double scale = 1.0 / std::sqrt(norm);
      for (std::size_t j = 0; j < dim; ++j) centroids[c * dim + j] = static_cast<float>(sums[c * dim + j] * scale);
    }
  }
  return centroids;
}

std::vector<std::uint32_t> nearest_cells(std::span<const float> centroids, std::span<const float> vector,
                                         std::size_t dim, std::size_t count) {
  const std::size_t cells = dim == 0 ? 0 : centroids.size() / dim;
  std::vector<std::pair<float, std::uint32_t>> scored(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    float dot = 0;
    for (std::size_t j = 0; j < dim && j < vector.size(); ++j) dot += centroids[c * dim + j] * vector[j];
    scored[c] = {-dot, static_cast<std::uint32_t>(c)};
  }
  const std::size_t kept = std::min(count, cells);
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end());
  std::vector<std::uint32_t> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(scored[i].second);
  return out;
}

std::vector<unsigned char> vector_sign_bits(std::span<const float> vector) {
  std::vector<unsigned char> bits((vector.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (vector[i] > 0.0f) bits[i / 8] = static_cast<unsigned char>(bits[i / 8] | (1u << (i % 8)));
  }
  return bits;
}

std::vector<unsigned char> residual_sign_bits(std::span<const float> vector, std::span<const float> centroid) {
  std::vector<unsigned char> bits((vector.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const float c = i < centroid.size() ? centroid[i] : 0.0f;
    if (vector[i] - c > 0.0f) bits[i / 8] = static_cast<unsigned char>(bits[i / 8] | (1u << (i % 8)));
  }
  return bits;
}

}  // namespace mvl
