// dense_fixtures.h -- matrix builders and scaled-residual helpers for the
// linear-algebra property tests.
//
// Residuals are reported as ratios in the style of LAPACK's test drivers,
// e.g. ||P A - L U|| / (n eps ||A||): a correct backward-stable routine
// keeps them of order 1, so a fixed threshold of 30 catches real faults at
// every size without being tuned to one.
#ifndef SPATSA_TESTS_LINALG_DENSE_FIXTURES_H
#define SPATSA_TESTS_LINALG_DENSE_FIXTURES_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/offset_arrays.h"

namespace spatsa_test {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kRatioThreshold = 30.0;

// Entries uniform on (-1, 1).
inline DMatrix random_general(int n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  DMatrix a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = entry(engine);
  return a;
}

// Symmetric and in general indefinite: (B + B^T) / 2 for a random B.
inline DMatrix random_symmetric(int n, unsigned seed) {
  DMatrix b = random_general(n, seed);
  DMatrix a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = (b[i][j] + b[j][i]) * 0.5;
  return a;
}

struct CovarianceModel {
  double range;        // phi
  double partial_sill; // sigma2
  double nugget;       // tau2
};

// sigma2 exp(-d_ij / phi) + tau2 [i = j] for m sites drawn uniformly on a
// 10 x 10 square, the shape the estimation builds for every subsample.  The
// last site repeats the first when m >= 3, as duplicated sites do in real
// data: the nugget alone keeps such a matrix nonsingular.
inline DMatrix exponential_covariance(int m, CovarianceModel model, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 10.0);
  std::vector<double> x(m + 1), y(m + 1);
  for (int i = 1; i <= m; ++i) {
    x[i] = coordinate(engine);
    y[i] = coordinate(engine);
  }
  if (m >= 3) {
    x[m] = x[1];
    y[m] = y[1];
  }
  DMatrix c(m, m);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      const double d = std::hypot(x[i] - x[j], y[i] - y[j]);
      c[i][j] = model.partial_sill * std::exp(-d / model.range) + (i == j ? model.nugget : 0.0);
    }
  return c;
}

// Infinity norm: the largest absolute row sum over rows/columns 1..n.
inline double norm_inf(const DMatrix& a) {
  double best = 0.0;
  for (int i = 1; i <= a.rows(); ++i) {
    double row = 0.0;
    for (int j = 1; j <= a.cols(); ++j) row += std::fabs(a[i][j]);
    best = std::max(best, row);
  }
  return best;
}

// a b in long double, so the reference adds no error of its own worth
// mentioning next to the routines' double arithmetic.
inline DMatrix product(const DMatrix& a, const DMatrix& b) {
  DMatrix c(a.rows(), b.cols());
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= b.cols(); ++j) {
      long double s = 0.0L;
      for (int k = 1; k <= a.cols(); ++k) s += static_cast<long double>(a[i][k]) * b[k][j];
      c[i][j] = static_cast<double>(s);
    }
  return c;
}

// ||a - b|| in the infinity norm.
inline double distance_inf(const DMatrix& a, const DMatrix& b) {
  DMatrix d(a.rows(), a.cols());
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) d[i][j] = a[i][j] - b[i][j];
  return norm_inf(d);
}

inline DMatrix identity(int n) {
  DMatrix e(n, n);
  for (int i = 1; i <= n; ++i) e[i][i] = 1.0;
  return e;
}

}  // namespace spatsa_test

#endif  // SPATSA_TESTS_LINALG_DENSE_FIXTURES_H
