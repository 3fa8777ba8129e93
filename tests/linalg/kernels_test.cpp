// Trace, sum, products, bilinear form and copies: worked values, the exact
// index ranges each kernel touches (guard values around them), empty counts,
// aliasing of matrix_sum, and NaN / infinity flowing through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "spatsa_linalg.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;

// Checks the dense kernels on small 1-based arrays, where the expected numbers can be worked out
// by hand. Outputs are often larger than the requested block and filled with this guard value, so
// a write outside the block shows up as a changed cell. The counts passed to a kernel set its
// range, not the size of the arrays. Exact comparison is used for finite results, and bit patterns
// where == cannot tell values apart.
constexpr double kGuard = -7777.25;

DMatrix filled(int rows, int cols, double v) {
  DMatrix m(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) m[i][j] = v;
  return m;
}

// The order may be smaller than the matrix: n = 2 gives 1 + 4 = 5, n = 1 stops after the first
// entry, and zero or negative n gives an empty sum.
TEST(MatrixTrace, LeadingDiagonalOnly) {
  DMatrix a{{1, 2}, {3, 4}};
  struct Case { int n; double expected; };
  for (Case c : {Case{2, 5.0}, Case{1, 1.0}, Case{0, 0.0}, Case{-4, 0.0}}) {
    EXPECT_EQ(matrix_trace(a, c.n), c.expected) << "n = " << c.n;
  }
}

// Row 1 gives 1*7 + 2*8 + 3*9 = 50 and row 2 gives 4*7 + 5*8 + 6*9 = 122. The counts are rows of
// a, the shared inner dimension, then columns of b.
TEST(MatrixMultiply, TwoByThreeTimesThreeByOneWritesOnlyItsColumn) {
  DMatrix a{{1, 2, 3}, {4, 5, 6}};
  DMatrix b{{7}, {8}, {9}};
  DMatrix c = filled(3, 3, kGuard);  // larger than the result
  EXPECT_EQ(matrix_multiply(a, b, c, 2, 3, 1), 0);
  EXPECT_EQ(c[1][1], 50.0);
  EXPECT_EQ(c[2][1], 122.0);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      if (!(j == 1 && i <= 2)) {
        EXPECT_EQ(c[i][j], kGuard) << i << "," << j;
      }
    }
  }
}

TEST(MatrixMultiply, SquareProductAndSumOrder) {
  DMatrix a{{1, 2}, {3, 4}};
  DMatrix b{{5, 6}, {7, 8}};
  DMatrix c(2, 2);
  matrix_multiply(a, b, c, 2, 2, 2);
  EXPECT_EQ(c[1][1], 19.0);
  EXPECT_EQ(c[1][2], 22.0);
  EXPECT_EQ(c[2][1], 43.0);
  EXPECT_EQ(c[2][2], 50.0);
  // Terms taken in ascending k from 0.0: (1e16 + 1) - 1e16 loses the 1,
  // another order would keep it.
  DMatrix p{{1e16, 1.0, -1e16}};
  DMatrix q{{1}, {1}, {1}};
  DMatrix r(1, 1);
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the last term brings the
  // sum to 0.
  matrix_multiply(p, q, r, 1, 3, 1);
  EXPECT_EQ(r[1][1], 0.0);
}

// An empty inner sum is 0.0 and must still be stored, so the 2 by 3 block is overwritten. Taking
// even one term would give 3 * 5 = 15 instead.
TEST(MatrixMultiply, EmptyInnerDimensionFillsTheBlockWithZeros) {
  DMatrix a = filled(2, 1, 3.0);
  DMatrix b = filled(1, 3, 5.0);
  DMatrix c = filled(3, 4, kGuard);
  matrix_multiply(a, b, c, 2, 0, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j)
      EXPECT_EQ(c[i][j], (i <= 2 && j <= 3) ? 0.0 : kGuard) << i << "," << j;
}

