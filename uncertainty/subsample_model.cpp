// subsample_model.cpp -- one subsample's covariance, its inverse, the
// log-scale derivatives of the covariance and the subsample score.
#include "arrays/exact_arithmetic.h"  // first: the floating-point rules

#include <cmath>
#include <cstddef>

#include "linalg/dense_cholesky.h"
#include "linalg/dense_product.h"
#include "uncertainty/uncertainty_internal.h"

namespace spatsa {

namespace {

std::size_t square(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

}  // namespace

SubsampleModel::SubsampleModel(int capacity, int p)
    : capacity_(capacity), p_(p),
      sample_(static_cast<std::size_t>(capacity)),
      x_(static_cast<std::size_t>(capacity)),
      z_(static_cast<std::size_t>(capacity)),
      design_(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(p)),
      residual_(static_cast<std::size_t>(capacity)),
      alpha_(static_cast<std::size_t>(capacity)),
      covariance_(square(capacity)), inverse_work_(positive_inverse_doubles(capacity)),
      inverse_(square(capacity)), d_range_(square(capacity)),
      d_sill_(square(capacity)) {}

bool SubsampleModel::evaluate(const SiteStore& sites, const int* sample, int m,
                              const double* theta) {
  if (m < 1 || m > capacity_) return false;
  m_ = m;
  const int p = p_;
  phi_ = std::exp(theta[p]);
  sigma2_ = std::exp(theta[p + 1]);
  tau2_ = std::exp(theta[p + 2]);
  if (!(phi_ > 0.0) || !std::isfinite(phi_) || !std::isfinite(sigma2_) ||
      !(tau2_ > 0.0) || !std::isfinite(tau2_))
    return false;

  for (int a = 0; a < m; ++a) {
    sample_[a] = sample[a];
    const int site = sample[a];
    x_[a] = site_value(sites, site, 0);
    z_[a] = site_value(sites, site, 1);
    double* const xa = design_.data() + static_cast<std::size_t>(a) * p;
    xa[0] = 1.0;
    for (int k = 1; k < p; ++k) xa[k] = site_value(sites, site, k + 2);
    double trend = 0.0;
    for (int k = 0; k < p; ++k) trend += xa[k] * theta[k];
    residual_[a] = site_value(sites, site, 2) - trend;
  }

  const std::size_t lm = static_cast<std::size_t>(m);
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b <= a; ++b) {
      const double dx = x_[a] - x_[b], dz = z_[a] - z_[b];
      const double scaled = std::sqrt(dx * dx + dz * dz) / phi_;
      const double c = sigma2_ * std::exp(-scaled);
      covariance_[a * lm + b] = covariance_[b * lm + a] = a == b ? c + tau2_ : c;
      d_sill_[a * lm + b] = d_sill_[b * lm + a] = c;
      d_range_[a * lm + b] = d_range_[b * lm + a] = c * scaled;
    }
  }
  if (!symmetric_positive_inverse(covariance_.data(), m, m, inverse_work_.data(),
                                  inverse_.data(), m, nullptr))
    return false;
  // alpha may overflow when the residuals are near the largest double;
  // the score is then not finite, which the caller tells apart from a
  // covariance that is not positive definite.
  for (int a = 0; a < m; ++a)
    alpha_[a] = dot(inverse_.data() + a * lm, residual_.data(), m);
  return true;
}

void SubsampleModel::score(double* U) const {
  const int m = m_, p = p_;
  const std::size_t lm = static_cast<std::size_t>(m);
  for (int k = 0; k < p; ++k) {
    double sum = 0.0;
    for (int a = 0; a < m; ++a) sum += design_[a * static_cast<std::size_t>(p) + k] * alpha_[a];
    U[k] = sum;
  }
  // 1/2 (alpha' dC alpha - tr(C^-1 dC)) for the two dense derivatives;
  // the trace as the sum of the elementwise product (both symmetric).
  const double* const derivatives[2] = {d_range_.data(), d_sill_.data()};
  for (int j = 0; j < 2; ++j) {
    const double* const dC = derivatives[j];
    double quadratic = 0.0;
    for (int a = 0; a < m; ++a) quadratic += alpha_[a] * dot(dC + a * lm, alpha_.data(), m);
    const double trace = dot(inverse_.data(), dC, m * m);
    U[p + j] = 0.5 * (quadratic - trace);
  }
  double quadratic = 0.0, trace = 0.0;
  for (int a = 0; a < m; ++a) {
    quadratic += alpha_[a] * alpha_[a];
    trace += inverse_[a * lm + a];
  }
  U[p + 2] = 0.5 * tau2_ * (quadratic - trace);
}

}  // namespace spatsa
