// Orders and neighbour sets: the grid maxmin order is a permutation, the
// same for the same seed, starts near the centre and spreads its first
// points like the exact maxmin order; the sets are the k nearest earlier
// points (against a brute-force search, planar and on the sphere), the same
// for any threads and pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "covariance/model.h"
#include "polish/neighbour_sets.h"
#include "polish/ordering.h"

namespace {

using spatsa::covariance::Point;

std::vector<Point> uniform_points(std::size_t n, std::uint64_t seed, bool sphere) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Point> p(n);
  for (Point& q : p) {
    if (sphere) {
      // Points on a sphere of radius 6371 (a cap around the pole's side).
      const double lon = 2.0 * u(gen), lat = 0.2 + 0.6 * u(gen);
      q = {{6371.0 * std::cos(lat) * std::cos(lon), 6371.0 * std::cos(lat) * std::sin(lon),
            6371.0 * std::sin(lat)}};
    } else {
      q = {{100.0 * u(gen), 60.0 * u(gen), 0.0}};
    }
  }
  return p;
}

double d2(const Point& a, const Point& b) {
  double s = 0.0;
  for (int d = 0; d < 3; ++d) s += (a.c[d] - b.c[d]) * (a.c[d] - b.c[d]);
  return s;
}

bool is_permutation(std::vector<std::uint32_t> order, std::size_t n) {
  if (order.size() != n) return false;
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < n; ++i)
    if (order[i] != i) return false;
  return true;
}

// The smallest distance among the first m points of an order: how well
// they are spread.
double separation(const std::vector<Point>& p, const std::vector<std::uint32_t>& order, std::size_t m) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < i; ++j) best = std::min(best, d2(p[order[i]], p[order[j]]));
  return std::sqrt(best);
}

TEST(Ordering, GridMaxminIsAReproduciblePermutationSpreadLikeExactMaxmin) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{3000}}) {
    const std::vector<Point> p = uniform_points(n, 1, false);
    std::vector<std::uint32_t> a, b, exact;
    ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), n, 9, a));
    ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), n, 9, b));
    EXPECT_TRUE(is_permutation(a, n));
    EXPECT_EQ(a, b);
    if (n < 100) continue;
    ASSERT_TRUE(spatsa::polish::exact_maxmin_order(p.data(), n, exact));
    EXPECT_TRUE(is_permutation(exact, n));
    // The first point lies near the centre (50, 30) of the region.
    EXPECT_LT(std::sqrt(d2(p[a[0]], Point{{50.0, 30.0, 0.0}})), 5.0);
    // The first m points are spread: their separation within a factor 4 of
    // exact maxmin's, and well above a random order's (measured: 12.1, 3.4,
    // 1.06 against exact 18.9, 9.0, 3.6 and random 6.3, 1.8, 0.26).
    std::vector<std::uint32_t> random;
    ASSERT_TRUE(spatsa::polish::random_order(n, 9, random));
    for (std::size_t m : {std::size_t{16}, std::size_t{64}, std::size_t{256}}) {
      const double grid = separation(p, a, m), best = separation(p, exact, m);
      EXPECT_GT(grid, best / 4.0) << "m " << m;
      EXPECT_GT(grid, 1.5 * separation(p, random, m)) << "m " << m;
    }
  }
}

// The grid order of points it takes over is the order of the same points
// read in place, and hands them back in that order (planar, sphere,
// coincident points, tiny tables).
TEST(Ordering, GridOrderOfPointsTakenOverIsTheSameAndHandsThemBackInOrder) {
  for (bool sphere : {false, true})
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4000}}) {
      std::vector<Point> p = uniform_points(n, 11, sphere);
      for (std::size_t i = 0; i + 5 < n; i += 5) p[i + 3] = p[i];  // coincident pairs
      std::vector<std::uint32_t> in_place;
      ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), n, 4, in_place));
      spatsa::polish::GridOrder grid(std::vector<Point>(p), 4);
      while (!grid.done()) ASSERT_TRUE(grid.advance());
      const std::vector<std::uint32_t> order = grid.take();
      EXPECT_EQ(order, in_place) << "n " << n;
      const std::vector<Point> back = grid.take_points();
      ASSERT_EQ(back.size(), n);
      for (std::size_t t = 0; t < n; ++t)
        for (int d = 0; d < 3; ++d) ASSERT_EQ(back[t].c[d], p[order[t]].c[d]) << "t " << t;
    }
}

TEST(Ordering, CoincidentPointsAreAllPlacedLastInAnOrderTheSeedShuffles) {
  std::vector<Point> p(500, Point{{3.0, 4.0, 0.0}});
  for (std::size_t i = 0; i < 100; ++i) p[i].c[0] += static_cast<double>(i % 7);
  std::vector<std::uint32_t> a, b;
  ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), p.size(), 1, a));
  ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), p.size(), 2, b));
  EXPECT_TRUE(is_permutation(a, p.size()));
  EXPECT_TRUE(is_permutation(b, p.size()));
  EXPECT_NE(a, b);
  // The 7 distinct places come first.
  std::vector<double> first;
  for (int t = 0; t < 7; ++t) first.push_back(p[a[t]].c[0]);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end());
}

