// site_covariance.cpp -- the model of spatsa_predict, the observed sites
// placed for the model, the trend and the final arithmetic of one
// prediction, shared by local and exact kriging.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cfloat>
#include <cmath>
#include <limits>

#include "prediction/kriging.h"

namespace spatsa {
namespace prediction {

covariance::Model exponential_model(double phi, double sigma2, double tau2) {
  spatsa_covariance_model described{};
  described.family = SPATSA_COVARIANCE_EXPONENTIAL;
  described.distance = SPATSA_DISTANCE_PLANAR;
  described.parameter[SPATSA_PARAMETER_RANGE] = phi;
  described.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = sigma2;
  described.parameter[SPATSA_PARAMETER_NUGGET] = tau2;
  // sigma2 rho(d / phi) with rho(u) = exp(-u) is sigma2 exp(-d / phi) to
  // the bit (negation is exact), which spatsa_predict has always computed.
  return covariance::Model::from_public(described, covariance::Purpose::kEvaluate);
}

double new_site_trend(const Model& model, const NewSites& sites,
                      int covariates, int j) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!model.covariance->placeable(sites.x(j), sites.z(j))) return nan;
  double trend = model.beta[0];
  for (int c = 0; c < covariates; ++c) {
    const double value = sites.covariate(j, c);
    if (!std::isfinite(value)) return nan;
    trend += model.beta[c + 1] * value;
  }
  return trend;
}

void observed_sites(const Model& model, const double* table, int n, int ncol,
                    const double* weights, const OrderedSite* order, long long begin,
                    long long end, Point* point, double* residual, double* nugget) {
  const std::size_t rows = static_cast<std::size_t>(n);
  for (long long t = begin; t < end; ++t) {
    const std::size_t i = static_cast<std::size_t>(order ? order[t].index : t);
    point[t] = model.covariance->place(table[i], table[rows + i]);
    residual[t] = table[2 * rows + i] - observed_trend(model, table, n, ncol, i);
    if (nugget) nugget[t] = model.covariance->nugget(weights[i]);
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
