// matrix_inverse, matrix_inverse_diag and matrix_logdet on the worked
// matrices: log |det|, the symmetrised inverse, the pivots, the factors left
// in `a`, singular input, order zero and NaN / infinity flowing through.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spatsa_linalg.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;

// Tests three routines that rest on the same LU factorisation with scaled pivoting. The table test
// runs them on copies of one matrix and compares the results exactly, because equal pivots must
// give the same inverse, factors and log |det|. The routines overwrite their input with the
// factors, so copies are taken before the first call. The remaining tests cover singular, empty
// and non-finite input. The guard value marks output cells that a call has to fill or has to leave
// alone.
constexpr double kGuard = -7777.25;

DMatrix filled(int n, double v) {
  DMatrix m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m[i][j] = v;
  return m;
}

struct InverseCase {
  const char* name;
  DMatrix a;
  double log_det;
  DMatrix inverse;             // expected symmetrised inverse
  std::vector<double> pivots;  // expected diag
};

TEST(MatrixInverse, WorkedMatrices) {
  // In (1,2;3,4) the row scales are 1/2 and 1/4, so column 1 compares 1/2 with 3/4 and takes row
  // 2. The pivots are then 3 and 2 - 4/3 = 2/3, whose product 2 gives log 2 = 0.6931.
  InverseCase cases[] = {
      {"(4,2;2,3)", {{4, 2}, {2, 3}}, 2.0794415416798357,
       {{0.375, -0.25}, {-0.25, 0.5}}, {4, 2}},
      // Determinant -2: only its magnitude reaches the result, and inv is
      // the symmetric part of the true inverse (-2, 1; 1.5, -0.5).
      {"(1,2;3,4)", {{1, 2}, {3, 4}}, 0.6931471805599453,
       {{-2, 1.25}, {1.25, -0.5}}, {3, 2.0 / 3.0}},
      {"1x1 (-2)", {{-2}}, 0.6931471805599453, {{-0.5}}, {-2}},
      // Two pivots of 1 after one exchange.
      {"(0,1;1,0)", {{0, 1}, {1, 0}}, 0.0, {{0, 1}, {1, 0}}, {1, 1}},
      {"scaled pivoting 3x3", {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}}, std::log(16.0),
       // Inverse (0.75,-0.3125,-0.375; 0.5,-0.375,-0.25; -1,1,1) averaged
       // with its transpose.
       {{0.75, 0.09375, -0.6875}, {0.09375, -0.375, 0.375}, {-0.6875, 0.375, 1}},
       {2, -8, 1}},
  };
  for (InverseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.rows();
    DMatrix copy_for_diag(c.a);
    DMatrix copy_for_logdet(c.a);
    DMatrix inv = filled(n, kGuard);
    // This call factors c.a in place; the checks below use c.a as the reference factors, not as
    // the input.
    EXPECT_NEAR(matrix_inverse(c.a, inv, n), c.log_det, 4e-16);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        EXPECT_NEAR(inv[i][j], c.inverse[i][j], 4e-15) << i << "," << j;
        EXPECT_EQ(inv[i][j], inv[j][i]);  // exactly symmetric
      }

    DMatrix inv2 = filled(n, kGuard);
    DVector diag(n);
    EXPECT_EQ(matrix_inverse_diag(copy_for_diag, inv2, diag, n), 0);
    for (int i = 1; i <= n; ++i) {
      EXPECT_DOUBLE_EQ(diag[i], c.pivots[i - 1]) << "diag " << i;
      EXPECT_EQ(diag[i], c.a[i][i]);  // the same pivots as matrix_inverse
      for (int j = 1; j <= n; ++j) {
        EXPECT_EQ(inv2[i][j], inv[i][j]);             // the same inverse
        EXPECT_EQ(copy_for_diag[i][j], c.a[i][j]);  // the same factors
      }
    }

    const double log_det = matrix_logdet(copy_for_logdet, n);
    // Exact equality needs the same additions in the same order, from pivot 1 up to n. fabs is
    // needed because a pivot can be negative, such as -8 in the 3x3 case.
    double from_pivots = 0.0;
    for (int i = 1; i <= n; ++i) from_pivots += std::log(std::fabs(diag[i]));
    EXPECT_EQ(log_det, from_pivots);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) EXPECT_EQ(copy_for_logdet[i][j], c.a[i][j]);
  }
}

