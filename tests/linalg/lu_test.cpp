// ludcmp / lubksb on the worked matrices: factors, exchange record, parity
// and solutions, including scaled pivoting, the tie, the zero column and the
// columns where every candidate is NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spatsa_linalg.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;
using spatsa_test::IVector;

struct Solve {
  std::vector<double> rhs, solution;
};

struct LuCase {
  const char* name;
  DMatrix a;
  DMatrix factors;  // expected a on return
  std::vector<int> pivot_rows;
  double parity;
  std::vector<Solve> solves;
};

TEST(Ludcmp, WorkedMatrices) {
  LuCase cases[] = {
      {"1x1 (-2): the pivot's sign never enters parity", {{-2}}, {{-2}}, {1}, 1.0,
       {{{3}, {-1.5}}}},
      {"(4,2;2,3) no exchange", {{4, 2}, {2, 3}}, {{4, 2}, {0.5, 2}}, {1, 2}, 1.0,
       {{{0, 1}, {-0.25, 0.5}}, {{1, 0}, {0.375, -0.25}}}},
      // Scales 1/2, 1/6, 1/7: column 1 candidates 1, 2/3, 2/7 keep row 1
      // although row 2 holds the largest entry; column 2 keeps row 2.
      {"scaled pivoting 3x3",
       {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}},
       {{2, 1, 1}, {2, -8, -2}, {-1, -1, 1}},
       {1, 2, 3}, 1.0,
       {{{5, -2, 9}, {1, 1, 2}}}},
      // Scales 1/8, 1/2, 1/8.  Column 1 ties rows 1 and 2 (row 2 wins) and
      // row 1 moves to row 2 taking its scale 1/8 along; column 2 then ties
      // again at 12/8 and row 3 wins.  Had row 2 kept the scale 1/2, it
      // would have won column 2 with 6.
      {"the scale follows the exchanged row",
       {{8, 4, -1}, {2, -2, -2}, {4, 8, 2}},
       {{2, -2, -2}, {2, 12, 6}, {4, 1, 1}},
       {2, 3, 3}, 1.0,
       {{{11, -2, 14}, {1, 1, 1}}}},
      {"(1,0;2,1000) scale 0.001 keeps row 1", {{1, 0}, {2, 1000}}, {{1, 0}, {2, 1000}},
       {1, 2}, 1.0, {{{1, 2002}, {1, 2}}}},
      // Both candidates of column 1 are 1.0: the later row wins.
      {"tie (1,1;2,-1)", {{1, 1}, {2, -1}}, {{2, -1}, {0.5, 1.5}}, {2, 2}, -1.0,
       {{{3, 0}, {1, 2}}}},
      // Every candidate of column 1 is 0.0: the last row wins, the zero
      // pivot becomes 1e-20 and its multiplier 0.
      {"zero column (0,1;0,2)", {{0, 1}, {0, 2}}, {{1e-20, 2}, {0, 1}}, {2, 2}, -1.0, {}},
      // All candidates NaN (0 * +inf): no row is selected, row j stays.
      {"1x1 zero", {{0}}, {{1e-20}}, {1}, 1.0, {}},
      {"1x1 negative zero", {{-0.0}}, {{1e-20}}, {1}, 1.0, {}},
      {"all-zero 2x2", {{0, 0}, {0, 0}}, {{1e-20, 0}, {0, 1e-20}}, {1, 2}, 1.0, {}},
      // The zero row loses column 1 and is the only candidate of column 2.
      {"zero row met last (0,0;1,2)", {{0, 0}, {1, 2}}, {{1, 2}, {0, 1e-20}}, {2, 2}, -1.0,
       {}},
      {"zero middle row 3x3",
       {{1, 2, 3}, {0, 0, 0}, {2, 1, 1}},
       // Column 1: candidates 1/3, NaN, 1 -> row 3.  Column 2: rows 2 and
       // 3 (now the old row 1, scale 1/3): NaN and 1.5/3 -> row 3.
       {{2, 1, 1}, {0.5, 1.5, 2.5}, {0, 0, 1e-20}},
       {3, 3, 3}, 1.0, {}},
  };
  for (LuCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.rows();
    IVector pivot_rows(n);
    double parity = 0.0;
    ludcmp(c.a, n, pivot_rows, &parity);
    EXPECT_EQ(parity, c.parity);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(pivot_rows[i], c.pivot_rows[i - 1]) << "pivot_rows[" << i << "]";
      for (int j = 1; j <= n; ++j)
        EXPECT_EQ(c.a[i][j], c.factors[i][j]) << "a[" << i << "][" << j << "]";
    }
    for (const Solve& s : c.solves) {
      DVector b(n);
      for (int i = 1; i <= n; ++i) b[i] = s.rhs[i - 1];
      lubksb(c.a, n, pivot_rows, b);
      for (int i = 1; i <= n; ++i) EXPECT_DOUBLE_EQ(b[i], s.solution[i - 1]) << "x[" << i << "]";
    }
  }
}

