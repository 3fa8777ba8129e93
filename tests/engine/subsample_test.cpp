// The engine's subsample schemes: always m distinct sites (tiny tables,
// n = m, coincident sites), clusters made of the nearest free sites
// (against a brute-force search), the uniform scheme reaching every site
// of a large table, and draws that depend only on the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "engine/engine_internal.h"

namespace {

using spatsa::NeighbourIndex;
using spatsa::RandomStream;
using spatsa::SchemeKind;
using spatsa::SchemeSpec;
using spatsa::SiteStore;
using spatsa::SubsampleDrawer;

// Row-major sites (x, z, y) in a square of side 100; `coincident` of every
// 10 sites share the position of the first site of their ten.
struct Table {
  std::vector<double> rows;
  SiteStore store;
  std::unique_ptr<NeighbourIndex> index;

  Table(int n, int coincident, std::uint64_t seed) : rows(static_cast<std::size_t>(n) * 3) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 100.0);
    for (int i = 0; i < n; ++i) {
      double* r = &rows[static_cast<std::size_t>(i) * 3];
      if (i % 10 != 0 && i % 10 < coincident + 1 && i >= 1) {
        const double* head = &rows[static_cast<std::size_t>(i - i % 10) * 3];
        r[0] = head[0];
        r[1] = head[1];
      } else {
        r[0] = unit(gen);
        r[1] = unit(gen);
      }
      r[2] = 0.0;
    }
    store = SiteStore{rows.data(), n, 3, 1};
    index = NeighbourIndex::build({rows.data(), rows.data() + 1, 3, static_cast<std::size_t>(n)});
  }
  double d2(int a, int b) const {
    const double dx = rows[a * 3] - rows[b * 3], dz = rows[a * 3 + 1] - rows[b * 3 + 1];
    return dx * dx + dz * dz;
  }
};

void expect_distinct_in_range(const std::vector<int>& out, int n, const char* what) {
  std::vector<int> sorted = out;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << what;
  EXPECT_GE(sorted.front(), 0) << what;
  EXPECT_LT(sorted.back(), n) << what;
}

