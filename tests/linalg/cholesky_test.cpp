// choldc: the worked factors, the failure result with `lower` untouched,
// the working store in the strict lower triangle, and a = lower aliasing.
#include <gtest/gtest.h>

#include <cmath>

#include "spatsa_linalg.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;

constexpr double kGuard = -7777.25;

void fill(DMatrix& m, double v) {
  for (int i = 1; i <= m.rows(); ++i)
    for (int j = 1; j <= m.cols(); ++j) m[i][j] = v;
}

TEST(Choldc, WorkedFactorsAndWorkingStore) {
  struct Case {
    const char* name;
    DMatrix a;
    DMatrix factor;       // expected `lower`, zeros above the diagonal
    DMatrix a_after;      // expected `a` on return
  };
  const double r2 = std::sqrt(2.0);
  Case cases[] = {
      {"(4,2;2,3)", {{4, 2}, {2, 3}}, {{2, 0}, {1, r2}}, {{4, 2}, {1, 3}}},
      // The entry below the diagonal is never read.
      {"(4,2;99,3)", {{4, 2}, {99, 3}}, {{2, 0}, {1, r2}}, {{4, 2}, {1, 3}}},
      {"1x1 (9)", {{9}}, {{3}}, {{9}}},
      // A 3x3 with an exact factor: L = (2,0,0; 1,3,0; -1,2,4).
      {"3x3 exact",
       {{4, 2, -2}, {-50, 10, 5}, {60, 70, 21}},
       {{2, 0, 0}, {1, 3, 0}, {-1, 2, 4}},
       {{4, 2, -2}, {1, 10, 5}, {-1, 2, 21}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.rows();
    DMatrix lower(n, n);
    fill(lower, kGuard);
    ASSERT_EQ(choldc(c.a, n, lower), 0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        EXPECT_EQ(lower[i][j], c.factor[i][j]) << "lower " << i << "," << j;
        EXPECT_EQ(c.a[i][j], c.a_after[i][j]) << "a " << i << "," << j;
      }
  }
}

TEST(Choldc, NonPositivePivotReturnsOneAndLeavesLowerUntouched) {
  struct Case {
    const char* name;
    DMatrix a;
    DMatrix a_after;
  };
  Case cases[] = {
      // Column 1 gives p1 = 1 and a[2][1] = 2; column 2 finds 1 - 4 = -3.
      {"indefinite (1,2;2,1)", {{1, 2}, {2, 1}}, {{1, 2}, {2, 1}}},
      {"1x1 (0)", {{0}}, {{0}}},
      {"1x1 (-1)", {{-1}}, {{-1}}},
      {"1x1 (-0.0)", {{-0.0}}, {{-0.0}}},
      // Failure at column 2: column 1 of the factor is in a, column 2 on
      // (here a[3][2]) stays as it came in.
      {"fails at column 2",
       {{4, 2, 2}, {0, 1, 0}, {0, 5, 9}},
       {{4, 2, 2}, {1, 1, 0}, {1, 5, 9}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.rows();
    DMatrix lower(n, n);
    fill(lower, kGuard);
    EXPECT_EQ(choldc(c.a, n, lower), 1);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        EXPECT_EQ(lower[i][j], kGuard) << "lower written at " << i << "," << j;
        EXPECT_EQ(c.a[i][j], c.a_after[i][j]) << "a " << i << "," << j;
      }
  }
}

TEST(Choldc, OrderZeroReturnsZeroAndWritesNothing) {
  DMatrix a{{kGuard}};
  DMatrix lower{{kGuard}};
  EXPECT_EQ(choldc(a, 0, lower), 0);
  EXPECT_EQ(choldc(a, -3, lower), 0);
  EXPECT_EQ(a[1][1], kGuard);
  EXPECT_EQ(lower[1][1], kGuard);
}

TEST(Choldc, SameMatrixAsInputAndFactorLeavesTheCompleteFactor) {
  DMatrix a{{4, 2, -2}, {-50, 10, 5}, {60, 70, 21}};
  ASSERT_EQ(choldc(a, 3, a), 0);
  const double factor[3][3] = {{2, 0, 0}, {1, 3, 0}, {-1, 2, 4}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(a[i][j], factor[i - 1][j - 1]) << i << "," << j;
}

TEST(Choldc, NanPivotPassesTheTestAndSpreads) {
  DMatrix a{{NAN, 1}, {0, 4}};
  DMatrix lower(2, 2);
  EXPECT_EQ(choldc(a, 2, lower), 0);
  EXPECT_TRUE(std::isnan(lower[1][1]));
  EXPECT_TRUE(std::isnan(lower[2][1]));
  EXPECT_TRUE(std::isnan(lower[2][2]));
  EXPECT_EQ(lower[1][2], 0.0);
}

TEST(Choldc, InfinityFlowsThroughWithoutACrash) {
  DMatrix a{{INFINITY, 1}, {0, 4}};
  DMatrix lower(2, 2);
  EXPECT_EQ(choldc(a, 2, lower), 0);
  EXPECT_EQ(lower[1][1], INFINITY);
  EXPECT_EQ(lower[2][1], 0.0);  // 1 / inf
  EXPECT_EQ(lower[2][2], 2.0);
}

}  // namespace
