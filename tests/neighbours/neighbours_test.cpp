// NeighbourIndex: k nearest against a brute-force search (distances, and
// the set wherever no tie straddles the k-th place), strided storage,
// coincident points, k above the point count, non-finite queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "neighbours/neighbours.h"

namespace {

using spatsa::NeighbourIndex;
using spatsa::PlanarPoints;

std::vector<double> brute_force_squared(const std::vector<double>& xz,
                                        std::size_t stride, double qx,
                                        double qz) {
  std::vector<double> d;
  for (std::size_t i = 0; i * stride < xz.size(); ++i) {
    const double dx = xz[i * stride] - qx, dz = xz[i * stride + 1] - qz;
    d.push_back(dx * dx + dz * dz);
  }
  std::sort(d.begin(), d.end());
  return d;
}

TEST(NeighbourIndex, AgreesWithBruteForceOnStridedRows) {
  // Rows of four values (x, z, y, covariate), as a row-major site table.
  constexpr std::size_t kStride = 4, kCount = 2000;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> coordinate(0.0, 100.0);
  std::vector<double> rows(kCount * kStride, -1.0);
  for (std::size_t i = 0; i < kCount; ++i) {
    rows[i * kStride] = coordinate(gen);
    rows[i * kStride + 1] = coordinate(gen);
  }
  auto index = NeighbourIndex::build({rows.data(), rows.data() + 1, kStride, kCount});
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->size(), kCount);
  for (std::size_t k : {std::size_t{1}, std::size_t{19}, std::size_t{50}}) {
    for (int q = 0; q < 50; ++q) {
      const double qx = coordinate(gen) * 1.2 - 10.0, qz = coordinate(gen);
      std::vector<std::uint32_t> found(k);
      std::vector<double> d2(k);
      ASSERT_EQ(index->nearest(qx, qz, k, found.data(), d2.data()), k);
      const std::vector<double> expected = brute_force_squared(rows, kStride, qx, qz);
      for (std::size_t r = 0; r < k; ++r) {
        EXPECT_EQ(d2[r], expected[r]) << "k " << k << " rank " << r;
        const double dx = rows[found[r] * kStride] - qx;
        const double dz = rows[found[r] * kStride + 1] - qz;
        EXPECT_EQ(dx * dx + dz * dz, d2[r]);
      }
      std::vector<std::uint32_t> sorted = found;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    }
  }
}

// nearest_below: the k nearest among the points whose label is below the
// limit, against a brute-force search over those points alone; fewer when
// fewer are admitted, none when none is.
TEST(NeighbourIndex, NearestBelowAdmitsOnlyLabelsUnderTheLimit) {
  constexpr std::size_t kCount = 1500;
  std::mt19937_64 gen(8);
  std::uniform_real_distribution<double> coordinate(0.0, 100.0);
  std::vector<double> xz(kCount * 2);
  for (double& v : xz) v = coordinate(gen);
  std::vector<std::uint32_t> label(kCount);
  for (std::size_t i = 0; i < kCount; ++i) label[i] = static_cast<std::uint32_t>((i * 7919) % kCount);
  auto index = NeighbourIndex::build({xz.data(), xz.data() + 1, 2, kCount});
  ASSERT_NE(index, nullptr);
  struct Case {
    std::uint32_t limit;
    std::size_t k, expected;
  } cases[] = {{1500, 30, 30}, {750, 30, 30}, {40, 30, 30}, {12, 30, 12}, {0, 5, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    for (int q = 0; q < 20; ++q) {
      const double qx = coordinate(gen), qz = coordinate(gen);
      std::vector<double> admitted;
      for (std::size_t i = 0; i < kCount; ++i) {
        if (label[i] >= c.limit) continue;
        const double dx = xz[2 * i] - qx, dz = xz[2 * i + 1] - qz;
        admitted.push_back(dx * dx + dz * dz);
      }
      std::sort(admitted.begin(), admitted.end());
      std::vector<std::uint32_t> found(c.k);
      std::vector<double> d2(c.k);
      ASSERT_EQ(index->nearest_below(qx, qz, c.k, label.data(), c.limit, found.data(), d2.data()), c.expected)
          << "limit " << c.limit;
      for (std::size_t r = 0; r < c.expected; ++r) {
        EXPECT_LT(label[found[r]], c.limit);
        EXPECT_EQ(d2[r], admitted[r]) << "limit " << c.limit << " rank " << r;
      }
    }
  }
}

TEST(NeighbourIndex, CoincidentPointsLowerIndexFirstAndSmallTables) {
  // Five points at one place, one apart: a query there returns the five in
  // index order, then the sixth; asking for more than there are gives all.
  const std::vector<double> x = {3, 3, 3, 3, 3, 9};
  const std::vector<double> z = {1, 1, 1, 1, 1, 1};
  auto index = NeighbourIndex::build({x.data(), z.data(), 1, x.size()});
  ASSERT_NE(index, nullptr);
  std::vector<std::uint32_t> found(10, 99);
  std::vector<double> d2(10, -1);
  ASSERT_EQ(index->nearest(3, 1, 10, found.data(), d2.data()), 6u);
  for (std::uint32_t r = 0; r < 5; ++r) {
    EXPECT_EQ(found[r], r);
    EXPECT_EQ(d2[r], 0.0);
  }
  EXPECT_EQ(found[5], 5u);
  EXPECT_EQ(d2[5], 36.0);
}

TEST(NeighbourIndex, RefusedQueriesAndInputs) {
  const std::vector<double> x = {0, 1}, z = {0, 1};
  auto index = NeighbourIndex::build({x.data(), z.data(), 1, 2});
  ASSERT_NE(index, nullptr);
  std::uint32_t found[2] = {7, 7};
  double d2[2] = {5, 5};
  EXPECT_EQ(index->nearest(NAN, 0, 2, found, d2), 0u);
  EXPECT_EQ(index->nearest(0, INFINITY, 2, found, d2), 0u);
  EXPECT_EQ(index->nearest(0, 0, 0, found, d2), 0u);
  EXPECT_EQ(found[0], 7u);
  EXPECT_EQ(NeighbourIndex::build({nullptr, z.data(), 1, 2}), nullptr);
  auto empty = NeighbourIndex::build({x.data(), z.data(), 1, 0});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->nearest(0, 0, 2, found, d2), 0u);
}

}  // namespace