TEST(MatrixVectorProd, ValuesRangesAndEmptyRow) {
  DMatrix a{{1, 2, 3}, {4, 5, 6}};
  DVector x{1, -1, 2};
  DVector y{kGuard, kGuard, kGuard};
  EXPECT_EQ(matrix_vector_prod(a, x, y, 2, 3), 0);
  EXPECT_EQ(y[1], 5.0);
  EXPECT_EQ(y[2], 11.0);
  EXPECT_EQ(y[3], kGuard);

  // With no columns each requested row is an empty sum, so z[1] and z[2] become 0.0 while z[3]
  // lies outside the two rows.
  DVector z{kGuard, kGuard, kGuard};
  matrix_vector_prod(a, x, z, 2, 0);
  EXPECT_EQ(z[1], 0.0);
  EXPECT_EQ(z[2], 0.0);
  EXPECT_EQ(z[3], kGuard);

  // Only the first ncol entries of x and columns of a are read.
  DVector w{kGuard, kGuard, kGuard};
  // Two columns give 1*1 + 2*(-1) = -1; reading the third as well would give 5.
  matrix_vector_prod(a, x, w, 1, 2);
  EXPECT_EQ(w[1], -1.0);
  EXPECT_EQ(w[2], kGuard);
}

// The row sums are 1*5 + 2*6 = 17 and 3*5 + 4*6 = 39, so the form is 1*17 + 2*39 = 95. A zero
// count on either side leaves an empty sum.
TEST(VectorMatrixVector, BilinearFormAndGrouping) {
  DVector x{1, 2};
  DMatrix a{{1, 2}, {3, 4}};
  DVector y{5, 6};
  EXPECT_EQ(vector_matrix_vector(x, a, y, 2, 2), 95.0);
  EXPECT_EQ(vector_matrix_vector(x, a, y, 0, 2), 0.0);
  EXPECT_EQ(vector_matrix_vector(x, a, y, 2, 0), 0.0);
  EXPECT_EQ(vector_matrix_vector(x, a, y, 1, 2), 17.0);  // 5 + 12
  // (a * x) * y, not a * (x * y): 1e308 * 10 overflows before the 0.1.
  DVector big_x{10.0};
  DMatrix big_a{{1e308}};
  DVector small_y{0.1};
  EXPECT_EQ(vector_matrix_vector(big_x, big_a, small_y, 1, 1), INFINITY);
}