// The multiplier 2/4 = 0.5 is stored below the diagonal and the second pivot is 3 - 0.5 * 2 = 2.
// The unit diagonal of L is not stored.
TEST(MatrixInverse, LeavesTheLuFactorsInA) {
  DMatrix a{{4, 2}, {2, 3}};
  DMatrix inv(2, 2);
  matrix_inverse(a, inv, 2);
  EXPECT_EQ(a[1][1], 4.0);
  EXPECT_EQ(a[1][2], 2.0);
  EXPECT_EQ(a[2][1], 0.5);
  EXPECT_EQ(a[2][2], 2.0);
}

// A zero pivot becomes 1e-20, so it adds log(1e-20) rather than -infinity. For (1,2;2,4) the first
// pivot is 2, the second is 2 - 0.5 * 4 = 0, and the result is log 2 + log 1e-20.
TEST(MatrixInverse, SingularInputCountsEachReplacedPivotAsTiny) {
  const double log_tiny = std::log(1e-20);
  EXPECT_NEAR(log_tiny, -46.0517, 1e-4);
  struct Case {
    const char* name;
    DMatrix a;
    double log_det;
  };
  Case cases[] = {
      {"(0,1;0,2)", {{0, 1}, {0, 2}}, log_tiny + std::log(1.0)},
      {"1x1 zero", {{0}}, log_tiny},
      {"all-zero 3x3", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 3 * log_tiny},
      {"(1,2;2,4)", {{1, 2}, {2, 4}}, std::log(2.0) + log_tiny},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.rows();
    DMatrix for_logdet(c.a);
    DMatrix inv(n, n);
    EXPECT_NEAR(matrix_inverse(c.a, inv, n), c.log_det, 1e-13);
    EXPECT_NEAR(matrix_logdet(for_logdet, n), c.log_det, 1e-13);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) EXPECT_FALSE(std::isnan(inv[i][j])) << i << "," << j;
  }
}

// The arrays hold one real element, so a write at index 1 would show although the order passed is
// 0 or negative.
TEST(MatrixInverse, OrderZeroReturnsZeroAndTouchesNothing) {
  DMatrix a{{3}};
  DMatrix inv{{kGuard}};
  DVector diag{kGuard};
  for (int n : {0, -2}) {
    EXPECT_EQ(matrix_inverse(a, inv, n), 0.0);
    EXPECT_EQ(matrix_inverse_diag(a, inv, diag, n), 0);
    EXPECT_EQ(matrix_logdet(a, n), 0.0);
    EXPECT_EQ(a[1][1], 3.0);
    EXPECT_EQ(inv[1][1], kGuard);
    EXPECT_EQ(diag[1], kGuard);
  }
}

TEST(MatrixInverse, NanAndInfinityFlowThroughWithoutACrash) {
  DMatrix cases[] = {
      {{NAN, 1}, {1, 2}},
      {{1, NAN}, {NAN, 2}},
      {{INFINITY, 1}, {1, 2}},
      {{NAN, NAN}, {NAN, NAN}},
  };
  for (DMatrix& a : cases) {
    DMatrix for_logdet(a);
    DMatrix inv(2, 2);
    const double log_det = matrix_inverse(a, inv, 2);
    EXPECT_TRUE(std::isnan(log_det) || std::isinf(log_det));
    const double alone = matrix_logdet(for_logdet, 2);
    EXPECT_TRUE(std::isnan(alone) || std::isinf(alone));
  }
}

}  // namespace
