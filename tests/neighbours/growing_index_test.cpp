// GrowingNeighbourIndex: at every stage of the growth, the k nearest of
// the points added so far against a brute-force search over exactly those
// points; k above the count; an empty index; the end of the points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "neighbours/growing_index.h"

namespace {

using spatsa::GrowingNeighbourIndex;

TEST(GrowingNeighbourIndex, SeesExactlyThePointsAddedSoFar) {
  constexpr std::size_t kCount = 1500, kStride = 3;
  std::mt19937_64 gen(4);
  std::uniform_real_distribution<double> u(0.0, 50.0);
  std::vector<double> rows(kCount * kStride);
  for (std::size_t i = 0; i < kCount; ++i) {
    rows[i * kStride] = u(gen);
    rows[i * kStride + 1] = u(gen);
    rows[i * kStride + 2] = -1.0;
  }
  // A few coincident points, which a tie must not lose.
  for (std::size_t i = 100; i < 110; ++i) {
    rows[i * kStride] = rows[7 * kStride];
    rows[i * kStride + 1] = rows[7 * kStride + 1];
  }
  auto index = GrowingNeighbourIndex::create({rows.data(), rows.data() + 1, kStride, kCount});
  ASSERT_NE(index, nullptr);
  std::uint32_t found[30];
  double d2[30];
  EXPECT_EQ(index->nearest(1.0, 1.0, 5, found, d2), 0u);
  for (std::size_t t = 0; t < kCount; ++t) {
    const double qx = rows[t * kStride], qz = rows[t * kStride + 1];
    const std::size_t k = std::min<std::size_t>(30, t);
    ASSERT_EQ(index->nearest(qx, qz, 30, found, d2), k) << t;
    if (t % 7 == 0 || t < 40 || (t >= 100 && t < 115)) {
      std::vector<double> expected;
      for (std::size_t i = 0; i < t; ++i) {
        const double dx = rows[i * kStride] - qx, dz = rows[i * kStride + 1] - qz;
        expected.push_back(dx * dx + dz * dz);
      }
      std::sort(expected.begin(), expected.end());
      for (std::size_t r = 0; r < k; ++r) {
        EXPECT_LT(found[r], t) << "a point not yet added, at " << t;
        EXPECT_EQ(d2[r], expected[r]) << t << " rank " << r;
      }
      std::vector<std::uint32_t> sorted(found, found + k);
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << t;
    }
    ASSERT_TRUE(index->add_next());
    EXPECT_EQ(index->added(), t + 1);
  }
  EXPECT_FALSE(index->add_next());
  EXPECT_EQ(index->nearest(NAN, 1.0, 5, found, d2), 0u);
  EXPECT_EQ(index->nearest(1.0, 1.0, 0, found, d2), 0u);
}

}  // namespace
