// entry.cpp -- the C entries of spatsa_uncertainty.h for a site table the
// host passes column by column.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "random/stream.h"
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

bool finite_theta(const double* theta, int d) {
  for (int k = 0; k < d; ++k)
    if (!std::isfinite(theta[k])) return false;
  return true;
}

void copy_block(const std::vector<double>& from, double* to) {
  if (to == nullptr) return;
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = from[i];
}

}  // namespace

// Checks shared by the entries; SPATSA_UNCERTAINTY_OK when the request can
// be computed.
int check_request(int n, int p, int m, const double* theta, const spatsa_run_schedule* schedule,
                  int kh, int kj, int threads, const spatsa_uncertainty_result* result) {
  if (theta == nullptr || schedule == nullptr || result == nullptr || p < 1 || kh < 2 ||
      kj < 1 || threads < 1 || m < 1 || m > n || schedule->t0 < 1 || schedule->niter < 1 ||
      schedule->chains < 1 || schedule->average_first < 0 ||
      schedule->average_first > schedule->niter || !finite_theta(theta, p + 3))
    return SPATSA_UNCERTAINTY_INVALID;
  // Every subsample must be able to carry information on all d
  // parameters, and the table must hold more than one such subsample.
  if (m < p + 3 || n < 2 * (p + 3)) return SPATSA_UNCERTAINTY_TOO_SMALL;
  return SPATSA_UNCERTAINTY_OK;
}

int write_result(int status, const EstimateVariance& v, spatsa_uncertainty_result* result) {
  if (status != SPATSA_UNCERTAINTY_OK) return status;
  copy_block(v.pieces.H, result->information);
  copy_block(v.pieces.V, result->score_variance);
  copy_block(v.pieces.J, result->score_covariance);
  copy_block(v.sandwich, result->sandwich);
  copy_block(v.run_variance, result->run_variance);
  return SPATSA_UNCERTAINTY_OK;
}

}  // namespace spatsa

extern "C" {

SPATSA_API int spatsa_uncertainty_table(const double* data, int n, int ncol, int m,
                                        const double* theta,
                                        const spatsa_run_schedule* schedule,
                                        int subsamples, int pairs, int seed, int threads,
                                        spatsa_uncertainty_result* result) noexcept {
  using namespace spatsa;
  if (data == nullptr || ncol < 3 || n < 1) return SPATSA_UNCERTAINTY_INVALID;
  const int p = ncol - 2;
  const int checked = check_request(n, p, m, theta, schedule, subsamples, pairs, threads, result);
  if (checked != SPATSA_UNCERTAINTY_OK) return checked;
  try {
    std::vector<double> rows;
    if (!rows_of(data, n, ncol, rows)) return SPATSA_UNCERTAINTY_INVALID;
    const SiteStore sites{rows.data(), n, ncol, p};
    const SubsampleSource uniform = [n, m](RandomStream& stream, int* out) {
      draw_uniform_subsample(stream, n, m, out);
    };
    const bool averaged = schedule->average_first > 0;
    const RunSchedule run{schedule->t0, schedule->niter,
                          averaged ? schedule->average_first : 1, schedule->chains};
    EstimateVariance v;
    const int status = estimate_variance(sites, m, uniform, theta, run, averaged, subsamples,
                                         pairs, static_cast<std::uint32_t>(seed), threads, v);
    return write_result(status, v, result);
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

SPATSA_API int spatsa_log_likelihood_table(const double* data, int n, int ncol,
                                           const double* theta, int neighbours, int seed,
                                           int threads, double* value) noexcept {
  using namespace spatsa;
  if (data == nullptr || theta == nullptr || value == nullptr || ncol < 3 || n < 1 ||
      threads < 1 || !finite_theta(theta, ncol + 1) ||
      (neighbours < 0 && n > SPATSA_EXACT_LIKELIHOOD_MAX_SITES))
    return SPATSA_UNCERTAINTY_INVALID;
  try {
    std::vector<double> rows;
    if (!rows_of(data, n, ncol, rows)) return SPATSA_UNCERTAINTY_INVALID;
    const SiteStore sites{rows.data(), n, ncol, ncol - 2};
    const LikelihoodStatus status =
        neighbours < 0
            ? exact_log_likelihood(sites, theta, threads, value)
            : vecchia_log_likelihood(sites, theta, neighbours, static_cast<std::uint32_t>(seed),
                                     kVecchiaOrderStream, threads, value);
    switch (status) {
      case LikelihoodStatus::kOk: return SPATSA_UNCERTAINTY_OK;
      case LikelihoodStatus::kInvalid: return SPATSA_UNCERTAINTY_INVALID;
      case LikelihoodStatus::kNotPositive: return SPATSA_UNCERTAINTY_NOT_POSITIVE;
      case LikelihoodStatus::kHeapRefused: return SPATSA_UNCERTAINTY_HEAP;
    }
    return SPATSA_UNCERTAINTY_INVALID;
  } catch (const std::bad_alloc&) {
    return SPATSA_UNCERTAINTY_HEAP;
  }
}

}  // extern "C"
