// local_kriging.cpp -- kriging of each new site from its k nearest observed
// sites: their k x k covariance, its Cholesky factor and two forward
// solves, one for the cross-covariances and one for the residuals.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cstddef>
#include <cstdint>

#include "linalg/dense_cholesky.h"
#include "prediction/kriging.h"

namespace spatsa {
namespace prediction {

namespace {

// Rounded up to whole 64-byte lines, so that the pieces of one workspace
// never share a cache line with each other's hot ends.
std::size_t lines(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace

std::size_t local_workspace_bytes(int k) {
  const std::size_t m = static_cast<std::size_t>(k);
  return lines(m * m * sizeof(double)) + 3 * lines(m * sizeof(double)) +
         lines(m * sizeof(std::uint32_t));
}

LocalWorkspace local_workspace_at(void* storage, int k) {
  const std::size_t m = static_cast<std::size_t>(k);
  char* at = static_cast<char*>(storage);
  LocalWorkspace work;
  work.covariance = reinterpret_cast<double*>(at);
  at += lines(m * m * sizeof(double));
  work.cross = reinterpret_cast<double*>(at);
  at += lines(m * sizeof(double));
  work.residual = reinterpret_cast<double*>(at);
  at += lines(m * sizeof(double));
  work.squared = reinterpret_cast<double*>(at);
  at += lines(m * sizeof(double));
  work.index = reinterpret_cast<std::uint32_t*>(at);
  return work;
}

bool factor_neighbourhood(const Model& model, const Observed& observed,
                          const Point& p0, int m, int ld,
                          const LocalWorkspace& work) {
  const covariance::Model& cov = *model.covariance;
  const std::size_t stride = static_cast<std::size_t>(ld);
  // The lower triangle of C, row by row in the order of the neighbours
  // (nearest first), and c0 beside it.
  for (int a = 0; a < m; ++a) {
    const int ia = static_cast<int>(work.index[a]);
    const Point& pa = observed.point[ia];
    double* const row = work.covariance + static_cast<std::size_t>(a) * stride;
    for (int b = 0; b < a; ++b)
      row[b] = cov.covariance(pa, observed.point[work.index[b]]);
    row[a] = observed.variance(model, ia);
    work.cross[a] = cov.covariance(p0, pa);
  }
  if (!cholesky_factor(work.covariance, m, ld) ||
      factor_is_singular(model, work.covariance, m, ld))
    return false;
  solve_lower(work.covariance, m, ld, work.cross);
  return true;
}

void krige_from_neighbours(const Model& model, const Observed& observed,
                           const Point& p0, double trend, int m, int ld,
                           const LocalWorkspace& work, const Outputs& out,
                           int j) {
  if (!factor_neighbourhood(model, observed, p0, m, ld, work)) {
    write_nan_site(out, j);
    return;
  }
  for (int a = 0; a < m; ++a)
    work.residual[a] = observed.residual[work.index[a]];
  solve_lower(work.covariance, m, ld, work.residual);
  write_site(model, trend, dot(work.cross, work.residual, m),
             dot(work.cross, work.cross, m), out, j);
}

void predict_local(const Model& model, const Observed& observed,
                   const SiteSearch& index, int k, const NewSites& sites,
                   int covariates, const OrderedSite* order, int begin,
                   int end, const LocalWorkspace& work, const Outputs& out) {
  const covariance::Model& cov = *model.covariance;
  const std::size_t ld = static_cast<std::size_t>(k);
  for (int t = begin; t < end; ++t) {
    const int j = order[t].index;
    const double trend = new_site_trend(model, sites, covariates, j);
    if (trend != trend) {  // a covariate or coordinate the model cannot take
      write_nan_site(out, j);
      continue;
    }
    const Point p0 = cov.place(sites.x(j), sites.z(j));
    const int m = static_cast<int>(
        index.nearest(cov.search_point(p0), ld, work.index, work.squared));
    if (m != k) {  // the search failed; never for finite queries
      write_nan_site(out, j);
      continue;
    }
    krige_from_neighbours(model, observed, p0, trend, m, k, work, out, j);
  }
}

}  // namespace prediction
}  // namespace spatsa
