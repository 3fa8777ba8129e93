// site_covariance.cpp -- distances, the exponential covariance, the trend
// and the final arithmetic of one prediction, shared by local and exact
// kriging.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cfloat>
#include <cmath>
#include <limits>

#include "prediction/kriging.h"

namespace spatsa {
namespace prediction {

double planar_distance(double x1, double z1, double x2, double z2) {
  const double dx = x1 - x2, dz = z1 - z2;
  const double squared = dx * dx + dz * dz;
  // Below DBL_MIN the squares have lost digits (or vanished), above DBL_MAX
  // they have overflowed: hypot scales first (and gives 0 for a zero
  // difference).
  if (squared >= DBL_MIN && squared <= DBL_MAX) return std::sqrt(squared);
  return std::hypot(dx, dz);
}

double process_covariance(const Model& model, double distance) {
  return model.sigma2 * std::exp(-distance / model.phi);
}

double new_site_trend(const Model& model, const NewSites& sites,
                      int covariates, int j) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!std::isfinite(sites.x(j)) || !std::isfinite(sites.z(j))) return nan;
  double trend = model.beta[0];
  for (int c = 0; c < covariates; ++c) {
    const double value = sites.covariate(j, c);
    if (!std::isfinite(value)) return nan;
    trend += model.beta[c + 1] * value;
  }
  return trend;
}

void observed_sites(const Model& model, const double* table, int n, int ncol,
                    const OrderedSite* order, long long begin, long long end,
                    double* xz, double* residual) {
  const std::size_t rows = static_cast<std::size_t>(n);
  for (long long t = begin; t < end; ++t) {
    const std::size_t i = static_cast<std::size_t>(order ? order[t].index : t);
    xz[2 * t] = table[i];
    xz[2 * t + 1] = table[rows + i];
    residual[t] = table[2 * rows + i] - observed_trend(model, table, n, ncol, i);
  }
}

double observed_trend(const Model& model, const double* table, int n, int ncol,
                      std::size_t i) {
  const std::size_t rows = static_cast<std::size_t>(n);
  double trend = model.beta[0];
  for (int c = 3; c < ncol; ++c)
    trend += model.beta[c - 2] * table[static_cast<std::size_t>(c) * rows + i];
  return trend;
}

void write_site(const Model& model, double trend, double kriged,
                double explained, const Outputs& out, int j) {
  // sigma2 - v'v is a difference of nearly equal terms where s0 lies on an
  // observed site and tau2 = 0; rounding may leave it a little below 0.
  double signal = model.sigma2 - explained;
  if (signal < 0.0) signal = 0.0;
  out.mean[j] = trend + kriged;
  out.signal_variance[j] = signal;
  out.variance[j] = signal + model.tau2;
}

void write_nan_site(const Outputs& out, int j) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  out.mean[j] = nan;
  out.variance[j] = nan;
  out.signal_variance[j] = nan;
}

bool factor_is_singular(const Model& model, const double* L, int m, int ld) {
  // L_ii^2 is the variance of site i given the sites before it: next to
  // nothing of sigma2 + tau2 means site i repeats them.
  const double floor = 16.0 * DBL_EPSILON * (model.sigma2 + model.tau2);
  for (int i = 0; i < m; ++i) {
    const double pivot = L[static_cast<std::size_t>(i) * ld + i];
    if (!(pivot * pivot > floor)) return true;
  }
  return false;
}

}  // namespace prediction
}  // namespace spatsa
