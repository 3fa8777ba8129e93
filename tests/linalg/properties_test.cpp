// Properties over a range of sizes, for random general matrices, random
// symmetric indefinite matrices and exponential-covariance-plus-nugget
// matrices like the estimation's (m up to 200):
//   P A = L U and the exchange record / parity agree,
//   A x = b solved to a small scaled residual,
//   A inv = I for symmetric input, and for general input inv is exactly
//     the symmetric part of the column-by-column inverse,
//   log |det| against the pivots and, for positive-definite input, against
//     the Cholesky factor,
//   L L^T = A, with the strict lower triangle never read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dense_fixtures.h"
#include "spatsa_linalg.h"

namespace {

using namespace spatsa_test;

struct Fixture {
  std::string name;
  DMatrix a;
  bool symmetric;
  bool positive_definite;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  unsigned seed = 20240;
  for (int n : {1, 2, 3, 4, 5, 7, 8, 16, 33, 64, 120}) {
    all.push_back({"general n=" + std::to_string(n), random_general(n, ++seed), false, false});
    all.push_back({"symmetric n=" + std::to_string(n), random_symmetric(n, ++seed), true, false});
  }
  const CovarianceModel models[] = {
      {0.5, 1.0, 0.1},  // short range: nearly diagonal
      {3.0, 2.0, 0.5},
      {20.0, 1.0, 0.05},  // long range: strongly correlated, worse conditioned
  };
  for (int m : {1, 2, 3, 10, 50, 100, 200})
    for (const CovarianceModel& model : models)
      all.push_back({"covariance m=" + std::to_string(m) + " phi=" + std::to_string(model.range),
                     exponential_covariance(m, model, ++seed), true, true});
  return all;
}

// The factors of ludcmp multiplied back: L (unit diagonal, multipliers
// below) times U (on and above the diagonal).
DMatrix multiply_factors(const DMatrix& lu) {
  const int n = lu.rows();
  DMatrix l(n, n), u(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      if (i > j) l[i][j] = lu[i][j];
      else u[i][j] = lu[i][j];
      if (i == j) l[i][j] = 1.0;
    }
  return product(l, u);
}

TEST(LuProperties, FactorsReproduceTheRowPermutedInput) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const int n = f.a.rows();
    DMatrix lu(f.a);
    IVector pivot_rows(n);
    double parity = 0.0;
    ludcmp(lu, n, pivot_rows, &parity);

    DMatrix permuted(f.a);
    double expected_parity = 1.0;
    for (int j = 1; j <= n; ++j) {
      const int p = pivot_rows[j];
      ASSERT_GE(p, j);
      ASSERT_LE(p, n);
      if (p != j) {
        expected_parity = -expected_parity;
        for (int k = 1; k <= n; ++k) std::swap(permuted[j][k], permuted[p][k]);
      }
    }
    EXPECT_EQ(parity, expected_parity);
    const double ratio = distance_inf(permuted, multiply_factors(lu)) / (n * kEps * norm_inf(f.a));
    EXPECT_LE(ratio, kRatioThreshold);
  }
}

TEST(LuProperties, SubstitutionSolvesToASmallResidual) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const int n = f.a.rows();
    DMatrix lu(f.a);
    IVector pivot_rows(n);
    double parity;
    ludcmp(lu, n, pivot_rows, &parity);
    // Right-hand sides: a dense one and a unit vector late in the order
    // (leading zeros skipped by the forward pass).
    for (int which = 0; which < 2; ++which) {
      DMatrix b(n, 1);
      for (int i = 1; i <= n; ++i) b[i][1] = which == 0 ? std::sin(1.0 + i) : (i == n ? 1.0 : 0.0);
      DVector x(n);
      for (int i = 1; i <= n; ++i) x[i] = b[i][1];
      lubksb(lu, n, pivot_rows, x);
      DMatrix xm(n, 1);
      for (int i = 1; i <= n; ++i) xm[i][1] = x[i];
      const double ratio =
          distance_inf(product(f.a, xm), b) / (n * kEps * norm_inf(f.a) * norm_inf(xm));
      EXPECT_LE(ratio, kRatioThreshold) << "right-hand side " << which;
    }
  }
}

// Columns of the inverse solved one by one with the same factors.
DMatrix column_inverse(const DMatrix& a) {
  const int n = a.rows();
  DMatrix lu(a);
  IVector pivot_rows(n);
  double parity;
  ludcmp(lu, n, pivot_rows, &parity);
  DMatrix x(n, n);
  for (int j = 1; j <= n; ++j) {
    DVector e(n);
    for (int i = 1; i <= n; ++i) e[i] = i == j ? 1.0 : 0.0;
    lubksb(lu, n, pivot_rows, e);
    for (int i = 1; i <= n; ++i) x[i][j] = e[i];
  }
  return x;
}

TEST(InverseProperties, ProductWithTheInputIsTheIdentity) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const int n = f.a.rows();
    DMatrix a(f.a);
    DMatrix inv(n, n);
    matrix_inverse(a, inv, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) ASSERT_EQ(inv[i][j], inv[j][i]) << i << "," << j;

    // For symmetric input the symmetrised inverse is the inverse; for
    // general input check the column inverse it is built from.
    const DMatrix x = f.symmetric ? DMatrix(inv) : column_inverse(f.a);
    const double ratio = distance_inf(product(f.a, x), identity(n)) /
                         (n * kEps * norm_inf(f.a) * norm_inf(x));
    EXPECT_LE(ratio, kRatioThreshold);

    if (!f.symmetric) {
      // Exactly the symmetric part: (x_ij + x_ji) / 2, first visit wins.
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
          EXPECT_EQ(inv[i][j], (x[i][j] + x[j][i]) * 0.5) << i << "," << j;
    }
  }
}

