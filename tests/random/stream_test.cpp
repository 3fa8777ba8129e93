// RandomStream: the sequence is named by (seed, stream) alone, streams
// differ, the conversions keep their ranges, bounded integers are unbiased
// and reach every value of a large range, and the C generator is never
// touched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "random/stream.h"
#include "support/scripted_source.h"

namespace {

using spatsa::RandomStream;

TEST(RandomStream, SeedAndStreamNameTheSequence) {
  spatsa_test::SourceGuard guard;
  RandomStream a(42, 0), b(42, 0), c(42, 1), d(43, 0);
  int same_c = 0, same_d = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t va = a.bits();
    EXPECT_EQ(va, b.bits());
    same_c += va == c.bits();
    same_d += va == d.bits();
  }
  EXPECT_EQ(same_c, 0);
  EXPECT_EQ(same_d, 0);
  a.reseed(42, 0);
  RandomStream fresh(42, 0);
  EXPECT_EQ(a.bits(), fresh.bits());
  EXPECT_EQ(spatsa_test::Source::stats().draws, 0);
  EXPECT_EQ(spatsa_test::Source::stats().seeds, 0);
}

TEST(RandomStream, UniformRangesAndMoments) {
  RandomStream s(1, 2);
  constexpr int kDraws = 200000;
  double sum = 0.0, sum_normal = 0.0, sum_normal2 = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double u = s.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double v = s.open_uniform();
    ASSERT_GT(v, 0.0);
    ASSERT_LT(v, 1.0);
    sum += u;
    const double z = s.normal();
    sum_normal += z;
    sum_normal2 += z * z;
  }
  // Six standard errors.
  EXPECT_NEAR(sum / kDraws, 0.5, 6 * std::sqrt(1.0 / 12 / kDraws));
  EXPECT_NEAR(sum_normal / kDraws, 0.0, 6 / std::sqrt(double(kDraws)));
  EXPECT_NEAR(sum_normal2 / kDraws, 1.0, 6 * std::sqrt(2.0 / kDraws));
}

TEST(RandomStream, BoundedIntegersUnbiasedAndReachEveryValue) {
  RandomStream s(9, 0);
  // n = 3: a chi-square over 3 cells; n = 1 always 0.
  constexpr int kDraws = 300000;
  long counts[3] = {0, 0, 0};
  for (int i = 0; i < kDraws; ++i) {
    const std::uint64_t v = s.below(3);
    ASSERT_LT(v, 3u);
    ++counts[v];
    ASSERT_EQ(s.below(1), 0u);
  }
  double chi2 = 0.0;
  for (long c : counts) chi2 += (c - kDraws / 3.0) * (c - kDraws / 3.0) / (kDraws / 3.0);
  EXPECT_LT(chi2, 20.0);  // 2 degrees of freedom; P(chi2 > 20) < 5e-5
  // Every one of 10^5 values is drawn in 2.5 10^6 draws (a 15-bit source
  // could reach at most 32768 of them).
  constexpr std::uint64_t kRange = 100000;
  std::vector<char> seen(kRange, 0);
  for (int i = 0; i < 2500000; ++i) seen[s.below(kRange)] = 1;
  long missing = 0;
  for (char c : seen) missing += !c;
  EXPECT_EQ(missing, 0);
  // The largest ranges stay in range.
  for (int i = 0; i < 1000; ++i)
    ASSERT_LT(s.below(UINT64_MAX), UINT64_MAX);
}

}  // namespace