TEST(MatrixSum, ElementwiseAndIntoEitherOperand) {
  DMatrix a{{1, 2, 3}, {4, 5, 6}};
  DMatrix b{{10, 20, 30}, {40, 50, 60}};
  DMatrix c = filled(3, 3, kGuard);
  EXPECT_EQ(matrix_sum(a, b, c, 2, 2), 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      EXPECT_EQ(c[i][j], (i <= 2 && j <= 2) ? a[i][j] + b[i][j] : kGuard) << i << "," << j;

  // Writing into an operand works only if each cell is read before it is stored. From here on a
  // holds the sums, while b is still unchanged.
  matrix_sum(a, b, a, 2, 3);  // c = a
  const double sum[2][3] = {{11, 22, 33}, {44, 55, 66}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(a[i][j], sum[i - 1][j - 1]);

  // b is overwritten here, so the check rebuilds its old entries as 10 * (3 * (i - 1) + j). At
  // (2,3) that is 66 + 60 = 126.
  matrix_sum(a, b, b, 2, 3);  // c = b
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(b[i][j], sum[i - 1][j - 1] + 10.0 * (3 * (i - 1) + j));
}

// Comparing bits is needed because -0.0 == 0.0 is true and a NaN never equals itself. memcpy reads
// the representation without breaking the aliasing rules.
std::uint64_t bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double from_bits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

TEST(Copies, BitForBitOverTheirRangeOnly) {
  // The nonzero low bits make this NaN distinguishable from a default one, so a copy that replaced
  // it with another NaN would fail.
  const double payload_nan = from_bits(0x7FF800000000BEEFull);
  DVector src{payload_nan, -0.0, INFINITY, 4.5};
  DVector dst{kGuard, kGuard, kGuard, kGuard};
  copy_vector(src, dst, 3);
  EXPECT_EQ(bits(dst[1]), bits(payload_nan));
  EXPECT_EQ(bits(dst[2]), bits(-0.0));
  EXPECT_EQ(dst[3], INFINITY);
  EXPECT_EQ(dst[4], kGuard);
  DVector untouched{kGuard};
  copy_vector(src, untouched, 0);
  copy_vector(src, untouched, -1);
  EXPECT_EQ(untouched[1], kGuard);

  DMatrix m{{1, payload_nan, 3}, {-0.0, 5, 6}};
  DMatrix n = filled(3, 3, kGuard);
  copy_matrix(m, n, 2, 2);
  EXPECT_EQ(n[1][1], 1.0);
  EXPECT_EQ(bits(n[1][2]), bits(payload_nan));
  EXPECT_EQ(bits(n[2][1]), bits(-0.0));
  EXPECT_EQ(n[2][2], 5.0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(n[i][3], kGuard);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(n[3][j], kGuard);
  DMatrix empty = filled(1, 1, kGuard);
  copy_matrix(m, empty, 0, 3);
  copy_matrix(m, empty, 2, 0);
  EXPECT_EQ(empty[1][1], kGuard);
}

// Unlike an empty inner dimension, a zero or negative count on the output's own rows or columns
// leaves no cell to fill, so not even zeros are stored.
TEST(Kernels, NonPositiveCountsWriteNothing) {
  DMatrix a = filled(2, 2, 1.0);
  DMatrix c = filled(2, 2, kGuard);
  DVector x{1, 1};
  DVector y{kGuard, kGuard};
  EXPECT_EQ(matrix_sum(a, a, c, 0, 2), 0);
  EXPECT_EQ(matrix_sum(a, a, c, 2, -1), 0);
  EXPECT_EQ(matrix_multiply(a, a, c, 0, 2, 2), 0);
  EXPECT_EQ(matrix_multiply(a, a, c, 2, 2, 0), 0);
  EXPECT_EQ(matrix_vector_prod(a, x, y, 0, 2), 0);
  EXPECT_EQ(matrix_vector_prod(a, x, y, -2, 2), 0);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(y[i], kGuard);
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(c[i][j], kGuard);
  }
}

// Products with a zero factor must not be skipped: c[1][2] is NaN*0 + 1*1 = NaN and c[2][2] is
// inf*0 + 2*1 = NaN. c[2][1] is inf*1 + 2*0 and stays infinite.
TEST(Kernels, NanAndInfinityFlowThrough) {
  DMatrix a{{NAN, 1}, {INFINITY, 2}};
  DMatrix b{{1, 0}, {0, 1}};
  DMatrix c(2, 2);
  matrix_multiply(a, b, c, 2, 2, 2);
  EXPECT_TRUE(std::isnan(c[1][1]));
  EXPECT_TRUE(std::isnan(c[1][2]));  // NaN * 0
  EXPECT_EQ(c[2][1], INFINITY);
  EXPECT_TRUE(std::isnan(c[2][2]));  // inf * 0
  DVector x{1, 1};
  DVector y(2);
  matrix_vector_prod(a, x, y, 2, 2);
  EXPECT_TRUE(std::isnan(y[1]));
  EXPECT_EQ(y[2], INFINITY);
  EXPECT_TRUE(std::isnan(matrix_trace(a, 2)));
  EXPECT_TRUE(std::isnan(vector_matrix_vector(x, a, x, 2, 2)));
  matrix_sum(a, b, c, 2, 2);
  EXPECT_TRUE(std::isnan(c[1][1]));
  EXPECT_EQ(c[2][1], INFINITY);
}

}  // namespace
