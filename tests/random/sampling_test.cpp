// Sampling without replacement and permutations: exact selections from
// scripted integers, what each routine consumes, the refused calls, and a
// chi-square check of the selections under a seeded generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "random_test_support.h"
#include "spatsa_random.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::IVector;
using spatsa_test::Source;
using spatsa_test::SourceGuard;

constexpr int kUntouched = -777;

IVector sentinels(int n) {
  IVector v(n);
  for (int i = 0; i <= n; ++i) v[i] = kUntouched;
  return v;
}

std::vector<int> values(IVector& v, int lo, int hi) {
  std::vector<int> out;
  for (int i = lo; i <= hi; ++i) out.push_back(v[i]);
  return out;
}

TEST(SubsetSample, ConstantSourcesPickTheEnds) {
  SourceGuard guard;
  struct Case { int repeated; std::vector<int> expected; };
  const Case cases[] = {{0, {1, 2, 3}}, {32766, {5, 4, 3}}};
  for (const Case& c : cases) {
    Source::reset();
    Source::repeat(c.repeated);
    IVector sample = sentinels(4);
    EXPECT_EQ(subset_sample(sample, 3, 5), 0);
    EXPECT_EQ(values(sample, 1, 3), c.expected) << c.repeated;
    EXPECT_EQ(sample[4], kUntouched);  // nothing past m
    EXPECT_EQ(sample[0], kUntouched);
    EXPECT_EQ(Source::stats().draws, 3);
  }
}

TEST(SubsetSample, PositionIsFloorOfUTimesRemPlusOne) {
  SourceGuard guard;
  // One value from a pool of rem: the integer r picks position
  // floor(r / 32767.0 * rem) + 1.
  struct Case { int n; int r; int expected; };
  const Case cases[] = {
      {5, 0, 1},     {5, 6553, 1},      {5, 6554, 2},         {5, 13106, 2},
      {5, 13107, 3}, {5, 32766, 5},     {32767, 100, 101},    {32767, 0, 1},
      {32767, 32766, 32767},            {1, 32766, 1},        {2, 16383, 1},
      {2, 16384, 2},
  };
  for (const Case& c : cases) {
    Source::reset();
    Source::queue({c.r});
    IVector sample = sentinels(1);
    EXPECT_EQ(subset_sample(sample, 1, c.n), 0);
    EXPECT_EQ(sample[1], c.expected) << "n " << c.n << " r " << c.r;
    EXPECT_EQ(Source::stats().draws, 1);
    EXPECT_EQ(Source::stats().queue_overruns, 0);
  }
}

TEST(SubsetSample, IntegerAtTheTopIsDrawnAgain) {
  SourceGuard guard;
  // 32767 would be position rem + 1: discarded each time it comes.
  Source::queue({32767, 32767, 0, 32767, 32766, 16383});
  IVector sample = sentinels(3);
  EXPECT_EQ(subset_sample(sample, 3, 5), 0);
  // Pool 1..5 -> 1; pool 2,3,4,5 -> last (5); pool 2,3,4 -> middle (3).
  EXPECT_EQ(values(sample, 1, 3), (std::vector<int>{1, 5, 3}));
  EXPECT_EQ(Source::stats().draws, 6);
  EXPECT_EQ(Source::stats().queue_overruns, 0);
}

TEST(SubsetSample, PoolKeepsTheRemainingValuesInOrder) {
  SourceGuard guard;
  // n = 6.  12000 * 6 / 32767 = 2.197: position 3 of 1..6, value 3.
  // 14000 * 5 / 32767 = 2.136: position 3 of {1,2,4,5,6}, value 4.
  // 0: position 1 of {1,2,5,6}, value 1.
  // 32766 * 3 / 32767 = 2.9999: position 3 of {2,5,6}, value 6.
  Source::queue({12000, 14000, 0, 32766});
  IVector sample = sentinels(4);
  EXPECT_EQ(subset_sample(sample, 4, 6), 0);
  EXPECT_EQ(values(sample, 1, 4), (std::vector<int>{3, 4, 1, 6}));
}

TEST(SubsetSample, NothingToDrawConsumesNothing) {
  SourceGuard guard;
  struct Case { int m; int n; int result; };
  const Case cases[] = {
      {0, 5, 0}, {-3, 5, 0}, {0, 0, 0}, {0, -2, 0},  // nothing asked for
      {4, 3, -1}, {1, 0, -1}, {1, -5, -1}, {6, -1, -1}, {2, 1, -1},  // too many
  };
  for (const Case& c : cases) {
    Source::reset();
    Source::repeat(0);
    IVector sample = sentinels(8);
    EXPECT_EQ(subset_sample(sample, c.m, c.n), c.result) << c.m << " of " << c.n;
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(sample[i], kUntouched);
    EXPECT_EQ(Source::stats().draws, 0);
  }
}

