// site_tables.h -- column-major site tables for the tests of the entries
// that krige or simulate (cross-validation, simulation): random observed
// tables in spatsa_predict's layout, new-site tables, and the exponential
// covariance written out plainly as a reference.
#ifndef SPATSA_TESTS_SITE_TABLES_H
#define SPATSA_TESTS_SITE_TABLES_H

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "spatsa_covariance.h"

namespace spatsa_test {

// A covariance model of spatsa_covariance.h: the family with phi, sigma2,
// tau2 (and nu for the Matern), planar, isotropic unless an angle and
// ratio are given.
inline spatsa_covariance_model covariance_spec(int family, double phi, double sigma2,
                                               double tau2, double nu = 0.5,
                                               double angle = 0.0, double ratio = 1.0) {
  spatsa_covariance_model described{};
  described.family = family;
  described.distance = SPATSA_DISTANCE_PLANAR;
  described.anisotropic = ratio != 1.0 || angle != 0.0;
  described.parameter[SPATSA_PARAMETER_RANGE] = phi;
  described.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = sigma2;
  described.parameter[SPATSA_PARAMETER_NUGGET] = tau2;
  described.parameter[SPATSA_PARAMETER_SMOOTHNESS] = nu;
  described.parameter[SPATSA_PARAMETER_ANGLE] = angle;
  described.parameter[SPATSA_PARAMETER_RATIO] = ratio;
  return described;
}

struct SiteTable {
  int rows = 0, columns = 0;
  std::vector<double> values;
  SiteTable(int r, int c) : rows(r), columns(c), values(static_cast<std::size_t>(r) * c) {}
  double& at(int i, int c) { return values[static_cast<std::size_t>(c) * rows + i]; }
  double at(int i, int c) const { return values[static_cast<std::size_t>(c) * rows + i]; }
};

// The trend and the exponential model's parameters of a test.
struct ExponentialParams {
  std::vector<double> beta;
  double phi, sigma2, tau2;
  spatsa_covariance_model described() const {
    return covariance_spec(SPATSA_COVARIANCE_EXPONENTIAL, phi, sigma2, tau2);
  }
};

// n sites uniform in [0, side)^2: x, z, then (observed) a response y =
// 1 + 0.5 c1 + sin(x) + noise and the covariates, or (new sites) the
// covariates alone, uniform on (-1, 1).
inline SiteTable random_sites(int n, int covariates, double side, bool observed,
                              unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int first = observed ? 3 : 2;
  SiteTable t(n, first + covariates);
  for (int i = 0; i < n; ++i) {
    t.at(i, 0) = side * u(gen);
    t.at(i, 1) = side * u(gen);
    for (int c = 0; c < covariates; ++c) t.at(i, first + c) = 2.0 * u(gen) - 1.0;
    if (observed)
      t.at(i, 2) = 1.0 + (covariates ? 0.5 * t.at(i, 3) : 0.0) + std::sin(t.at(i, 0)) +
                   0.3 * (u(gen) - 0.5);
  }
  return t;
}

// The observed table without the rows where keep[i] is false.
inline SiteTable kept_rows(const SiteTable& t, const std::vector<bool>& keep) {
  int n = 0;
  for (bool k : keep) n += k;
  SiteTable out(n, t.columns);
  for (int c = 0; c < t.columns; ++c) {
    int r = 0;
    for (int i = 0; i < t.rows; ++i)
      if (keep[static_cast<std::size_t>(i)]) out.at(r++, c) = t.at(i, c);
  }
  return out;
}

// The rows of an observed table as new sites (the response dropped).
inline SiteTable as_new_sites(const SiteTable& t) {
  SiteTable out(t.rows, t.columns - 1);
  for (int i = 0; i < t.rows; ++i) {
    out.at(i, 0) = t.at(i, 0);
    out.at(i, 1) = t.at(i, 1);
    for (int c = 3; c < t.columns; ++c) out.at(i, c - 1) = t.at(i, c);
  }
  return out;
}

inline double exponential_covariance(double sigma2, double phi, double x1, double z1,
                                     double x2, double z2) {
  return sigma2 * std::exp(-std::hypot(x1 - x2, z1 - z2) / phi);
}

// The inverse of the symmetric positive definite m x m matrix a (row-major)
// by Gauss-Jordan elimination in long double.
inline std::vector<long double> inverse(const std::vector<long double>& a, int m) {
  std::vector<long double> w(a), inv(static_cast<std::size_t>(m) * m, 0.0L);
  for (int i = 0; i < m; ++i) inv[static_cast<std::size_t>(i) * m + i] = 1.0L;
  for (int col = 0; col < m; ++col) {
    const long double pivot = w[static_cast<std::size_t>(col) * m + col];
    for (int c = 0; c < m; ++c) {
      w[static_cast<std::size_t>(col) * m + c] /= pivot;
      inv[static_cast<std::size_t>(col) * m + c] /= pivot;
    }
    for (int r = 0; r < m; ++r) {
      if (r == col) continue;
      const long double f = w[static_cast<std::size_t>(r) * m + col];
      for (int c = 0; c < m; ++c) {
        w[static_cast<std::size_t>(r) * m + c] -= f * w[static_cast<std::size_t>(col) * m + c];
        inv[static_cast<std::size_t>(r) * m + c] -= f * inv[static_cast<std::size_t>(col) * m + c];
      }
    }
  }
  return inv;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_SITE_TABLES_H
