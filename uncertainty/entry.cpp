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
#include "uncertainty/variance_job.h"

namespace spatsa {

namespace {

// The switch has no default, so a compiler that warns on unhandled enumerators points here when
// LikelihoodStatus grows.
int likelihood_status(LikelihoodStatus status) {
  switch (status) {
    case LikelihoodStatus::kOk: return SPATSA_UNCERTAINTY_OK;
    case LikelihoodStatus::kInvalid: return SPATSA_UNCERTAINTY_INVALID;
    case LikelihoodStatus::kNotPositive: return SPATSA_UNCERTAINTY_NOT_POSITIVE;
    case LikelihoodStatus::kHeapRefused: return SPATSA_UNCERTAINTY_HEAP;
  }
  // Reached only by a value outside the enumerators; it is reported as a refusal, not as success.
  return SPATSA_UNCERTAINTY_INVALID;
}

// Shared by the table and the engine entries, which leave the checks of threads, value and theta's
// finiteness to it. Theta must hold sites.p + 3 values: the p coefficients' count plus three, so 5
// for a table of 4 columns.
int log_likelihood(const SiteStore& sites, const double* theta, int neighbours, int seed,
                   int threads, double* value) {
  // A negative count of neighbours means the exact likelihood, which is limited in sites;
  // Vecchia's approximation has no such limit here.
  if (threads < 1 || value == nullptr ||
      (neighbours < 0 && sites.n > SPATSA_EXACT_LIKELIHOOD_MAX_SITES))
    return SPATSA_UNCERTAINTY_INVALID;
  for (int k = 0; k < sites.p + 3; ++k)
    if (!std::isfinite(theta[k])) return SPATSA_UNCERTAINTY_INVALID;
  // Zero neighbours goes to Vecchia's approximation, not to the exact likelihood. A negative seed
  // is well defined: the cast wraps modulo 2^32, so -1 becomes 4294967295.
  return likelihood_status(
      neighbours < 0 ? exact_log_likelihood(sites, theta, threads, value)
                     : vecchia_log_likelihood(sites, theta, neighbours,
                                              static_cast<std::uint32_t>(seed),
                                              kVecchiaOrderStream, threads, value));
}

// An engine's sites row by row, as the computations here read them: the
// engine's own rows, or, for a fit that reads its caller's table in place
// column by column (spatsa_engine_create_in_place), a copy of that table
// in `rows`, which must outlive the store returned.
SiteStore row_major_sites(const SiteStore& sites, std::vector<double>& rows) {
  // The store returned here points at the engine's own rows and leaves the vector untouched, so
  // the fit must outlive it.
  if (!sites.by_columns) return sites;
  table_rows(sites.rows, sites.n, sites.ncol, rows);  // finite: the engine checked
  return SiteStore{rows.data(), sites.n, sites.ncol, sites.p};
}

// A finished engine fit's estimate and chains' averages (working scale).
bool engine_estimates(const spatsa_engine* fit, spatsa_engine_info& info,
                      std::vector<double>& theta, std::vector<double>& chains) {
  // A fit under a covariance model has no exponential estimate to take.
  if (fit == nullptr || engine_has_model(fit) || spatsa_engine_describe(fit, &info) < 0 ||
      info.status != SPATSA_ENGINE_DONE)
    return false;
  // Must agree with the length log_likelihood and write_result expect of one parameter vector.
  const int d = info.p + 3;
  theta.resize(static_cast<std::size_t>(d));
  // One block of d values per chain, chain k starting at k * d: d = 5 and 4 chains give 20 values.
  // The cast comes first so that the product is not formed in int.
  chains.resize(static_cast<std::size_t>(d) * info.chains);
  // Both calls must report a finished fit; on false the vectors may already be partly filled and
  // must not be used.
  return spatsa_engine_estimate(fit, theta.data()) == SPATSA_ENGINE_DONE &&
         spatsa_engine_diagnostics(fit, chains.data(), nullptr, nullptr) == SPATSA_ENGINE_DONE;
}

}  // namespace

}  // namespace spatsa