TEST(Permutations, EmptyAndSingleton) {
  SourceGuard guard;
  for (int n : {0, -1}) {
    Source::reset();
    IVector perm = sentinels(2);
    EXPECT_EQ(permut_sample(perm, n), 0);
    EXPECT_EQ(random_order(perm, n), 0);
    EXPECT_EQ(values(perm, 0, 2), (std::vector<int>(3, kUntouched)));
    EXPECT_EQ(Source::stats().draws, 0);
  }
  // n = 1 still draws; 32767 selects nothing and is drawn again.
  for (auto* routine : {&permut_sample, &random_order}) {
    Source::reset();
    Source::queue({32767, 32767, 5});
    IVector perm = sentinels(2);
    EXPECT_EQ(routine(perm, 1), 0);
    EXPECT_EQ(perm[1], 1);
    EXPECT_EQ(perm[2], kUntouched);
    EXPECT_EQ(Source::stats().draws, 3);
  }
}

// The three routines must produce the same permutation from the same
// integers and leave the source in the same state.
TEST(Permutations, ThreeRoutinesAgreeIntegerForInteger) {
  SourceGuard guard;
  for (int n : {1, 2, 3, 7, 40, 257}) {
    for (unsigned seed : {1u, 99u, 2024u}) {
      std::vector<std::vector<int>> outputs;
      std::vector<long long> draws;
      for (int routine = 0; routine < 3; ++routine) {
        Source::reset();
        // Top integers sprinkled in front force redraws at the first steps.
        Source::queue({32767, 4000, 32767, 32767, 30000});
        Source::seed_generator(seed);
        IVector perm = sentinels(n + 1);
        int result = routine == 0   ? permut_sample(perm, n)
                     : routine == 1 ? random_order(perm, n)
                                    : subset_sample(perm, n, n);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(perm[n + 1], kUntouched);
        outputs.push_back(values(perm, 1, n));
        draws.push_back(Source::stats().draws);
        // A permutation of 1..n.
        std::vector<int> sorted = outputs.back();
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i + 1);
      }
      EXPECT_EQ(outputs[0], outputs[1]) << "n " << n << " seed " << seed;
      EXPECT_EQ(outputs[0], outputs[2]) << "n " << n << " seed " << seed;
      EXPECT_EQ(draws[0], draws[1]);
      EXPECT_EQ(draws[0], draws[2]);
      // The queued 32767s are redrawn: one for n = 1, three from n = 2.
      EXPECT_GE(draws[0], n + (n >= 2 ? 3 : 1));
    }
  }
}

TEST(SubsetSample, LargePopulationGivesDistinctValuesInRange) {
  SourceGuard guard;
  const int m = 500, n = 100000;
  IVector sample = sentinels(m);
  EXPECT_EQ(subset_sample(sample, m, n), 0);
  std::set<int> seen;
  for (int i = 1; i <= m; ++i) {
    EXPECT_GE(sample[i], 1);
    EXPECT_LE(sample[i], n);
    seen.insert(sample[i]);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(m));
}

// Pearson's chi-square of the counts of every ordered outcome against equal
// frequencies; with k outcomes it has k - 1 degrees of freedom, mean k - 1
// and variance 2 (k - 1).
double chi_square(const std::map<std::vector<int>, long>& counts, long total,
                  int outcomes) {
  const double expected = static_cast<double>(total) / outcomes;
  double chi2 = 0.0;
  for (const auto& entry : counts) {
    const double d = entry.second - expected;
    chi2 += d * d / expected;
  }
  // Outcomes never seen contribute their full expected count.
  chi2 += (outcomes - static_cast<double>(counts.size())) * expected;
  return chi2;
}

TEST(SamplingStatistics, OrderedSubsetsAreEquallyLikely) {
  SourceGuard guard;
  Source::seed_generator(20240601u);
  // 3 of 5: 60 ordered triples, 1000 expected each.
  const long draws = 60000;
  std::map<std::vector<int>, long> counts;
  IVector sample(3);
  for (long t = 0; t < draws; ++t) {
    ASSERT_EQ(subset_sample(sample, 3, 5), 0);
    ++counts[values(sample, 1, 3)];
  }
  EXPECT_EQ(counts.size(), 60u);  // no repeats, nothing out of range
  const double df = 59;
  EXPECT_LT(chi_square(counts, draws, 60), df + spatsa_test::kStandardErrors * std::sqrt(2 * df));
}

TEST(SamplingStatistics, PermutationsAreEquallyLikely) {
  SourceGuard guard;
  Source::seed_generator(777u);
  // All 24 permutations of 4, 2000 expected each.
  const long draws = 48000;
  std::map<std::vector<int>, long> counts;
  IVector perm(4);
  for (long t = 0; t < draws; ++t) {
    ASSERT_EQ(random_order(perm, 4), 0);
    ++counts[values(perm, 1, 4)];
  }
  EXPECT_EQ(counts.size(), 24u);
  const double df = 23;
  EXPECT_LT(chi_square(counts, draws, 24), df + spatsa_test::kStandardErrors * std::sqrt(2 * df));
}

}  // namespace
