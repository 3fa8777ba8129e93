// entry.cpp -- the C entries of spatsa_uncertainty.h: for a site table the
// host passes column by column, and for a finished fit of the engine.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine_internal.h"
#include "spatsa_engine.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

// The column-major table as rows x, z, y, covariates; false when a value
// is not finite.
bool rows_of(const double* data, int n, int ncol, std::vector<double>& rows) {
  const std::size_t ln = static_cast<std::size_t>(n), lc = static_cast<std::size_t>(ncol);
  rows.resize(ln * lc);
  for (std::size_t j = 0; j < lc; ++j)
    for (std::size_t i = 0; i < ln; ++i) {
      const double v = data[j * ln + i];
      if (!std::isfinite(v)) return false;
      rows[i * lc + j] = v;
    }
  return true;
}

bool scheme_valid(const spatsa_subsample_scheme& s, int n) {
  if (s.m < 1 || s.m > n) return false;
  if (s.scheme == SPATSA_SCHEME_UNIFORM) return true;
  return s.scheme == SPATSA_SCHEME_CLUSTERS && s.clusters >= 1 && s.cluster_size >= 1 &&
         static_cast<long long>(s.clusters) * s.cluster_size == s.m;
}

RunSchedule run_of(const spatsa_run_schedule& schedule) {
  const bool averaged = schedule.average_first > 0;
  return {schedule.t0, schedule.niter, averaged ? schedule.average_first : 1, schedule.chains};
}

// Whether every site's residual y - x'beta is finite at theta (a
// coefficient near the largest double overflows the trend: that is the
// estimate's fault, not the covariance's).
bool residuals_finite(const SiteStore& sites, const double* theta) {
  const std::size_t ncol = static_cast<std::size_t>(sites.ncol);
  for (int i = 0; i < sites.n; ++i) {
    const double* row = sites.rows + static_cast<std::size_t>(i) * ncol;
    double trend = theta[0];
    for (int k = 1; k < sites.p; ++k) trend += row[k + 2] * theta[k];
    if (!std::isfinite(row[2] - trend)) return false;
  }
  return true;
}

// The whole request on the fit's sites, index and scheme.
int compute(const SiteStore& sites, const NeighbourIndex* index, const SchemeSpec& drawing,
            const double* theta, const spatsa_run_schedule& schedule,
            const double* chain_estimates, int kh, int kj, int seed, int threads,
            spatsa_uncertainty_result* result) {
  if (!residuals_finite(sites, theta)) return SPATSA_UNCERTAINTY_INVALID;
  SubsampleDrawer drawer(sites, index, drawing);
  if (!drawer.ok()) return SPATSA_UNCERTAINTY_HEAP;
  EstimateVariance v;
  const int status = estimate_variance(sites, drawer, drawing.m, theta, run_of(schedule),
                                       schedule.average_first > 0, kh, kj,
                                       static_cast<std::uint32_t>(seed), threads, v);
  if (status != SPATSA_UNCERTAINTY_OK) return status;
  write_result(v, chain_estimates, schedule.chains, result);
  return SPATSA_UNCERTAINTY_OK;
}

int likelihood_status(LikelihoodStatus status) {
  switch (status) {
    case LikelihoodStatus::kOk: return SPATSA_UNCERTAINTY_OK;
    case LikelihoodStatus::kInvalid: return SPATSA_UNCERTAINTY_INVALID;
    case LikelihoodStatus::kNotPositive: return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    case LikelihoodStatus::kHeapRefused: return SPATSA_UNCERTAINTY_HEAP;
  }
  return SPATSA_UNCERTAINTY_INVALID;
}

int log_likelihood(const SiteStore& sites, const double* theta, int neighbours, int seed,
                   int threads, double* value) {
  if (threads < 1 || value == nullptr ||
      (neighbours < 0 && sites.n > SPATSA_EXACT_LIKELIHOOD_MAX_SITES))
    return SPATSA_UNCERTAINTY_INVALID;
  for (int k = 0; k < sites.p + 3; ++k)
    if (!std::isfinite(theta[k])) return SPATSA_UNCERTAINTY_INVALID;
  return likelihood_status(
      neighbours < 0 ? exact_log_likelihood(sites, theta, threads, value)
                     : vecchia_log_likelihood(sites, theta, neighbours,
                                              static_cast<std::uint32_t>(seed),
                                              kVecchiaOrderStream, threads, value));
}

