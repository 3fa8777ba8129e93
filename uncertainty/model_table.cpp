// model_table.cpp -- the checks every entry under a covariance model makes
// of the host's table, beta and weights, and the table row by row.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>

#include "uncertainty/variance_job.h"

namespace spatsa {

int model_table_sites(const double* data, int n, int ncol, const double* weights,
                      const double* beta, const covariance::Model& model,
                      std::vector<double>& rows, SiteStore& sites) {
  if (!model.ok()) return SPATSA_UNCERTAINTY_INVALID;
  for (int k = 0; k < ncol - 2; ++k)
    if (!std::isfinite(beta[k])) return SPATSA_UNCERTAINTY_INVALID;
  if (!table_rows(data, n, ncol, rows)) return SPATSA_UNCERTAINTY_INVALID;
  const std::size_t ln = static_cast<std::size_t>(n);
  if (covariance::first_unusable_site(model, data, data + ln, 1, n, weights, nullptr) >= 0)
    return SPATSA_UNCERTAINTY_INVALID;
  sites = SiteStore{rows.data(), n, ncol, ncol - 2};
  return SPATSA_UNCERTAINTY_OK;
}

}  // namespace spatsa
