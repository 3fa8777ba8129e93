// indexx: the sorting permutation, the order among ties, short counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "spatsa_stats.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DVector;
using spatsa_test::IVector;

// Bridges zero-based test data and the one-based arrays that indexx works on: keys[0] goes to
// key[1], and order[1..n] comes back as a plain vector. The returned numbers stay one-based, so 1
// means the first key.
std::vector<int> sort_order(std::vector<double> keys) {
  const int n = static_cast<int>(keys.size());
  DVector key(n);
  for (int i = 1; i <= n; ++i) key[i] = keys[i - 1];
  IVector order(n);
  indexx(n, key, order);
  std::vector<int> out;
  for (int i = 1; i <= n; ++i) out.push_back(order[i]);
  return out;
}

// The heap steps fix the order among equal keys; these tables are that
// order, not merely some sorted order.
TEST(IndexSort, PermutationsIncludingTies) {
  struct Case {
    std::vector<double> key;
    std::vector<int> order;
  };
  // For {3, 1, 3, 2} the order {2, 4, 3, 1} reads key[2] = 1, key[4] = 2, then the two 3s with the
  // later one first. Ties are not simply reversed, though: in the six-key case the 2s come out as
  // 1, 2 but the 1s as 4, 3.
  const Case cases[] = {
      {{1, 2}, {1, 2}},
      {{2, 1}, {2, 1}},
      {{1, 1}, {2, 1}},
      {{3, 1, 3, 2}, {2, 4, 3, 1}},
      {{5, 5, 5}, {2, 3, 1}},
      {{2, 2, 1, 1, 3, 3}, {4, 3, 1, 2, 6, 5}},
      {{0.5, -1.0, 0.5, 7.0, -1.0}, {5, 2, 3, 1, 4}},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {{4, 3, 2, 1}, {4, 3, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_order(c.key), c.order);
}

TEST(IndexSort, SortsWithoutWritingTheKeys) {
  std::mt19937 engine(20240601);
  for (int n : {2, 3, 7, 16, 17, 100, 1023, 1024, 5000}) {
    std::uniform_int_distribution<int> pick(0, n / 3 + 1);  // many ties
    DVector key(n);
    for (int i = 1; i <= n; ++i) key[i] = pick(engine) * 0.25 - 3.0;
    std::vector<std::uint64_t> before(n + 1);
    // Copies n + 1 doubles so that slot 0, which lies before the first key, is compared too.
    std::memcpy(before.data(), key.get(), sizeof(double) * (n + 1));
    IVector order(n);
    indexx(n, key, order);

    std::vector<int> seen(n + 1, 0);
    for (int i = 1; i <= n; ++i) {
      // These must be ASSERTs: order[i] is used below as an index into seen and key, so a value
      // outside 1..n has to stop the test first.
      ASSERT_GE(order[i], 1);
      ASSERT_LE(order[i], n);
      ++seen[order[i]];
      if (i > 1) {
        EXPECT_LE(key[order[i - 1]], key[order[i]]) << "n = " << n << ", i = " << i;
      }
    }
    // Slot 0 of seen is skipped because it is not a valid index. With n entries all in range, n
    // counts of exactly one mean no index is missing or repeated.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), n) << "not a permutation, n = " << n;
    EXPECT_EQ(std::memcmp(before.data(), key.get(), sizeof(double) * (n + 1)), 0);
  }
}

TEST(IndexSort, NaNKeyStillEndsWithAPermutation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<int> order = sort_order({3, nan, 1, 2, nan, 0});
  // Comparisons with NaN are false, so no sorted order is defined here. Sorting the indices leaves
  // only the question of whether each of 1..6 appears once.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// order[0] and order[n + 1] are guards.
TEST(IndexSort, ShortCounts) {
  std::vector<int> order(4, 99);
  double key[3] = {0.0, 8.5, -1.0};
  indexx(1, key, order.data());
  EXPECT_EQ(order, (std::vector<int>{99, 1, 99, 99}));

  std::vector<int> untouched(4, 99);
  indexx(0, key, untouched.data());
  indexx(-3, key, untouched.data());
  EXPECT_EQ(untouched, (std::vector<int>(4, 99)));
  indexx(0, nullptr, nullptr);  // n <= 0 reads and writes nothing
}

}  // namespace
