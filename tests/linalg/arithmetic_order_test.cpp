// The sequential arithmetic, pinned bit for bit on small fixtures chosen so
// that another order of the subtractions, a sum formed before it is
// subtracted, or a division in place of a reciprocal (and the other way
// round) changes the last bit.  Each test first checks that its fixture
// does tell the alternatives apart.  Faster versions of these routines
// must reproduce exactly these results.
#include <gtest/gtest.h>

#include <cmath>

#include "spatsa_linalg.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;
using spatsa_test::IVector;

// Diagonally dominant, so no row is exchanged and the factors follow the
// textbook formulas below.
const double A[3][3] = {{-3.07, -0.12, 0.68}, {0.04, 3.28, 0.0}, {0.32, -0.09, -3.44}};
const double B[3] = {2.2, -4.31, -2.72};

TEST(ArithmeticOrder, LudcmpMultipliesByTheReciprocalAndSubtractsOneTermAtATime) {
  const double r1 = 1.0 / A[0][0];
  const double l21 = A[1][0] * r1, l31 = A[2][0] * r1;
  const double u22 = A[1][1] - l21 * A[0][1];
  const double u23 = A[1][2] - l21 * A[0][2];
  const double l32 = (A[2][1] - l31 * A[0][1]) * (1.0 / u22);
  const double u33 = (A[2][2] - l31 * A[0][2]) - l32 * u23;
  // The fixture separates the alternatives.
  ASSERT_TRUE(l21 != A[1][0] / A[0][0] || l31 != A[2][0] / A[0][0]);
  ASSERT_NE(u33, A[2][2] - (l31 * A[0][2] + l32 * u23));

  DMatrix a{{A[0][0], A[0][1], A[0][2]}, {A[1][0], A[1][1], A[1][2]}, {A[2][0], A[2][1], A[2][2]}};
  IVector pivot_rows(3);
  double parity;
  ludcmp(a, 3, pivot_rows, &parity);
  ASSERT_EQ(pivot_rows[1], 1);
  ASSERT_EQ(pivot_rows[2], 2);
  EXPECT_EQ(a[2][1], l21);
  EXPECT_EQ(a[3][1], l31);
  EXPECT_EQ(a[2][2], u22);
  EXPECT_EQ(a[2][3], u23);
  EXPECT_EQ(a[3][2], l32);
  EXPECT_EQ(a[3][3], u33);
}

TEST(ArithmeticOrder, LubksbSubtractsOneTermAtATimeAndDividesByThePivot) {
  DMatrix a{{A[0][0], A[0][1], A[0][2]}, {A[1][0], A[1][1], A[1][2]}, {A[2][0], A[2][1], A[2][2]}};
  IVector pivot_rows(3);
  double parity;
  ludcmp(a, 3, pivot_rows, &parity);
  ASSERT_EQ(pivot_rows[1], 1);
  ASSERT_EQ(pivot_rows[2], 2);
  ASSERT_EQ(pivot_rows[3], 3);

  const double y1 = B[0];
  const double y2 = B[1] - a[2][1] * y1;
  const double y3 = (B[2] - a[3][1] * y1) - a[3][2] * y2;
  const double x3 = y3 / a[3][3];
  const double x2 = (y2 - a[2][3] * x3) / a[2][2];
  const double x1 = ((y1 - a[1][2] * x2) - a[1][3] * x3) / a[1][1];
  ASSERT_NE(y3, B[2] - (a[3][1] * y1 + a[3][2] * y2));
  ASSERT_NE(x1, (y1 - (a[1][2] * x2 + a[1][3] * x3)) / a[1][1]);
  ASSERT_NE(x1, ((y1 - a[1][2] * x2) - a[1][3] * x3) * (1.0 / a[1][1]));

  DVector b{B[0], B[1], B[2]};
  lubksb(a, 3, pivot_rows, b);
  EXPECT_EQ(b[1], x1);
  EXPECT_EQ(b[2], x2);
  EXPECT_EQ(b[3], x3);
}

TEST(ArithmeticOrder, CholdcDividesByThePivotAndSubtractsInDescendingOrder) {
  const double c[3][3] = {{3.058, 1.031, -1.167}, {1.031, 1.87, -0.24}, {-1.167, -0.24, 2.05}};
  const double l11 = std::sqrt(c[0][0]);
  const double l21 = c[0][1] / l11, l31 = c[0][2] / l11;
  const double l22 = std::sqrt(c[1][1] - l21 * l21);
  const double l32 = (c[1][2] - l21 * l31) / l22;
  const double l33 = std::sqrt((c[2][2] - l32 * l32) - l31 * l31);  // k = 2, then k = 1
  ASSERT_NE(l21, c[0][1] * (1.0 / l11));
  ASSERT_NE(l33, std::sqrt((c[2][2] - l31 * l31) - l32 * l32));

  DMatrix a{{c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]}};
  DMatrix lower(3, 3);
  ASSERT_EQ(choldc(a, 3, lower), 0);
  EXPECT_EQ(lower[1][1], l11);
  EXPECT_EQ(lower[2][1], l21);
  EXPECT_EQ(lower[3][1], l31);
  EXPECT_EQ(lower[2][2], l22);
  EXPECT_EQ(lower[3][2], l32);
  EXPECT_EQ(lower[3][3], l33);
}

TEST(ArithmeticOrder, InverseAveragesWithTheTransposeTimesAHalf) {
  // For (1, 2; 3, 4) the columns solved by lubksb are not symmetric; the
  // result is (x_ij + x_ji) * 0.5 of exactly those columns.
  DMatrix a{{1, 2}, {3, 4}};
  DMatrix lu(a);
  IVector pivot_rows(2);
  double parity;
  ludcmp(lu, 2, pivot_rows, &parity);
  double x[3][3];
  for (int j = 1; j <= 2; ++j) {
    DVector e{j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0};
    lubksb(lu, 2, pivot_rows, e);
    for (int i = 1; i <= 2; ++i) x[i][j] = e[i];
  }
  ASSERT_NE(x[1][2], x[2][1]);
  DMatrix inv(2, 2);
  matrix_inverse(a, inv, 2);
  EXPECT_EQ(inv[1][1], x[1][1]);
  EXPECT_EQ(inv[2][2], x[2][2]);
  EXPECT_EQ(inv[1][2], (x[1][2] + x[2][1]) * 0.5);
  EXPECT_EQ(inv[2][1], inv[1][2]);
}

}  // namespace
