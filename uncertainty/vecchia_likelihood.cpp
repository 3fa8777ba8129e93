// vecchia_likelihood.cpp -- Vecchia's approximation of the Gaussian
// log-likelihood: the joint density written as a product of conditionals
// in a random order, each site conditioned only on its k nearest
// predecessors in that order (Vecchia 1988; Guinness 2018 on random
// orders).
//
// The conditional density of site t given its set N is read off the
// Cholesky factor of the covariance of (N, t), with t last (the polish's
// factor_conditional, with the exponential model): solving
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
#include "covariance/model.h"
#include "neighbours/growing_index.h"
#include "polish/conditional.h"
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

}  // namespace

LikelihoodStatus vecchia_log_likelihood(const SiteStore& sites, const double* theta,
                                        int k, std::uint64_t seed,
                                        std::uint64_t stream, int threads,
                                        double* value) {
  const int n = sites.n, p = sites.p;
  if (n < 1 || p < 1 || sites.ncol != p + 2 || k < 0 || theta == nullptr ||
      value == nullptr || threads < 1)
    return LikelihoodStatus::kInvalid;
  spatsa_covariance_model spec{};
  spec.family = SPATSA_COVARIANCE_EXPONENTIAL;
  spec.distance = SPATSA_DISTANCE_PLANAR;
  spec.parameter[SPATSA_PARAMETER_RANGE] = std::exp(theta[p]);
  spec.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = std::exp(theta[p + 1]);
  spec.parameter[SPATSA_PARAMETER_NUGGET] = std::exp(theta[p + 2]);
  spec.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 0.5;
  spec.parameter[SPATSA_PARAMETER_RATIO] = 1.0;
  const int width = std::min(k, n - 1);  // the largest conditioning set
  try {
    const covariance::Model model = covariance::Model::from_public(spec, covariance::Purpose::kEvaluate);
    if (!model.ok()) return LikelihoodStatus::kNotPositive;  // a variance over- or underflowed
    // The order: a Fisher-Yates shuffle of the rows.
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    RandomStream random(seed, stream);
    for (int i = n - 1; i > 0; --i)
      std::swap(order[i], order[static_cast<int>(random.below(static_cast<std::uint64_t>(i) + 1))]);

    // Coordinates and residuals in that order.
    const std::size_t ncol = static_cast<std::size_t>(sites.ncol);
    std::vector<double> xz(2 * static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
      const double* row = sites.rows + static_cast<std::size_t>(order[t]) * ncol;
      xz[2 * static_cast<std::size_t>(t)] = row[0];
      xz[2 * static_cast<std::size_t>(t) + 1] = row[1];
      double trend = theta[0];
      for (int j = 1; j < p; ++j) trend += row[j + 2] * theta[j];
      r[t] = row[2] - trend;
    }
    std::unique_ptr<GrowingNeighbourIndex> index = GrowingNeighbourIndex::create(
        {xz.data(), xz.data() + 1, 2, static_cast<std::size_t>(n)});
    if (!index) return LikelihoodStatus::kHeapRefused;

    const int block = std::min(n, kPositionsPerBlock);
    const std::size_t room = static_cast<std::size_t>(std::max(width, 1));
    std::vector<std::uint32_t> neighbours(static_cast<std::size_t>(block) * room);
    std::vector<int> counts(static_cast<std::size_t>(block));
    std::vector<double> terms(static_cast<std::size_t>(block));
    std::vector<double> squared(room);
    const int workers = std::max(1, threads);
    const std::size_t side = static_cast<std::size_t>(width) + 1;
    std::vector<std::vector<double>> covariance(static_cast<std::size_t>(workers),
                                                std::vector<double>(side * side));
    std::vector<std::vector<double>> rhs(static_cast<std::size_t>(workers),
                                         std::vector<double>(side));
    std::vector<std::vector<covariance::Point>> places(static_cast<std::size_t>(workers),
                                                       std::vector<covariance::Point>(side));

    double total = 0.0;
    for (int start = 0; start < n; start += block) {
      const int count = std::min(block, n - start);
      // Conditioning sets, in order: each position sees the ones before it.
      for (int u = 0; u < count; ++u) {
        const int t = start + u;
        const std::size_t wanted = static_cast<std::size_t>(std::min(width, t));
        const std::size_t found =
            wanted == 0 ? 0
                        : index->nearest(xz[2 * static_cast<std::size_t>(t)],
                                         xz[2 * static_cast<std::size_t>(t) + 1], wanted,
                                         neighbours.data() + u * room, squared.data());
        if (found != wanted) return LikelihoodStatus::kHeapRefused;
        counts[u] = static_cast<int>(found);
        if (!index->add_next()) return LikelihoodStatus::kHeapRefused;
      }
      const int tasks = (count + kPositionsPerTask - 1) / kPositionsPerTask;
      const bool ok = run_tasks(tasks, workers, [&](int task, int worker) {
        double* const K = covariance[static_cast<std::size_t>(worker)].data();
        double* const w = rhs[static_cast<std::size_t>(worker)].data();
        covariance::Point* const at = places[static_cast<std::size_t>(worker)].data();
        const int lo = task * kPositionsPerTask, hi = std::min(count, lo + kPositionsPerTask);
        for (int u = lo; u < hi; ++u) {
          const int t = start + u, c = counts[u];
          const std::uint32_t* const set = neighbours.data() + u * room;
          const int size = c + 1;
          // Members of the set first, then t itself.
          for (int a = 0; a < size; ++a) {
            const std::size_t ia = a < c ? set[a] : static_cast<std::size_t>(t);
            at[a] = model.place(xz[2 * ia], xz[2 * ia + 1]);
            w[a] = r[ia];
          }
          if (!polish::factor_conditional(model, at, c, nullptr, K, static_cast<int>(side))) return false;
          solve_lower(K, size, static_cast<int>(side), w);
          const double sd = K[c * side + c];
          terms[u] = -0.5 * (kLogTwoPi + w[c] * w[c]) - std::log(sd);
        }
        return true;
      });
      if (!ok) return LikelihoodStatus::kNotPositive;
      for (int u = 0; u < count; ++u) total += terms[u];
    }
    *value = total;
    return std::isfinite(total) ? LikelihoodStatus::kOk : LikelihoodStatus::kNotPositive;
  } catch (const std::bad_alloc&) {
    return LikelihoodStatus::kHeapRefused;
  }
}

}  // namespace spatsa
