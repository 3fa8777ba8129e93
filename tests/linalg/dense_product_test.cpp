// The row-major product, to the bit the ascending sum of rounded products
// at sizes across the kernels' tiles and blocks; the symmetric inverse;
// the Jacobi eigendecomposition (reconstruction, orthogonality, order,
// repeated values, refusals).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "linalg/dense_product.h"

namespace {

TEST(DenseProduct, IsTheAscendingSumOfRoundedProducts) {
  std::mt19937_64 gen(8);
  std::normal_distribution<double> g;
  struct Case { int m, n, k; };
  // Fields are m, n, k: an m x k matrix times a k x n one. The list runs from a single element to
  // shapes where one dimension is far longer than the others.
  for (const Case& c : {Case{1, 1, 1}, Case{3, 5, 2}, Case{6, 8, 7}, Case{13, 17, 300},
                        Case{100, 100, 100}, Case{97, 530, 40}, Case{7, 3, 1}}) {
    // Each stride exceeds its row width by a different amount, 1, 2 or 3, so a kernel that mixes
    // up strides or assumes packed rows reads the wrong elements.
    const int lda = c.k + 1, ldb = c.n + 2, ldc = c.n + 3;
    // The output starts at 7.0, not zero: the product has to overwrite it rather than add to it,
    // and the columns past n must still hold 7.0 afterwards.
    std::vector<double> a(static_cast<std::size_t>(c.m) * lda), b(static_cast<std::size_t>(c.k) * ldb),
        out(static_cast<std::size_t>(c.m) * ldc, 7.0);
    for (double& v : a) v = g(gen);
    for (double& v : b) v = g(gen);
    // The scratch size is asked for with the largest of the three dimensions, for example 530 for
    // the 97 x 530 x 40 case.
    std::vector<double> pack(spatsa::product_pack_doubles(std::max({c.m, c.n, c.k})));
    spatsa::multiply(c.m, c.n, c.k, a.data(), lda, b.data(), ldb, out.data(), ldc, pack.data());
    for (int i = 0; i < c.m; ++i) {
      for (int j = 0; j < c.n; ++j) {
        // This reference fixes the rounding: start at 0.0, add the products with q ascending, one
        // at a time. Floating-point addition is not associative, so a kernel that splits the sum
        // over k into partial sums can miss the exact comparison below.
        double sum = 0.0;
        for (int q = 0; q < c.k; ++q) sum += a[i * lda + q] * b[q * ldb + j];
        ASSERT_EQ(out[i * ldc + j], sum) << c.m << "x" << c.n << "x" << c.k << " at " << i << "," << j;
      }
      for (int j = c.n; j < ldc; ++j) EXPECT_EQ(out[i * ldc + j], 7.0) << "padding written";
    }
  }
}

TEST(DenseProduct, SymmetricPositiveInverse) {
  for (int n : {1, 2, 5, 64}) {
    std::vector<double> a(n * n), factor(spatsa::positive_inverse_doubles(n)), inv(n * n);
    // Entries decay with the distance from the diagonal, and the diagonal itself is 1 + 0.2 = 1.2.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i * n + j] = std::exp(-std::fabs(i - j) / 3.0) + (i == j ? 0.2 : 0.0);
    double log_det = 0.0;
    ASSERT_TRUE(spatsa::symmetric_positive_inverse(a.data(), n, n, factor.data(), inv.data(), n, &log_det));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Element (i, j) of A times the inverse. It reads a after the call, so the routine must
        // leave its input intact.
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += a[i * n + k] * inv[k * n + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12 * n) << n;
        // Exact equality, not a tolerance: both triangles of the inverse must hold identical
        // values.
        EXPECT_EQ(inv[i * n + j], inv[j * n + i]);
      }
    if (n == 1) {
      EXPECT_NEAR(log_det, std::log(1.2), 1e-15);
    }
  }
  // Eliminating the first column leaves a second pivot of 1 - 1 * 1 = 0, which must be refused.
  // This call also passes null for the log-determinant.
  std::vector<double> singular = {1.0, 1.0, 1.0, 1.0}, f(spatsa::positive_inverse_doubles(2)), inv(4);
  EXPECT_FALSE(spatsa::symmetric_positive_inverse(singular.data(), 2, 2, f.data(), inv.data(), 2, nullptr));
}

TEST(SymmetricEigen, ReconstructsOrthogonalAscending) {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> g;
  for (int n : {1, 2, 3, 8, 12}) {
    std::vector<double> b(n * n), a(n * n, 0.0), values(n), Q(n * n);
    for (double& v : b) v = g(gen);
    // Accumulates B B^T, which is why a starts at zero. The result is symmetric, and changing only
    // a diagonal entry next keeps it so.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) a[i * n + j] += b[i * n + k] * b[j * n + k];
    a[0] -= 0.5;  // not necessarily definite
    ASSERT_TRUE(spatsa::symmetric_eigen(a.data(), n, values.data(), Q.data())) << n;
    for (int j = 1; j < n; ++j) EXPECT_LE(values[j - 1], values[j]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double r = 0.0, o = 0.0;
        for (int k = 0; k < n; ++k) {
          // Eigenvectors are the columns of Q, column k belonging to values[k]; r rebuilds A from
          // them, while o is the dot product of columns i and j.
          r += Q[i * n + k] * values[k] * Q[j * n + k];
          o += Q[k * n + i] * Q[k * n + j];
        }
        EXPECT_NEAR(r, a[i * n + j], 1e-12 * n * (1.0 + std::fabs(values[n - 1])));
        EXPECT_NEAR(o, i == j ? 1.0 : 0.0, 1e-13 * n);
      }
  }
  // Repeated values: 2 I + a rank-one update.
  std::vector<double> a = {3, 1, 1, 1, 3, 1, 1, 1, 3}, values(3), Q(9);
  ASSERT_TRUE(spatsa::symmetric_eigen(a.data(), 3, values.data(), Q.data()));
  EXPECT_NEAR(values[0], 2.0, 1e-14);
  EXPECT_NEAR(values[1], 2.0, 1e-14);
  EXPECT_NEAR(values[2], 5.0, 1e-14);
  a[4] = NAN;
  EXPECT_FALSE(spatsa::symmetric_eigen(a.data(), 3, values.data(), Q.data()));
}

}  // namespace
