// exact_likelihood.cpp -- the Gaussian log-likelihood of the whole table
// at an estimate, through a blocked Cholesky factorisation.
//
// Right-looking, in column blocks of kBlock: the diagonal block factored
// row by row (dense_cholesky.h), the panel below it solved row by row, the
// trailing lower triangle updated by the ordered kernels' tiled product
// with the panel's transpose.  Each element of the trailing matrix takes
// its terms block after block and, within a block, in ascending order,
// whichever worker computes its rows, so the factor is the same for any
// number of workers.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "linalg/dense_cholesky.h"
#include "linalg/ordered_kernels.h"
#include "uncertainty/parallel_tasks.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

constexpr int kBlock = 128;
constexpr double kLogTwoPi = 1.8378770664093454836;

// Rows of the trailing update handed to one task.
constexpr int kRowsPerTask = 96;

bool blocked_cholesky(double* a, int n, int threads) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const OrderedKernels& kernels = selected_kernels();
  const int workers = worker_count(threads, (n + kRowsPerTask - 1) / kRowsPerTask);
  std::vector<std::vector<double>> packs(static_cast<std::size_t>(workers));
  for (auto& pack : packs) pack.resize(gemm_pack_doubles(std::max(n, kBlock)));
  std::vector<double> panel_t;  // the panel transposed: kb x rest
  for (int k0 = 0; k0 < n; k0 += kBlock) {
    const int kb = std::min(kBlock, n - k0);
    double* const diagonal = a + static_cast<std::size_t>(k0) * ld + k0;
    if (!cholesky_factor(diagonal, kb, n)) return false;
    const int r0 = k0 + kb, rest = n - r0;
    if (rest == 0) break;
    // Panel: row i of L21 solves L11 x = (row i of A21)'.
    const int row_tasks = (rest + kRowsPerTask - 1) / kRowsPerTask;
    run_tasks(row_tasks, workers, [&](int task, int) {
      const int lo = r0 + task * kRowsPerTask, hi = std::min(n, lo + kRowsPerTask);
      for (int i = lo; i < hi; ++i)
        solve_lower(diagonal, kb, n, a + static_cast<std::size_t>(i) * ld + k0);
      return true;
    });
    panel_t.resize(static_cast<std::size_t>(kb) * rest);
    for (int i = 0; i < rest; ++i)
      for (int q = 0; q < kb; ++q)
        panel_t[static_cast<std::size_t>(q) * rest + i] =
            a[static_cast<std::size_t>(r0 + i) * ld + k0 + q];
    // Trailing update of the lower triangle, a band of rows per task
    // (columns up to the band's last row; the few entries above the
    // diagonal it also writes are never read).
    run_tasks(row_tasks, workers, [&](int task, int worker) {
      const int lo = task * kRowsPerTask, hi = std::min(rest, lo + kRowsPerTask);
      kernels.gemm_sub(hi - lo, hi, kb, a + static_cast<std::size_t>(r0 + lo) * ld + k0,
                       n, panel_t.data(), rest, false,
                       a + static_cast<std::size_t>(r0 + lo) * ld + r0, n,
                       packs[static_cast<std::size_t>(worker)].data());
      return true;
    });
  }
  return true;
}

