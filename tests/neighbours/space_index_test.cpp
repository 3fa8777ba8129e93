// SpaceNeighbourIndex: the k nearest of random points on a sphere (placed
// as the covariance model places longitude/latitude) against a brute-force
// search, strided storage, and the refused inputs and queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "neighbours/space_index.h"

namespace {

TEST(SpaceNeighbourIndex, AgreesWithBruteForceOnTheSphere) {
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 2000, stride = 4;
  std::vector<double> xyz(static_cast<size_t>(n) * stride, -1.0);
  auto on_sphere = [&](double* p) {
    const double lon = 3.14159 * u(gen), lat = std::asin(u(gen));
    p[0] = 6371 * std::cos(lat) * std::cos(lon);
    p[1] = 6371 * std::cos(lat) * std::sin(lon);
    p[2] = 6371 * std::sin(lat);
  };
  for (int i = 0; i < n; ++i) on_sphere(&xyz[static_cast<size_t>(i) * stride]);
  const auto index = spatsa::SpaceNeighbourIndex::build({xyz.data(), stride, static_cast<size_t>(n)});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), static_cast<size_t>(n));
  for (int q = 0; q < 50; ++q) {
    double query[3];
    on_sphere(query);
    std::vector<double> all(n);
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int d = 0; d < 3; ++d) {
        const double diff = xyz[static_cast<size_t>(i) * stride + d] - query[d];
        s += diff * diff;
      }
      all[i] = s;
    }
    std::sort(all.begin(), all.end());
    const size_t k = 30;
    std::vector<std::uint32_t> idx(k);
    std::vector<double> sq(k);
    ASSERT_EQ(index->nearest(query, k, idx.data(), sq.data()), k);
    for (size_t j = 0; j < k; ++j) EXPECT_NEAR(sq[j], all[j], 1e-9 * (1 + all[j])) << j;
  }
}

TEST(SpaceNeighbourIndex, RefusedQueriesAndInputs) {
  const double xyz[] = {0, 0, 0, 1, 1, 1};
  const auto index = spatsa::SpaceNeighbourIndex::build({xyz, 3, 2});
  ASSERT_TRUE(index);
  std::uint32_t idx[3];
  double sq[3];
  const double nan_query[] = {0, NAN, 0}, query[] = {1, 1, 0.9};
  EXPECT_EQ(index->nearest(nan_query, 1, idx, sq), 0u);
  EXPECT_EQ(index->nearest(query, 0, idx, sq), 0u);
  ASSERT_EQ(index->nearest(query, 3, idx, sq), 2u);  // fewer points than asked
  EXPECT_EQ(idx[0], 1u);
  EXPECT_EQ(idx[1], 0u);
  EXPECT_FALSE(spatsa::SpaceNeighbourIndex::build({nullptr, 3, 2}));
  EXPECT_FALSE(spatsa::SpaceNeighbourIndex::build({xyz, 2, 2}));
}

}  // namespace