TEST(NeighbourSets, AreTheNearestEarlierPointsForAnyThreadsAndPieces) {
  for (bool sphere : {false, true}) {
    SCOPED_TRACE(sphere ? "sphere" : "planar");
    const std::size_t n = 2500;
    std::vector<Point> p = uniform_points(n, 2, sphere);
    std::vector<std::uint32_t> order;
    ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), n, 3, order));
    std::vector<Point> ordered(n);
    for (std::size_t t = 0; t < n; ++t) ordered[t] = p[order[t]];
    for (int k : {1, 10, 30}) {
      spatsa::polish::NeighbourSets one, many;
      ASSERT_TRUE(spatsa::polish::ordered_neighbour_sets(ordered.data(), n, k, sphere, 1, one));
      spatsa::polish::OrderedNeighbourSearch search(ordered.data(), n, k, sphere);
      ASSERT_TRUE(search.prepare());
      while (!search.done()) ASSERT_TRUE(search.advance(333, 4));
      many = search.take();
      EXPECT_EQ(one.index, many.index) << "k " << k;
      for (std::size_t t = 0; t < n; t += 7) {
        std::vector<double> brute;
        for (std::size_t s = 0; s < t; ++s) brute.push_back(d2(ordered[t], ordered[s]));
        std::sort(brute.begin(), brute.end());
        const int size = one.size(t);
        ASSERT_EQ(size, std::min<int>(k, static_cast<int>(t)));
        std::vector<double> found;
        for (int j = 0; j < size; ++j) {
          ASSERT_LT(one.of(t)[j], t);
          found.push_back(d2(ordered[t], ordered[one.of(t)[j]]));
        }
        std::sort(found.begin(), found.end());
        for (int j = 0; j < size; ++j) ASSERT_EQ(found[j], brute[j]) << "t " << t << " k " << k;
      }
    }
  }
}

// Sets kept in pieces: every window a cover() asks for holds the whole
// sets' entries, whatever the windows' sizes and order (an earlier level
// asked for after a later one builds its tree again), planar, on the
// sphere and with coincident points (ties at the k-th place).
TEST(NeighbourSets, InPiecesEveryWindowHoldsTheWholeSets) {
  struct Case {
    const char* what;
    std::size_t n;
    int k;
    bool sphere, coincident;
    std::vector<std::size_t> windows;  // successive window sizes, cycled
  } cases[] = {
      {"planar", 3000, 10, false, false, {1, 7, 500, 2999}},
      {"sphere", 2100, 30, true, false, {64, 1000}},
      {"coincident", 1500, 8, false, true, {3, 250}},
      {"k above the first positions only", 40, 30, false, false, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Point> p = uniform_points(c.n, 5, c.sphere);
    if (c.coincident)
      for (std::size_t i = 0; i < c.n; i += 3) p[i] = p[(i * 7) % 60];  // many copies of 60 places
    std::vector<std::uint32_t> order;
    ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), c.n, 3, order));
    std::vector<Point> ordered(c.n);
    for (std::size_t t = 0; t < c.n; ++t) ordered[t] = p[order[t]];
    spatsa::polish::NeighbourSets whole;
    ASSERT_TRUE(spatsa::polish::ordered_neighbour_sets(ordered.data(), c.n, c.k, c.sphere, 1, whole));
    spatsa::polish::OrderedNeighbourSearch search(ordered.data(), c.n, c.k, c.sphere, true);
    ASSERT_TRUE(search.prepare());
    ASSERT_TRUE(search.advance(1, 1));
    ASSERT_TRUE(search.done());
    const spatsa::polish::NeighbourSets pieces = search.take();
    ASSERT_TRUE(pieces.in_pieces());
    auto check = [&](std::size_t from, std::size_t to, int threads) {
      ASSERT_TRUE(pieces.cover(from, to, threads));
      for (std::size_t t = from; t < std::min(to, c.n); ++t) {
        ASSERT_EQ(pieces.size(t), whole.size(t));
        for (int j = 0; j < pieces.size(t); ++j) ASSERT_EQ(pieces.of(t)[j], whole.of(t)[j]) << "t " << t;
      }
    };
    // Two passes of increasing windows, then windows running backwards.
    for (int pass = 0; pass < 2; ++pass) {
      std::size_t at = 0;
      for (std::size_t w = 0; at < c.n; ++w) {
        const std::size_t size = c.windows[w % c.windows.size()];
        check(at, at + size, 1 + static_cast<int>(w % 4));
        at += size;
      }
    }
    for (std::size_t to = c.n; to > 0;) {
      const std::size_t from = to > 700 ? to - 700 : 0;
      check(from, to, 3);
      to = from;
    }
    // The storage held: the Morton walk, the last window (of 700) and its
    // level's tree, below the whole sets.
    if (c.n >= 2000) {
      EXPECT_LT(pieces.bytes(), static_cast<double>(whole.index.size() * 4));
    }
  }
}

}  // namespace

namespace {

// Regression: coordinates whose extent overflows a double (found by
// fuzz_polish) gave NaN grid cells, converted to integers (undefined).
TEST(Ordering, ExtentsBeyondTheLargestDoubleStillGiveAPermutation) {
  std::vector<Point> p = {{{-1.7e308, 0.0, 0.0}}, {{1.7e308, 1.0, 0.0}}, {{0.0, -1e308, 0.0}},
                          {{5.0, 5.0, 0.0}}, {{5.0, 5.0, 0.0}}};
  std::vector<std::uint32_t> order;
  ASSERT_TRUE(spatsa::polish::grid_maxmin_order(p.data(), p.size(), 1, order));
  EXPECT_TRUE(is_permutation(order, p.size()));
}

}  // namespace
