// Row-major Cholesky kernels: L L^T = A and solve residuals at the edges of
// the four-way sums (orders 1 to 9) and beyond, with a padded stride; the
// log-determinant; matrices that are not positive definite refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "linalg/dense_cholesky.h"

namespace {

// Exponential covariance plus nugget on random sites, row stride ld.
std::vector<double> covariance(int n, int ld, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::vector<double> x(n), z(n), a(static_cast<size_t>(n) * ld, NAN);
  for (int i = 0; i < n; ++i) x[i] = u(gen), z[i] = u(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      a[i * ld + j] = std::exp(-std::hypot(x[i] - x[j], z[i] - z[j]) / 3.0) +
                      (i == j ? 0.1 : 0.0);
  return a;
}

TEST(DenseCholesky, FactorAndSolvesReproduceTheMatrix) {
  for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 33, 100}) {
    const int ld = n + 3;
    const std::vector<double> a = covariance(n, ld, n);
    std::vector<double> L = a;
    ASSERT_TRUE(spatsa::cholesky_factor(L.data(), n, ld)) << n;
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k <= j; ++k) s += L[i * ld + k] * L[j * ld + k];
        worst = std::fmax(worst, std::fabs(s - a[i * ld + j]));
      }
    EXPECT_LT(worst, 1e-13 * n) << n;

    // A x = b through the two solves, one right-hand side and three.
    std::vector<double> b(n), x(n);
    for (int i = 0; i < n; ++i) b[i] = std::sin(i + 1.0);
    x = b;
    spatsa::solve_lower(L.data(), n, ld, x.data());
    spatsa::solve_lower_transpose(L.data(), n, ld, x.data());
    const int ncols = 3, ldb = 5;
    std::vector<double> B(static_cast<size_t>(n) * ldb, 0.0);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < ncols; ++c) B[i * ldb + c] = b[i] * (c + 1);
    spatsa::solve_lower_many(L.data(), n, ld, B.data(), ncols, ldb);
    spatsa::solve_lower_transpose_many(L.data(), n, ld, B.data(), ncols, ldb);
    for (int i = 0; i < n; ++i) {
      double r = -b[i];
      for (int j = 0; j < n; ++j) {
        const double aij = j <= i ? a[i * ld + j] : a[j * ld + i];
        r += aij * x[j];
      }
      EXPECT_LT(std::fabs(r), 1e-10) << n << " row " << i;
      for (int c = 0; c < ncols; ++c)
        EXPECT_NEAR(B[i * ldb + c], x[i] * (c + 1), 1e-9 * (1 + std::fabs(x[i])));
    }
  }
}

TEST(DenseCholesky, LogDeterminant) {
  // diag(4, 9) with an off-diagonal 2: det = 36 - 4 = 32.
  std::vector<double> a = {4, 0, 2, 9};
  ASSERT_TRUE(spatsa::cholesky_factor(a.data(), 2, 2));
  EXPECT_NEAR(spatsa::cholesky_log_determinant(a.data(), 2, 2), std::log(32.0), 1e-14);
}

TEST(DenseCholesky, RefusesMatricesThatAreNotPositiveDefinite) {
  struct Case {
    const char* name;
    std::vector<double> a;  // 2 x 2, row-major
  };
  const Case cases[] = {
      {"indefinite", {1, 0, 2, 1}},
      {"singular (duplicated site, no nugget)", {1, 0, 1, 1}},
      {"negative pivot", {-1, 0, 0, 1}},
      {"NaN entry", {1, 0, NAN, 1}},
      {"infinite pivot", {INFINITY, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<double> a = c.a;
    EXPECT_FALSE(spatsa::cholesky_factor(a.data(), 2, 2)) << c.name;
  }
}

}  // namespace