TEST(Ludcmp, OrderZeroOnlySetsParity) {
  DMatrix a{{5}};
  IVector pivot_rows{-9};
  for (int n : {0, -1}) {
    double parity = -1.0;
    ludcmp(a, n, pivot_rows, &parity);
    EXPECT_EQ(parity, 1.0);
    EXPECT_EQ(a[1][1], 5.0);
    EXPECT_EQ(pivot_rows[1], -9);
    DVector b{7};
    lubksb(a, n, pivot_rows, b);
    EXPECT_EQ(b[1], 7.0);
  }
}

TEST(Ludcmp, RowExchangeMovesValuesNotRowAddresses) {
  DMatrix a{{1, 1}, {2, -1}};
  double* row1 = a[1];
  double* row2 = a[2];
  IVector pivot_rows(2);
  double parity;
  ludcmp(a, 2, pivot_rows, &parity);
  EXPECT_EQ(a.get()[1], row1);
  EXPECT_EQ(a.get()[2], row2);
  EXPECT_EQ(row1[1], 2.0);
}

TEST(Lubksb, ReusesFactorsForManyRightHandSides) {
  DMatrix a{{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}};
  DMatrix original(a);
  IVector pivot_rows(3);
  double parity;
  ludcmp(a, 3, pivot_rows, &parity);
  DMatrix factors(a);
  for (int rhs = 0; rhs < 4; ++rhs) {
    const double x[3] = {1.0 + rhs, -2.0 * rhs, 0.5};
    DVector b(3);
    for (int i = 1; i <= 3; ++i) {
      b[i] = 0.0;
      for (int j = 1; j <= 3; ++j) b[i] += original[i][j] * x[j - 1];
    }
    lubksb(a, 3, pivot_rows, b);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(b[i], x[i - 1], 1e-14) << rhs << ":" << i;
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(a[i][j], factors[i][j]);
}

TEST(Lubksb, LeadingZerosOfThePermutedRightHandSideTakeNoSubtraction) {
  // Factors with a NaN multiplier in row 2: any subtraction that reaches it
  // would turn the result into NaN.  With b = (0, 0, 1) the first nonzero
  // value of the permuted right-hand side is at row 3, so rows 1 and 2
  // subtract nothing in the forward pass; the back pass then only reads the
  // upper factor.
  DMatrix lu{{1, 0, 0}, {NAN, 1, 0}, {0, 0, 2}};
  IVector pivot_rows{1, 2, 3};
  DVector b{0, 0, 1};
  lubksb(lu, 3, pivot_rows, b);
  EXPECT_EQ(b[1], 0.0);
  EXPECT_EQ(b[2], 0.0);
  EXPECT_EQ(b[3], 0.5);

  // -0.0 counts as zero, a NaN as nonzero.
  DVector negative_zero{-0.0, 0, 1};
  lubksb(lu, 3, pivot_rows, negative_zero);
  EXPECT_FALSE(std::isnan(negative_zero[2]));
  DVector with_nan{NAN, 0, 1};
  lubksb(lu, 3, pivot_rows, with_nan);
  EXPECT_TRUE(std::isnan(with_nan[2]));
}

TEST(Lubksb, ExchangesAreReplayedInOrder) {
  // pivot_rows (3, 3, 3): step 1 swaps b1 and b3, step 2 swaps b2 and b3.
  DMatrix identity{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  IVector pivot_rows{3, 3, 3};
  DVector b{10, 20, 30};
  lubksb(identity, 3, pivot_rows, b);
  EXPECT_EQ(b[1], 30.0);
  EXPECT_EQ(b[2], 10.0);
  EXPECT_EQ(b[3], 20.0);
}

TEST(Ludcmp, NanAndInfinityFlowThroughWithoutACrash) {
  DMatrix cases[] = {
      {{NAN, 1}, {2, 3}},
      {{1, 2}, {NAN, NAN}},
      {{NAN, NAN}, {NAN, NAN}},
      {{INFINITY, 1}, {2, 3}},
      {{INFINITY, -INFINITY}, {1, 2}},
  };
  for (DMatrix& a : cases) {
    IVector pivot_rows(2);
    double parity = 0.0;
    ludcmp(a, 2, pivot_rows, &parity);
    for (int j = 1; j <= 2; ++j) {
      EXPECT_GE(pivot_rows[j], j);
      EXPECT_LE(pivot_rows[j], 2);
      EXPECT_NE(a[j][j], 0.0);
    }
    EXPECT_EQ(std::fabs(parity), 1.0);
    DVector b{1, 1};
    lubksb(a, 2, pivot_rows, b);  // must stay in range
  }
}

}  // namespace
