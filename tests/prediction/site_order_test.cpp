// spatial_order: the Z-order of points is one sorted permutation whatever
// the number of pieces it is sorted in (odd counts, whose last piece has
// no partner in a merge, included), non-finite points last, and the order
// follows the Z-curve: the four quadrants of the bounding box one after
// another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "prediction/kriging.h"

namespace {

using spatsa::prediction::OrderedSite;
using spatsa::prediction::spatial_order;

std::vector<OrderedSite> order_of(const std::vector<double>& x, const std::vector<double>& z,
                                  int workers) {
  const int n = static_cast<int>(x.size());
  std::vector<OrderedSite> order(n), scratch(n);
  spatial_order(x.data(), z.data(), 1, n, workers, order.data(), scratch.data());
  return order;
}

TEST(SpatialOrder, OneSortedPermutationForAnyNumberOfPieces) {
  const int n = 30001;  // seven pieces of 4096 and a bit
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  std::vector<double> x(n), z(n);
  for (int i = 0; i < n; ++i) {
    x[i] = u(gen);
    z[i] = u(gen);
  }
  for (int i = 0; i < n; i += 997) x[i] = std::numeric_limits<double>::quiet_NaN();
  for (int i = 5; i < n; i += 1999) z[i] = -std::numeric_limits<double>::infinity();
  for (int i = 100; i < 200; ++i) {  // coincident points: ties by index
    x[i] = 1.0;
    z[i] = 2.0;
  }
  const std::vector<OrderedSite> one = order_of(x, z, 1);
  std::vector<int> seen(n, 0);
  for (int t = 0; t < n; ++t) {
    ++seen[one[t].index];
    if (t > 0) {
      ASSERT_TRUE(one[t - 1].key < one[t].key ||
                  (one[t - 1].key == one[t].key && one[t - 1].index < one[t].index))
          << "at " << t;
    }
    const int i = one[t].index;
    const bool finite = std::isfinite(x[i]) && std::isfinite(z[i]);
    EXPECT_EQ(finite, one[t].key != ~std::uint64_t{0}) << i;
  }
  for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << i;
  for (int workers : {2, 3, 5, 7, 8, 64}) {
    const std::vector<OrderedSite> many = order_of(x, z, workers);
    for (int t = 0; t < n; ++t) {
      ASSERT_EQ(many[t].index, one[t].index) << "workers " << workers << " at " << t;
      ASSERT_EQ(many[t].key, one[t].key) << "workers " << workers << " at " << t;
    }
  }
}

TEST(SpatialOrder, FollowsTheZCurveThroughTheQuadrants) {
  // One point in each quadrant of [0, 1]^2 and the corners: the Z-curve
  // visits lower left, lower right, upper left, upper right.
  const std::vector<double> x = {0.75, 0.25, 0.75, 0.25, 0.0, 1.0};
  const std::vector<double> z = {0.75, 0.75, 0.25, 0.25, 0.0, 1.0};
  const std::vector<OrderedSite> order = order_of(x, z, 1);
  const int want[] = {4, 3, 2, 1, 0, 5};
  for (int t = 0; t < 6; ++t) EXPECT_EQ(order[t].index, want[t]) << t;
}

}  // namespace