extern "C" {

// The entry is noexcept, so an exception that left it would end the host's process; a failed
// allocation is therefore turned into a status here.
SPATSA_API int spatsa_uncertainty_table(const double* data, int n, int ncol,
                                        const spatsa_subsample_scheme* scheme,
                                        const double* theta,
                                        const spatsa_run_schedule* schedule,
                                        const double* chain_estimates, int subsamples,
                                        int pairs, int seed, int threads,
                                        spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  // Checked here because for_table receives neither argument.
  if (threads < 1 || result == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  try {
    std::unique_ptr<VarianceJob> job;
    // The job may be used only when the status is OK; any other status goes to the host unchanged,
    // before anything is written to result.
    const int status = VarianceJob::for_table(data, n, ncol, scheme, theta, schedule,
                                              chain_estimates, subsamples, pairs, seed, job);
    if (status != SPATSA_UNCERTAINTY_OK) return status;
    return job->run_whole(threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_engine_uncertainty(const spatsa_engine* fit, int subsamples, int pairs,
                                         int seed, int threads,
                                         spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  if (threads < 1 || result == nullptr) return SPATSA_UNCERTAINTY_INVALID;
  try {
    spatsa_engine_info info;
    std::vector<double> theta, chains;
    // Refuses a null fit, one under a covariance model and one not yet done, before the engine's
    // settings are read below.
    if (!engine_estimates(fit, info, theta, chains)) return SPATSA_UNCERTAINTY_INVALID;
    // The engine's estimate averages iterations niter / 2 + 1 .. niter.
    const spatsa_run_schedule schedule{engine_t0(fit), engine_niter(fit),
                                       engine_niter(fit) / 2 + 1, info.chains};
    std::vector<double> rows;  // outlives the job, which reads it
    // Declared after rows, theta and chains, so it is destroyed before the storage it was built
    // from.
    std::unique_ptr<VarianceJob> job;
    const int status =
        VarianceJob::for_sites(row_major_sites(engine_sites(fit), rows), engine_neighbours(fit),
                               engine_scheme(fit),
                               theta.data(), schedule, chains.data(), subsamples, pairs, seed,
                               job);
    if (status != SPATSA_UNCERTAINTY_OK) return status;
    return job->run_whole(threads, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_log_likelihood_table(const double* data, int n, int ncol,
                                           const double* theta, int neighbours, int seed,
                                           int threads, double* value) noexcept {
  using namespace spatsa;
  // Three columns are the least: two coordinates and the response, which leaves p = 1, the
  // intercept alone.
  if (data == nullptr || theta == nullptr || ncol < 3 || n < 1)
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    // log_likelihood tests this too, but only after the copy below; testing first avoids copying a
    // large table just to refuse it.
    if (neighbours < 0 && n > SPATSA_EXACT_LIKELIHOOD_MAX_SITES) return SPATSA_UNCERTAINTY_INVALID;
    // Vecchia's approximation reads the table where it stands (no copy of
    // it: a large table's log-likelihood needs a third of the table's
    // storage beside it); the exact likelihood, of a few thousand sites at
    // most, reads a row-major copy.
    if (neighbours >= 0) {
      // Widened before multiplying: 1000000 sites of 3000 columns are 3000000000 values, more than
      // an int holds.
      const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(ncol);
      // This path skips table_rows, which does the finiteness check for the exact likelihood, so
      // the values are scanned here.
      for (std::size_t i = 0; i < total; ++i)
        if (!std::isfinite(data[i])) return SPATSA_UNCERTAINTY_INVALID;
      SiteStore columns{data, n, ncol, ncol - 2};
      // Without this the table would be read row by row: with 40 sites and 4 columns, the response
      // of site 1 would be taken from element 6 instead of 81.
      columns.by_columns = true;
      return log_likelihood(columns, theta, neighbours, seed, threads, value);
    }
    std::vector<double> rows;
    if (!table_rows(data, n, ncol, rows)) return SPATSA_UNCERTAINTY_INVALID;
    // Neighbours is negative on this path, so the call ends in the exact likelihood.
    return log_likelihood({rows.data(), n, ncol, ncol - 2}, theta, neighbours, seed, threads,
                          value);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_log_likelihood_model(const double* data, int n, int ncol,
                                           const double* weights, const double* beta,
                                           const spatsa_covariance_model* model,
                                           int neighbours, int seed, int threads,
                                           double* value) noexcept {
  using namespace spatsa;
  namespace cv = spatsa::covariance;
  // This entry does not pass through log_likelihood, so threads, value and the limit on sites are
  // tested here. The weights and the contents of beta are left to model_table_sites.
  if (data == nullptr || beta == nullptr || model == nullptr || value == nullptr ||
      ncol < 3 || n < 1 || threads < 1 ||
      (neighbours < 0 && n > SPATSA_EXACT_LIKELIHOOD_MAX_SITES))
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    // Converted before the table is checked, because the check depends on the model: a latitude of
    // 90.5 is refused on the sphere.
    const cv::Model cov = cv::Model::from_public(*model, cv::Purpose::kEvaluate);
    std::vector<double> rows;
    SiteStore sites{};
    const int checked = model_table_sites(data, n, ncol, weights, beta, cov, rows, sites);
    if (checked != SPATSA_UNCERTAINTY_OK) return checked;
    // Both branches read the row-major copy, whereas spatsa_log_likelihood_table leaves the table
    // in place for Vecchia's approximation. The weights and beta are still the caller's arrays.
    return likelihood_status(
        neighbours < 0
            ? exact_log_likelihood_model(sites, beta, cov, weights, threads, value)
            : vecchia_log_likelihood_model(sites, beta, cov, weights, neighbours,
                                           static_cast<std::uint32_t>(seed),
                                           kVecchiaOrderStream, threads, value));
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
    // Holds the copy of a table the engine reads by columns, and must live until log_likelihood
    // returns; otherwise it stays empty.
    std::vector<double> rows;
    return log_likelihood(row_major_sites(engine_sites(fit), rows), theta.data(), neighbours,
                          seed, threads, value);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

}  // extern "C"
