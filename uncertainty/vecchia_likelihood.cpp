// vecchia_likelihood.cpp -- Vecchia's approximation of the Gaussian
// log-likelihood: the joint density written as a product of conditionals
// in a random order, each site conditioned only on its k nearest
// predecessors in that order (Vecchia 1988; Guinness 2018 on random
// orders).
//
// The conditional density of site t given its set N is read off the
// Cholesky factor of the covariance of (N, t), with t last: solving
// L w = (r_N, r_t), the last entry of w is the standardised conditional
// residual and the last diagonal of L the conditional standard deviation.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <numeric>
#include <vector>

#include "linalg/dense_cholesky.h"
#include "neighbours/growing_index.h"
#include "neighbours/space_index.h"
#include "random/stream.h"
#include "uncertainty/parallel_tasks.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

constexpr double kLogTwoPi = 1.8378770664093454836;

// Positions whose conditioning sets are gathered before their densities
// are computed side by side.
constexpr int kPositionsPerBlock = 1 << 14;
constexpr int kPositionsPerTask = 64;

// The sites in the shuffled order from (seed, stream): a Fisher-Yates
// shuffle of the rows.
std::vector<int> random_order(int n, std::uint64_t seed, std::uint64_t stream) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  RandomStream random(seed, stream);
  for (int i = n - 1; i > 0; --i)
    std::swap(order[i], order[static_cast<int>(random.below(static_cast<std::uint64_t>(i) + 1))]);
  return order;
}

// The growing searches over the points of the order: planar points
// (x, z) side by side, or points in space on the sphere.
struct PlanarSearch {
  PlanarPoints points;
  std::unique_ptr<GrowingNeighbourIndex> index;
  explicit PlanarSearch(const PlanarPoints& p) : points(p), index(GrowingNeighbourIndex::create(p)) {}
  std::size_t nearest(int t, std::size_t wanted, std::uint32_t* out, double* squared) const {
    const std::size_t at = static_cast<std::size_t>(t) * points.stride;
    return index->nearest(points.x[at], points.z[at], wanted, out, squared);
  }
};

struct SpaceSearch {
  SpacePoints points;
  std::unique_ptr<GrowingSpaceIndex> index;
  explicit SpaceSearch(const SpacePoints& p) : points(p), index(GrowingSpaceIndex::create(p)) {}
  std::size_t nearest(int t, std::size_t wanted, std::uint32_t* out, double* squared) const {
    return index->nearest(points.xyz + static_cast<std::size_t>(t) * points.stride, wanted, out,
                          squared);
  }
};

// The sum of the conditional log densities of positions 0..n-1: r the
// residuals in the order, `search` over the points of the order, `pairs`
// the covariances of positions (covariance(a, b), variance(a)).
template <class Search, class Pairs>
LikelihoodStatus vecchia_from(int n, const std::vector<double>& r, Search& search,
                              const Pairs& pairs, int k, int threads, double* value) {
  const int width = std::min(k, n - 1);  // the largest conditioning set
  if (!search.index) return LikelihoodStatus::kHeapRefused;

  const int block = std::min(n, kPositionsPerBlock);
  const std::size_t room = static_cast<std::size_t>(std::max(width, 1));
  std::vector<std::uint32_t> neighbours(static_cast<std::size_t>(block) * room);
  std::vector<int> counts(static_cast<std::size_t>(block));
  std::vector<double> terms(static_cast<std::size_t>(block));
  std::vector<double> squared(room);
  const int workers = worker_count(threads, (block + kPositionsPerTask - 1) / kPositionsPerTask);
  const std::size_t side = static_cast<std::size_t>(width) + 1;
  std::vector<std::vector<double>> covariance(static_cast<std::size_t>(workers),
                                              std::vector<double>(side * side));
  std::vector<std::vector<double>> rhs(static_cast<std::size_t>(workers),
                                       std::vector<double>(side));

  double total = 0.0;
  for (int start = 0; start < n; start += block) {
    const int count = std::min(block, n - start);
    // Conditioning sets, in order: each position sees the ones before it.
    for (int u = 0; u < count; ++u) {
      const int t = start + u;
      const std::size_t wanted = static_cast<std::size_t>(std::min(width, t));
      const std::size_t found =
          wanted == 0 ? 0
                      : search.nearest(t, wanted, neighbours.data() + u * room, squared.data());
      if (found != wanted) return LikelihoodStatus::kHeapRefused;
      counts[u] = static_cast<int>(found);
      if (!search.index->add_next()) return LikelihoodStatus::kHeapRefused;
    }
    const int tasks = (count + kPositionsPerTask - 1) / kPositionsPerTask;
    const bool ok = run_tasks(tasks, workers, [&](int task, int worker) {
      double* const K = covariance[static_cast<std::size_t>(worker)].data();
      double* const w = rhs[static_cast<std::size_t>(worker)].data();
      const int lo = task * kPositionsPerTask, hi = std::min(count, lo + kPositionsPerTask);
      for (int u = lo; u < hi; ++u) {
        const int t = start + u, c = counts[u];
        const std::uint32_t* const set = neighbours.data() + u * room;
        const int size = c + 1;
        // Members of the set first, then t itself; the lower triangle.
        auto member = [&](int a) { return a < c ? static_cast<int>(set[a]) : t; };
        for (int a = 0; a < size; ++a) {
          const int ia = member(a);
          for (int b = 0; b < a; ++b) K[a * side + b] = pairs.covariance(ia, member(b));
          K[a * side + a] = pairs.variance(ia);
          w[a] = r[ia];
        }
        if (!cholesky_factor(K, size, static_cast<int>(side))) return false;
        solve_lower(K, size, static_cast<int>(side), w);
        const double sd = K[c * side + c];
        if (!(sd > 0.0) || !std::isfinite(sd)) return false;
        terms[u] = -0.5 * (kLogTwoPi + w[c] * w[c]) - std::log(sd);
      }
      return true;
    });
    if (!ok) return LikelihoodStatus::kNotPositive;
    for (int u = 0; u < count; ++u) total += terms[u];
  }
  // Every conditional variance was positive: a sum that is not finite is
  // a quadratic form too large for the arithmetic.
  if (!std::isfinite(total)) return LikelihoodStatus::kInvalid;
  *value = total;
  return LikelihoodStatus::kOk;
}

