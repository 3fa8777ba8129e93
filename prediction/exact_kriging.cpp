// exact_kriging.cpp -- kriging of every new site from every observed site:
// the covariance of the observed sites is factorised once per call, the
// residuals whitened once, and the cross-covariances of the new sites are
// solved kExactBlock at a time (one pass over the factor per block).
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>
#include <limits>

#include "linalg/dense_cholesky.h"
#include "prediction/kriging.h"

namespace spatsa {
namespace prediction {

void factor_exact(const Model& model, const Observed& observed,
                  ExactSystem& system) {
  const int n = observed.n;
  const std::size_t ld = static_cast<std::size_t>(n);
  const covariance::Model& cov = *model.covariance;
  for (int a = 0; a < n; ++a) {
    double* const row = system.factor + static_cast<std::size_t>(a) * ld;
    const Point& pa = observed.point[a];
    for (int b = 0; b < a; ++b) row[b] = cov.covariance(pa, observed.point[b]);
    row[a] = observed.variance(model, a);
  }
  system.singular = !cholesky_factor(system.factor, n, n) ||
                    factor_is_singular(model, system.factor, n, n);
  if (system.singular) return;
  for (int i = 0; i < n; ++i) system.whitened[i] = observed.residual[i];
  solve_lower(system.factor, n, n, system.whitened);
}

void predict_exact(const Model& model, const Observed& observed,
                   const ExactSystem& system, const NewSites& sites,
                   int covariates, int begin, int end, double* scratch,
                   const Outputs& out) {
  const int n = observed.n;
  const covariance::Model& cov = *model.covariance;
  const std::size_t width = kExactBlock;
  double trend[kExactBlock];
  for (int first = begin; first < end; first += kExactBlock) {
    const int count = end - first < kExactBlock ? end - first : kExactBlock;
    // Column c of the n x count block holds c0 of new site first + c.  A
    // column is solved by the same operations whatever the other columns
    // hold, so a site's result does not depend on the block it is in.
    for (int c = 0; c < count; ++c) {
      const int j = first + c;
      trend[c] = system.singular ? std::numeric_limits<double>::quiet_NaN()
                                 : new_site_trend(model, sites, covariates, j);
      const bool usable = trend[c] == trend[c];
      const Point p0 = usable ? cov.place(sites.x(j), sites.z(j)) : Point{{0.0, 0.0, 0.0}};
      for (int i = 0; i < n; ++i)
        scratch[static_cast<std::size_t>(i) * width + c] =
            usable ? cov.covariance(p0, observed.point[i]) : 0.0;
    }
    if (!system.singular)
      solve_lower_many(system.factor, n, n, scratch, count, kExactBlock);
    for (int c = 0; c < count; ++c) {
      const int j = first + c;
      if (trend[c] != trend[c]) {
        write_nan_site(out, j);
        continue;
      }
      double kriged = 0.0, explained = 0.0;
      for (int i = 0; i < n; ++i) {
        const double vi = scratch[static_cast<std::size_t>(i) * width + c];
        kriged += vi * system.whitened[i];
        explained += vi * vi;
      }
      write_site(model, trend[c], kriged, explained, out, j);
    }
  }
}

}  // namespace prediction
}  // namespace spatsa