// The log-likelihood from the residuals r (overwritten) and the
// covariance `pairs` gives: covariance(i, j) for i > j, variance(i) on the
// diagonal.
template <class Pairs>
LikelihoodStatus exact_from(int n, std::vector<double>& r, const Pairs& pairs, int threads,
                            double* value) {
  const std::size_t ld = static_cast<std::size_t>(n);
  std::vector<double> c(ld * ld);
  // The lower triangle of C, a band of rows per task.
  const int tasks = (n + kRowsPerTask - 1) / kRowsPerTask;
  run_tasks(tasks, threads, [&](int task, int) {
    const int lo = task * kRowsPerTask, hi = std::min(n, lo + kRowsPerTask);
    for (int i = lo; i < hi; ++i) {
      double* const ci = c.data() + static_cast<std::size_t>(i) * ld;
      for (int j = 0; j < i; ++j) ci[j] = pairs.covariance(i, j);
      ci[i] = pairs.variance(i);
    }
    return true;
  });
  if (!blocked_cholesky(c.data(), n, threads)) return LikelihoodStatus::kNotPositive;
  solve_lower(c.data(), n, n, r.data());
  const double quadratic = dot(r.data(), r.data(), n);
  const double log_det = cholesky_log_determinant(c.data(), n, n);
  if (!std::isfinite(log_det)) return LikelihoodStatus::kNotPositive;
  // A finite determinant and an infinite quadratic form: the residuals
  // are too large for the arithmetic, not the covariance singular.
  if (!std::isfinite(quadratic)) return LikelihoodStatus::kInvalid;
  const double total = -0.5 * (static_cast<double>(n) * kLogTwoPi + log_det + quadratic);
  if (!std::isfinite(total)) return LikelihoodStatus::kInvalid;
  *value = total;
  return LikelihoodStatus::kOk;
}

// The exponential of the original entries, in their arithmetic.
struct LiteralExponential {
  const SiteStore& sites;
  double phi, sigma2, tau2;
  double covariance(int i, int j) const {
    const std::size_t ncol = static_cast<std::size_t>(sites.ncol);
    const double* ri = sites.rows + static_cast<std::size_t>(i) * ncol;
    const double* rj = sites.rows + static_cast<std::size_t>(j) * ncol;
    const double dx = ri[0] - rj[0], dz = ri[1] - rj[1];
    return sigma2 * std::exp(-(std::sqrt(dx * dx + dz * dz) / phi));
  }
  double variance(int) const { return sigma2 + tau2; }
};

}  // namespace

bool trend_residuals(const SiteStore& sites, const double* beta, const int* order,
                     double* r) {
  for (int t = 0; t < sites.n; ++t) {
    const int i = order ? order[t] : t;
    double trend = beta[0];
    for (int k = 1; k < sites.p; ++k) trend += site_value(sites, i, k + 2) * beta[k];
    r[t] = site_value(sites, i, 2) - trend;
    if (!std::isfinite(r[t])) return false;  // the trend overflowed
  }
  return true;
}

LikelihoodStatus exact_log_likelihood(const SiteStore& sites, const double* theta,
                                      int threads, double* value) {
  const int n = sites.n, p = sites.p;
  if (n < 1 || p < 1 || sites.ncol != p + 2 || theta == nullptr || value == nullptr ||
      threads < 1)
    return LikelihoodStatus::kInvalid;
  const double phi = std::exp(theta[p]), sigma2 = std::exp(theta[p + 1]),
               tau2 = std::exp(theta[p + 2]);
  try {
    std::vector<double> r(static_cast<std::size_t>(n));
    if (!trend_residuals(sites, theta, nullptr, r.data())) return LikelihoodStatus::kInvalid;
    return exact_from(n, r, LiteralExponential{sites, phi, sigma2, tau2}, threads, value);
  } catch (const std::bad_alloc&) {
    return LikelihoodStatus::kHeapRefused;
  }
}

LikelihoodStatus exact_log_likelihood_model(const SiteStore& sites, const double* beta,
                                            const covariance::Model& model,
                                            const double* weights, int threads,
                                            double* value) {
  const int n = sites.n, p = sites.p;
  if (n < 1 || p < 1 || sites.ncol != p + 2 || beta == nullptr || value == nullptr ||
      threads < 1 || !model.ok())
    return LikelihoodStatus::kInvalid;
  try {
    std::vector<double> r(static_cast<std::size_t>(n));
    if (!trend_residuals(sites, beta, nullptr, r.data())) return LikelihoodStatus::kInvalid;
    const PlacedSites placed(sites, model, nullptr, weights);
    return exact_from(n, r, placed, threads, value);
  } catch (const std::bad_alloc&) {
    return LikelihoodStatus::kHeapRefused;
  }
}

}  // namespace spatsa