// The exponential of the original entries, in their arithmetic, over the
// coordinates side by side in the order.
struct LiteralExponential {
  const std::vector<double>& xz;
  double phi, sigma2, tau2;
  double covariance(int ia, int ib) const {
    const double dx = xz[2 * static_cast<std::size_t>(ia)] - xz[2 * static_cast<std::size_t>(ib)];
    const double dz = xz[2 * static_cast<std::size_t>(ia) + 1] - xz[2 * static_cast<std::size_t>(ib) + 1];
    return sigma2 * std::exp(-(std::sqrt(dx * dx + dz * dz) / phi));
  }
  double variance(int) const { return sigma2 + tau2; }
};

}  // namespace

LikelihoodStatus vecchia_log_likelihood(const SiteStore& sites, const double* theta,
                                        int k, std::uint64_t seed,
                                        std::uint64_t stream, int threads,
                                        double* value) {
  const int n = sites.n, p = sites.p;
  if (n < 1 || p < 1 || sites.ncol != p + 2 || k < 0 || theta == nullptr ||
      value == nullptr || threads < 1)
    return LikelihoodStatus::kInvalid;
  const double phi = std::exp(theta[p]), sigma2 = std::exp(theta[p + 1]),
               tau2 = std::exp(theta[p + 2]);
  try {
    const std::vector<int> order = random_order(n, seed, stream);
    // Coordinates and residuals in that order (the sites read where they
    // stand, row by row or column by column).
    std::vector<double> xz(2 * static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
      xz[2 * static_cast<std::size_t>(t)] = site_value(sites, order[t], 0);
      xz[2 * static_cast<std::size_t>(t) + 1] = site_value(sites, order[t], 1);
    }
    if (!trend_residuals(sites, theta, order.data(), r.data())) return LikelihoodStatus::kInvalid;
    PlanarSearch search({xz.data(), xz.data() + 1, 2, static_cast<std::size_t>(n)});
    return vecchia_from(n, r, search, LiteralExponential{xz, phi, sigma2, tau2}, k, threads,
                        value);
  } catch (const std::bad_alloc&) {
    return LikelihoodStatus::kHeapRefused;
  }
}

LikelihoodStatus vecchia_log_likelihood_model(const SiteStore& sites, const double* beta,
                                              const covariance::Model& model,
                                              const double* weights, int k,
                                              std::uint64_t seed, std::uint64_t stream,
                                              int threads, double* value) {
  const int n = sites.n, p = sites.p;
  if (n < 1 || p < 1 || sites.ncol != p + 2 || k < 0 || beta == nullptr ||
      value == nullptr || threads < 1 || !model.ok())
    return LikelihoodStatus::kInvalid;
  try {
    const std::vector<int> order = random_order(n, seed, stream);
    std::vector<double> r(static_cast<std::size_t>(n));
    if (!trend_residuals(sites, beta, order.data(), r.data())) return LikelihoodStatus::kInvalid;
    const PlacedSites placed(sites, model, order.data(), weights);
    // The search points: the placed points, or with anisotropy their
    // coordinates along the axes with the ratio applied.
    std::vector<covariance::Point> search;
    const covariance::Point* at = placed.points();
    if (model.anisotropic()) {
      search.resize(static_cast<std::size_t>(n));
      for (int t = 0; t < n; ++t) search[t] = model.search_point(at[t]);
      at = search.data();
    }
    const double* first = at[0].c;
    const std::size_t count = static_cast<std::size_t>(n);
    if (model.metric() == covariance::Metric::kSphere) {
      SpaceSearch space({first, 3, count});
      return vecchia_from(n, r, space, placed, k, threads, value);
    }
    PlanarSearch planar({first, first + 1, 3, count});
    return vecchia_from(n, r, planar, placed, k, threads, value);
  } catch (const std::bad_alloc&) {
    return LikelihoodStatus::kHeapRefused;
  }
}

}  // namespace spatsa
