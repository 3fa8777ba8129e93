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

// Every query is answered twice, by the index and by a full scan of the same rows, first over all
// points and then over those a label admits. The generator has a fixed seed, so each run draws the
// same points and queries.
TEST(SpaceNeighbourIndex, AgreesWithBruteForceOnTheSphere) {
  std::mt19937_64 gen(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 2000, stride = 4;
  // Three coordinates fill the first slots of each row of four, and the last keeps -1. A search
  // that stepped by three would read that filler as a coordinate and miss the expected distances.
  std::vector<double> xyz(static_cast<size_t>(n) * stride, -1.0);
  auto on_sphere = [&](double* p) {
    // The arcsine of a uniform draw spreads points evenly by area; a uniform latitude would crowd
    // them at the poles.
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
    // Ranks are compared by squared distance, not by index, so the order of ties does not matter.
    // The allowance grows with the value: 1e-9 near nought, about 0.16 for opposite points, whose
    // squared distance is near 1.6e8.
    for (size_t j = 0; j < k; ++j) EXPECT_NEAR(sq[j], all[j], 1e-9 * (1 + all[j])) << j;
    // The nearest among the points of even index only (label i % 2).
    std::vector<std::uint32_t> parity(n);
    for (int i = 0; i < n; ++i) parity[i] = static_cast<std::uint32_t>(i % 2);
    std::vector<double> even;
    for (int i = 0; i < n; i += 2) {
      double s = 0;
      for (int d = 0; d < 3; ++d) {
        const double diff = xyz[static_cast<size_t>(i) * stride + d] - query[d];
        s += diff * diff;
      }
      even.push_back(s);
    }
    std::sort(even.begin(), even.end());
    // Limit 1 admits label 0 alone, so 1000 of the 2000 points remain, enough to fill all 30
    // places.
    ASSERT_EQ(index->nearest_below(query, k, parity.data(), 1, idx.data(), sq.data()), k);
    for (size_t j = 0; j < k; ++j) {
      EXPECT_EQ(idx[j] % 2, 0u);
      EXPECT_NEAR(sq[j], even[j], 1e-9 * (1 + even[j])) << j;
    }
  }
}

TEST(GrowingSpaceIndex, SeesExactlyThePointsAddedSoFar) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 300;
  std::vector<double> xyz(3 * n);
  for (double& v : xyz) v = 100 * u(gen);
  const auto index = spatsa::GrowingSpaceIndex::create({xyz.data(), 3, static_cast<size_t>(n)});
  ASSERT_TRUE(index);
  std::uint32_t idx[8];
  double sq[8];
  EXPECT_EQ(index->nearest(xyz.data(), 8, idx, sq), 0u);  // nothing added yet
  for (int t = 0; t < n; ++t) {
    // The query is point t itself, asked before it is added. Were it already visible, it would
    // come first at distance nought and fail both checks below.
    const double* q = &xyz[3 * t];
    std::vector<double> earlier;
    for (int i = 0; i < t; ++i) {
      double s = 0;
      for (int d = 0; d < 3; ++d) s += (xyz[3 * i + d] - q[d]) * (xyz[3 * i + d] - q[d]);
      earlier.push_back(s);
    }
    std::sort(earlier.begin(), earlier.end());
    // At t = 3 three neighbours are due; from t = 8 on, eight.
    const size_t want = std::min<size_t>(8, t);
    ASSERT_EQ(index->nearest(q, 8, idx, sq), want) << t;
    for (size_t j = 0; j < want; ++j) {
      EXPECT_LT(idx[j], static_cast<std::uint32_t>(t));
      EXPECT_NEAR(sq[j], earlier[j], 1e-9 * (1 + earlier[j]));
    }
    ASSERT_TRUE(index->add_next());
  }
  EXPECT_FALSE(index->add_next());  // all are in
  EXPECT_EQ(index->added(), static_cast<size_t>(n));
}

TEST(SpaceNeighbourIndex, RefusedQueriesAndInputs) {
  const double xyz[] = {0, 0, 0, 1, 1, 1};
  const auto index = spatsa::SpaceNeighbourIndex::build({xyz, 3, 2});
  ASSERT_TRUE(index);
  std::uint32_t idx[3];
  double sq[3];
  // From this query, point 1 lies at squared distance 0.01 and point 0 at 2.81, hence the order 1,
  // 0 below.
  const double nan_query[] = {0, NAN, 0}, query[] = {1, 1, 0.9};
  EXPECT_EQ(index->nearest(nan_query, 1, idx, sq), 0u);
  EXPECT_EQ(index->nearest(query, 0, idx, sq), 0u);
  ASSERT_EQ(index->nearest(query, 3, idx, sq), 2u);  // fewer points than asked
  EXPECT_EQ(idx[0], 1u);
  EXPECT_EQ(idx[1], 0u);
  EXPECT_FALSE(spatsa::SpaceNeighbourIndex::build({nullptr, 3, 2}));
  // A stride of 2 cannot hold three coordinates a row.
  EXPECT_FALSE(spatsa::SpaceNeighbourIndex::build({xyz, 2, 2}));
}

}  // namespace