TEST(SubsampleDrawer, AlwaysMDistinctSites) {
  struct Case {
    const char* what;
    int n, coincident;
    SchemeSpec scheme;
  };
  const Case cases[] = {
      {"uniform, m << n", 1000, 0, {SchemeKind::kUniform, 100, 0, 0}},
      {"uniform, n = m", 100, 0, {SchemeKind::kUniform, 100, 0, 0}},
      {"uniform, n = m = 1", 1, 0, {SchemeKind::kUniform, 1, 0, 0}},
      {"clusters 5 x 20", 1000, 0, {SchemeKind::kClusters, 100, 5, 20}},
      {"clusters, n = m", 100, 0, {SchemeKind::kClusters, 100, 5, 20}},
      {"clusters, n = m, one cluster", 20, 0, {SchemeKind::kClusters, 20, 1, 20}},
      {"clusters of one site", 50, 0, {SchemeKind::kClusters, 10, 10, 1}},
      {"clusters, 9 of 10 sites coincident", 200, 9, {SchemeKind::kClusters, 100, 5, 20}},
      {"clusters, n = m, 9 of 10 coincident", 100, 9, {SchemeKind::kClusters, 100, 10, 10}},
      {"clusters, one site per cluster, n = m", 30, 4, {SchemeKind::kClusters, 30, 30, 1}},
  };
  for (const Case& c : cases) {
    Table table(c.n, c.coincident, 11);
    ASSERT_NE(table.index, nullptr);
    SubsampleDrawer drawer(table.store, table.index.get(), c.scheme);
    ASSERT_TRUE(drawer.ok()) << c.what;
    RandomStream stream(5, 0);
    std::vector<int> out(static_cast<std::size_t>(c.scheme.m), -1);
    for (int draw = 0; draw < 200; ++draw) {
      drawer.draw(stream, out.data());
      expect_distinct_in_range(out, c.n, c.what);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(SubsampleDrawer, SitesBeyondAFiniteSquaredDistanceStillCompleteACluster) {
  // Regression: the tree drops sites whose squared distance to the centre
  // overflows, and a cluster came out short (found by fuzz_engine).
  Table table(10, 0, 2);
  for (int i = 0; i < 10; ++i) {
    table.rows[i * 3] = i % 2 == 0 ? 0.0 : 1.7e308;
    table.rows[i * 3 + 1] = 0.0;
  }
  table.index = NeighbourIndex::build({table.rows.data(), table.rows.data() + 1, 3, 10});
  SubsampleDrawer drawer(table.store, table.index.get(), {SchemeKind::kClusters, 10, 2, 5});
  RandomStream stream(3, 1);
  std::vector<int> out(10, -1);
  for (int d = 0; d < 50; ++d) {
    drawer.draw(stream, out.data());
    expect_distinct_in_range(out, 10, "far sites");
  }
}

TEST(SubsampleDrawer, ClustersAreTheNearestFreeSites) {
  // Distinct random positions: no ties in the distances.
  Table table(300, 0, 3);
  const SchemeSpec scheme{SchemeKind::kClusters, 60, 6, 10};
  SubsampleDrawer drawer(table.store, table.index.get(), scheme);
  ASSERT_TRUE(drawer.ok());
  RandomStream stream(9, 2);
  std::vector<int> out(60);
  int overlaps = 0;
  for (int draw = 0; draw < 100; ++draw) {
    drawer.draw(stream, out.data());
    std::set<int> earlier;
    for (int c = 0; c < scheme.clusters; ++c) {
      const int centre = out[c * 10];
      EXPECT_FALSE(earlier.count(centre)) << "a centre was already taken";
      // Brute force: the 9 nearest sites to the centre that no earlier
      // cluster holds, nearest first.
      std::vector<std::pair<double, int>> free;
      for (int i = 0; i < 300; ++i)
        if (i != centre && !earlier.count(i)) free.push_back({table.d2(centre, i), i});
      std::sort(free.begin(), free.end());
      std::vector<std::pair<double, int>> nearest_all;
      for (int i = 0; i < 300; ++i)
        if (i != centre) nearest_all.push_back({table.d2(centre, i), i});
      std::sort(nearest_all.begin(), nearest_all.end());
      for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(out[c * 10 + 1 + r], free[r].second) << "draw " << draw << " cluster " << c;
        if (earlier.count(nearest_all[r].second)) ++overlaps;
      }
      earlier.insert(out.begin() + c * 10, out.begin() + c * 10 + 10);
    }
  }
  // The case that matters happened: clusters that overlapped took the
  // next nearest free sites.
  EXPECT_GT(overlaps, 0);
}

TEST(SubsampleDrawer, UniformReachesEverySiteOfALargeTable) {
  // A 15-bit source could not reach sites beyond 32767 in any position.
  constexpr int kSites = 100000;
  std::vector<double> rows(static_cast<std::size_t>(kSites) * 3, 0.0);
  const SiteStore store{rows.data(), kSites, 3, 1};
  SubsampleDrawer drawer(store, nullptr, {SchemeKind::kUniform, 100, 0, 0});
  ASSERT_TRUE(drawer.ok());
  RandomStream stream(1, 0);
  std::vector<char> seen(kSites, 0);
  std::vector<long long> hits(10, 0);
  std::vector<int> out(100);
  int unseen = kSites;
  long long draws = 0;
  while (unseen > 0 && draws < 40000) {
    drawer.draw(stream, out.data());
    ++draws;
    for (int site : out) {
      ++hits[site / (kSites / 10)];
      if (!seen[site]) {
        seen[site] = 1;
        --unseen;
      }
    }
  }
  EXPECT_EQ(unseen, 0) << "after " << draws << " subsamples";
  // Each tenth of the table gets its tenth of the draws (binomial sd about
  // 0.1% of the count at this size; 2% is far outside it).
  const double expected = static_cast<double>(draws) * 100 / 10;
  for (long long h : hits) EXPECT_NEAR(h, expected, 0.02 * expected);
}

TEST(SubsampleDrawer, ClusterCentresAreUniform) {
  // Over many draws each site is a centre about equally often.
  Table table(50, 0, 8);
  SubsampleDrawer drawer(table.store, table.index.get(), {SchemeKind::kClusters, 10, 2, 5});
  RandomStream stream(4, 4);
  std::vector<int> out(10);
  std::vector<int> first_centre(50, 0);
  constexpr int kDraws = 50000;
  for (int d = 0; d < kDraws; ++d) {
    drawer.draw(stream, out.data());
    ++first_centre[out[0]];
  }
  for (int count : first_centre) EXPECT_NEAR(count, kDraws / 50.0, 6 * std::sqrt(kDraws / 50.0));
}

TEST(SubsampleDrawer, SameStreamSameSubsamples) {
  Table table(500, 2, 1);
  const SchemeSpec scheme{SchemeKind::kClusters, 40, 4, 10};
  SubsampleDrawer a(table.store, table.index.get(), scheme), b(table.store, table.index.get(), scheme);
  RandomStream sa(7, 3), sb(7, 3), other(7, 4);
  std::vector<int> oa(40), ob(40), oc(40);
  bool differs = false;
  for (int d = 0; d < 20; ++d) {
    a.draw(sa, oa.data());
    b.draw(sb, ob.data());
    a.draw(other, oc.data());
    EXPECT_EQ(oa, ob);
    differs = differs || oa != oc;
  }
  EXPECT_TRUE(differs);
}

}  // namespace