// A finished engine fit's estimate and chains' averages (working scale).
bool engine_estimates(const spatsa_engine* fit, spatsa_engine_info& info,
                      std::vector<double>& theta, std::vector<double>& chains) {
  if (fit == nullptr || spatsa_engine_describe(fit, &info) < 0 ||
      info.status != SPATSA_ENGINE_DONE)
    return false;
  const int d = info.p + 3;
  theta.resize(static_cast<std::size_t>(d));
  chains.resize(static_cast<std::size_t>(d) * info.chains);
  return spatsa_engine_estimate(fit, theta.data()) == SPATSA_ENGINE_DONE &&
         spatsa_engine_diagnostics(fit, chains.data(), nullptr, nullptr) == SPATSA_ENGINE_DONE;
}

}  // namespace

}  // namespace spatsa

extern "C" {

SPATSA_API int spatsa_uncertainty_table(const double* data, int n, int ncol,
                                        const spatsa_subsample_scheme* scheme,
                                        const double* theta,
                                        const spatsa_run_schedule* schedule,
                                        const double* chain_estimates, int subsamples,
                                        int pairs, int seed, int threads,
                                        spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  if (data == nullptr || ncol < 3 || n < 1 || scheme == nullptr || schedule == nullptr ||
      !scheme_valid(*scheme, n))
    return SPATSA_UNCERTAINTY_INVALID;
  const int p = ncol - 2;
  const int checked =
      check_request(n, p, scheme->m, theta, *schedule, subsamples, pairs, threads, result);
  if (checked != SPATSA_UNCERTAINTY_OK) return checked;
  try {
    std::vector<double> rows;
    if (!rows_of(data, n, ncol, rows)) return SPATSA_UNCERTAINTY_INVALID;
    const SiteStore sites{rows.data(), n, ncol, p};
    std::unique_ptr<NeighbourIndex> index;
    if (scheme->scheme == SPATSA_SCHEME_CLUSTERS) {
      index = NeighbourIndex::build({rows.data(), rows.data() + 1,
                                     static_cast<std::size_t>(ncol),
                                     static_cast<std::size_t>(n)});
      if (!index) return SPATSA_UNCERTAINTY_HEAP;
    }
    const SchemeSpec drawing{scheme->scheme == SPATSA_SCHEME_CLUSTERS ? SchemeKind::kClusters
                                                                    : SchemeKind::kUniform,
                          scheme->m, scheme->clusters, scheme->cluster_size};
    return compute(sites, index.get(), drawing, theta, *schedule, chain_estimates, subsamples,
                   pairs, seed, threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_engine_uncertainty(const spatsa_engine* fit, int subsamples, int pairs,
                                         int seed, int threads,
                                         spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  try {
    spatsa_engine_info info;
    std::vector<double> theta, chains;
    if (!engine_estimates(fit, info, theta, chains)) return SPATSA_UNCERTAINTY_INVALID;
    const SiteStore& sites = engine_sites(fit);
    const SchemeSpec drawing = engine_scheme(fit);
    // The engine's estimate averages iterations niter / 2 + 1 .. niter.
    const spatsa_run_schedule schedule{engine_t0(fit), engine_niter(fit),
                                       engine_niter(fit) / 2 + 1, info.chains};
    const int checked = check_request(sites.n, sites.p, drawing.m, theta.data(), schedule,
                                      subsamples, pairs, threads, result);
    if (checked != SPATSA_UNCERTAINTY_OK) return checked;
    return compute(sites, engine_neighbours(fit), drawing, theta.data(), schedule, chains.data(),
                   subsamples, pairs, seed, threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_log_likelihood_table(const double* data, int n, int ncol,
                                           const double* theta, int neighbours, int seed,
                                           int threads, double* value) noexcept {
  using namespace spatsa;
  if (data == nullptr || theta == nullptr || ncol < 3 || n < 1)
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    std::vector<double> rows;
    if ((neighbours < 0 && n > SPATSA_EXACT_LIKELIHOOD_MAX_SITES) ||
        !rows_of(data, n, ncol, rows))
      return SPATSA_UNCERTAINTY_INVALID;
    return log_likelihood({rows.data(), n, ncol, ncol - 2}, theta, neighbours, seed, threads,
                          value);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_engine_log_likelihood(const spatsa_engine* fit, int neighbours, int seed,
                                            int threads, double* value) noexcept {
  using namespace spatsa;
  try {
    spatsa_engine_info info;
    std::vector<double> theta, chains;
    if (!engine_estimates(fit, info, theta, chains)) return SPATSA_UNCERTAINTY_INVALID;
    return log_likelihood(engine_sites(fit), theta.data(), neighbours, seed, threads, value);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

}  // extern "C"