TEST(InverseProperties, DiagVariantGivesTheSameInverseAndThePivots) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const int n = f.a.rows();
    DMatrix a1(f.a), a2(f.a), lu(f.a);
    DMatrix inv1(n, n), inv2(n, n);
    DVector diag(n);
    IVector pivot_rows(n);
    double parity;
    matrix_inverse(a1, inv1, n);
    EXPECT_EQ(matrix_inverse_diag(a2, inv2, diag, n), 0);
    ludcmp(lu, n, pivot_rows, &parity);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(diag[i], lu[i][i]);
      for (int j = 1; j <= n; ++j) {
        ASSERT_EQ(inv2[i][j], inv1[i][j]);
        ASSERT_EQ(a1[i][j], lu[i][j]);  // the factors are left behind
        ASSERT_EQ(a2[i][j], lu[i][j]);
      }
    }
  }
}

TEST(LogdetProperties, AgreesWithThePivotsAndTheCholeskyFactor) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const int n = f.a.rows();
    DMatrix for_logdet(f.a), for_inverse(f.a), lu(f.a);
    DMatrix inv(n, n);
    const double log_det = matrix_logdet(for_logdet, n);
    EXPECT_EQ(matrix_inverse(for_inverse, inv, n), log_det);

    IVector pivot_rows(n);
    double parity;
    ludcmp(lu, n, pivot_rows, &parity);
    double largest_log = 0.0;
    for (int i = 1; i <= n; ++i)
      largest_log = std::max(largest_log, std::fabs(std::log(std::fabs(lu[i][i]))));
    if (n <= 33) {
      // exp(log |det|) against the product of the pivots (small enough
      // here not to overflow or underflow).
      long double product_of_pivots = 1.0L;
      for (int i = 1; i <= n; ++i) product_of_pivots *= std::fabs(lu[i][i]);
      const double relative =
          std::fabs(std::exp(log_det) - static_cast<double>(product_of_pivots)) /
          static_cast<double>(product_of_pivots);
      EXPECT_LE(relative, 4.0 * n * kEps * (1.0 + largest_log));
    }
    if (f.positive_definite) {
      // 2 sum log l_ii from the Cholesky factor: an independent route.
      DMatrix a(f.a), lower(n, n);
      ASSERT_EQ(choldc(a, n, lower), 0);
      double from_cholesky = 0.0;
      for (int i = 1; i <= n; ++i) from_cholesky += 2.0 * std::log(lower[i][i]);
      // Perturbation bound: |d log det| <= n ||A^-1|| ||dA||.
      const double condition = norm_inf(f.a) * norm_inf(inv);
      EXPECT_LE(std::fabs(log_det - from_cholesky), kRatioThreshold * n * kEps * condition);
    }
  }
}

TEST(CholeskyProperties, FactorTimesTransposeIsTheInput) {
  for (const Fixture& f : fixtures()) {
    if (!f.positive_definite) continue;
    SCOPED_TRACE(f.name);
    const int n = f.a.rows();
    DMatrix a(f.a);
    // The strict lower triangle is never read: poison it.
    for (int i = 2; i <= n; ++i)
      for (int j = 1; j < i; ++j) a[i][j] = NAN;
    DMatrix lower(n, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) lower[i][j] = -1.0;
    ASSERT_EQ(choldc(a, n, lower), 0);

    DMatrix transpose(n, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        transpose[i][j] = lower[j][i];
        if (j > i) {
          EXPECT_EQ(lower[i][j], 0.0) << i << "," << j;
        }
        if (j < i) {
          EXPECT_EQ(a[i][j], lower[i][j]) << "working store " << i << "," << j;
        } else {
          EXPECT_EQ(a[i][j], f.a[i][j]) << "upper changed " << i << "," << j;
        }
      }
    for (int i = 1; i <= n; ++i) EXPECT_GT(lower[i][i], 0.0);
    const double ratio =
        distance_inf(product(lower, transpose), f.a) / (n * kEps * norm_inf(f.a));
    EXPECT_LE(ratio, kRatioThreshold);

    // The same matrix as input and factor gives the same factor.
    DMatrix in_place(f.a);
    ASSERT_EQ(choldc(in_place, n, in_place), 0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) ASSERT_EQ(in_place[i][j], lower[i][j]) << i << "," << j;
  }
}

TEST(CholeskyProperties, FailsAtTheFirstNonPositivePivotWithLowerUntouched) {
  unsigned seed = 777;
  for (int m : {2, 5, 40, 200}) {
    SCOPED_TRACE(m);
    const DMatrix c = exponential_covariance(m, {3.0, 2.0, 0.5}, ++seed);
    const int k = m / 2 + 1;  // the column that must fail
    DMatrix a(c);
    a[k][k] = 0.0;  // the Schur complement at k is then <= 0
    DMatrix lower(m, m);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j) lower[i][j] = -1.0;
    EXPECT_EQ(choldc(a, m, lower), 1);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j) ASSERT_EQ(lower[i][j], -1.0) << i << "," << j;

    // Columns 1..k-1 of the factor are in a's strict lower triangle (they
    // do not depend on a[k][k], so they match the unmodified matrix's
    // factor); column k and those after it are as they came in.
    DMatrix full(c);
    ASSERT_EQ(choldc(full, m, full), 0);
    for (int i = 2; i <= m; ++i)
      for (int j = 1; j < i; ++j) {
        if (j < k) {
          ASSERT_EQ(a[i][j], full[i][j]) << i << "," << j;
        } else {
          ASSERT_EQ(a[i][j], c[i][j]) << i << "," << j;
        }
      }
  }
}

}  // namespace
