// maxvector, minvector, dmaxclass, imaxclass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "spatsa_stats.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DVector;
using spatsa_test::IVector;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Extremes, LargestSmallestAndPosition) {
  struct Case {
    DVector v;
    double max, min;
    int position;
  };
  Case cases[] = {
      {{3, 7, 7, 1}, 7, 1, 2},
      {{2, 5, 5, 1}, 5, 1, 2},           // ties: the first largest
      {{-4, -9, -4}, -4, -9, 1},
      {{1, 2, 3, 4, 5}, 5, 1, 5},
      {{-0.5}, -0.5, -0.5, 1},
      {{2, kNaN, 3, kNaN}, 3, 2, 3},     // a NaN after the first never wins
      {{-INFINITY, INFINITY}, INFINITY, -INFINITY, 2},
  };
  for (Case& c : cases) {
    const int n = c.v.size();
    EXPECT_EQ(maxvector(c.v, n), c.max) << "n = " << n;
    EXPECT_EQ(minvector(c.v, n), c.min) << "n = " << n;
    EXPECT_EQ(dmaxclass(c.v, n), c.position) << "n = " << n;
  }
}

TEST(Extremes, NaNInFirstPlaceStays) {
  DVector v{kNaN, 1, 2};
  EXPECT_TRUE(std::isnan(maxvector(v, 3)));
  EXPECT_TRUE(std::isnan(minvector(v, 3)));
  EXPECT_EQ(dmaxclass(v, 3), 1);
}

TEST(Extremes, IntegerPositionComparesSigned) {
  IVector a{-4, -9, -4};
  EXPECT_EQ(imaxclass(a, 3), 1);
  IVector b{-1, 0, -2147483647 - 1, 2147483647, 2147483647};
  EXPECT_EQ(imaxclass(b, 5), 4);
  IVector c{5, 5, 5};
  EXPECT_EQ(imaxclass(c, 3), 1);
}

// A null vector proves nothing is read: any access would fault (and the
// sanitizer build reports it).
TEST(Extremes, ShortCountsReadNothing) {
  for (int n : {0, -1, -2147483647 - 1}) {
    EXPECT_TRUE(std::isnan(maxvector(nullptr, n))) << n;
    EXPECT_TRUE(std::isnan(minvector(nullptr, n))) << n;
  }
  for (int n : {1, 0, -5}) {
    EXPECT_EQ(dmaxclass(nullptr, n), 1) << n;
    EXPECT_EQ(imaxclass(nullptr, n), 1) << n;
  }
  // n = 1 reads the one element it has.
  DVector one{4.5};
  EXPECT_EQ(maxvector(one, 1), 4.5);
  EXPECT_EQ(minvector(one, 1), 4.5);
}

}  // namespace
