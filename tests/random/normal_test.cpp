// Normal deviates by the polar method: the pair made from given integers,
// the rejection test, the two separate spares and their survival across
// seeding, and moments under a seeded generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "random/normal.h"
#include "random/uniform.h"
#include "random_test_support.h"
#include "spatsa_random.h"

namespace {

using spatsa_test::kStandardErrors;
using spatsa_test::polar_pair_of;
using spatsa_test::RandomStateGuard;
using spatsa_test::Source;
using spatsa_test::Summary;

TEST(Gasdev, PairThenSpare) {
  RandomStateGuard guard;
  const auto pair = polar_pair_of(10000, 20000);
  Source::queue({10000, 20000});
  EXPECT_EQ(gasdev(), pair.returned);  // y f, from the second integer
  EXPECT_EQ(Source::stats().draws, 2);
  EXPECT_EQ(spatsa::spare_normal_ready, 1);
  EXPECT_EQ(spatsa::spare_normal, pair.kept);
  EXPECT_EQ(gasdev(), pair.kept);  // x f, no integer drawn
  EXPECT_EQ(Source::stats().draws, 2);
  EXPECT_EQ(spatsa::spare_normal_ready, 0);
  // And again: the next call makes a new pair.
  const auto next = polar_pair_of(25000, 5000);
  Source::queue({25000, 5000});
  EXPECT_EQ(gasdev(), next.returned);
  EXPECT_EQ(Source::stats().draws, 4);
  // The pair from (10000, 20000), worked by hand: x = -0.389630,
  // y = 0.220740, s = 0.200538.
  EXPECT_NEAR(pair.returned, 0.883636, 1e-6);
  EXPECT_NEAR(pair.kept, -1.559709, 1e-6);
}

TEST(Gasdev, PairsOnOrOutsideTheUnitCircleAreRejected) {
  RandomStateGuard guard;
  // (0, 0): x = y = -1, s = 2.  (32767, 32767): s = 2.  (0, 16383): x = -1,
  // y = -1/32767, s = 1 + 9.3e-10.  (16384, 32767): s = 1 + 9.3e-10 too.
  // (3669, 26716): s = 1 - 2.1e-8, the largest s below 1, is accepted.
  const auto pair = polar_pair_of(3669, 26716);
  Source::queue({0, 0, 32767, 32767, 0, 16383, 16384, 32767, 3669, 26716});
  EXPECT_EQ(gasdev(), pair.returned);
  EXPECT_EQ(Source::stats().draws, 10);
  EXPECT_EQ(spatsa::spare_normal, pair.kept);
  EXPECT_EQ(Source::stats().queue_overruns, 0);
}

TEST(Gasdev, PolarPairIsGasdevWithoutASpare) {
  RandomStateGuard guard;
  const auto pair = polar_pair_of(25000, 5000);
  Source::queue({25000, 5000});
  EXPECT_EQ(spatsa::polar_normal_pair(), pair.returned);
  EXPECT_EQ(spatsa::spare_normal_ready, 1);
  EXPECT_EQ(spatsa::spare_normal, pair.kept);
}

TEST(Rgasdev, ScalesByTheSquareRootOfTheVariance) {
  RandomStateGuard guard;
  const auto pair = polar_pair_of(10000, 20000);
  Source::queue({10000, 20000});
  EXPECT_EQ(Rgasdev(3.0, 4.0), 2.0 * pair.returned + 3.0);
  EXPECT_EQ(spatsa::rgasdev_spare_ready, 1);
  EXPECT_EQ(spatsa::rgasdev_spare, pair.kept);  // kept unscaled
  EXPECT_EQ(Rgasdev(-1.0, 9.0), 3.0 * pair.kept + -1.0);  // scaled on hand-out
  EXPECT_EQ(Source::stats().draws, 2);
  // Zero variance gives the mean exactly; a negative one NaN, while the
  // spare is still made and then handed out.
  Source::queue({25000, 5000});
  EXPECT_EQ(Rgasdev(0.75, 0.0), 0.75);
  EXPECT_TRUE(std::isnan(Rgasdev(0.0, -1.0)));
  EXPECT_EQ(spatsa::rgasdev_spare_ready, 0);
  Source::queue({10000, 20000});
  EXPECT_TRUE(std::isnan(Rgasdev(0.0, -1.0)));
  EXPECT_EQ(spatsa::rgasdev_spare_ready, 1);
  EXPECT_EQ(Rgasdev(0.0, 1.0), pair.kept);
  EXPECT_EQ(Source::stats().draws, 6);
  EXPECT_EQ(spatsa::spare_normal_ready, 0);  // the shared spare untouched
}

TEST(Spares, GasdevAndRgasdevKeepSeparateSpares) {
  RandomStateGuard guard;
  const auto first = polar_pair_of(10000, 20000);
  const auto second = polar_pair_of(25000, 5000);
  Source::queue({10000, 20000, 25000, 5000});
  EXPECT_EQ(gasdev(), first.returned);
  // Rgasdev ignores the pending shared spare and makes its own pair.
  EXPECT_EQ(Rgasdev(0.0, 1.0), second.returned);
  EXPECT_EQ(Source::stats().draws, 4);
  EXPECT_EQ(gasdev(), first.kept);
  EXPECT_EQ(Rgasdev(0.0, 1.0), second.kept);
  EXPECT_EQ(Source::stats().draws, 4);
  EXPECT_EQ(spatsa::spare_normal_ready, 0);
  EXPECT_EQ(spatsa::rgasdev_spare_ready, 0);
}

TEST(Spares, SeedingLeavesPendingSparesAlone) {
  RandomStateGuard guard;
  const auto shared = polar_pair_of(10000, 20000);
  const auto own = polar_pair_of(25000, 5000);
  Source::queue({10000, 20000, 25000, 5000});
  gasdev();
  Rgasdev(0.0, 1.0);
  std::srand(12345u);
  Source::fix_clock(1766383200);
  spatsa::seed_from_clock();
  Source::clear_stats();
  EXPECT_EQ(gasdev(), shared.kept);
  EXPECT_EQ(Rgasdev(0.0, 1.0), own.kept);
  EXPECT_EQ(Source::stats().draws, 0);
}

TEST(GasdevStatistics, StandardNormalMoments) {
  RandomStateGuard guard;
  Source::seed_generator(5150u);
  const int draws = 100000;
  Summary z, inside;
  double fourth = 0.0;
  for (int t = 0; t < draws; ++t) {
    const double d = gasdev();
    z.add(d);
    fourth += d * d * d * d;
    inside.add(std::fabs(d) < 1.0 ? 1.0 : 0.0);
  }
  EXPECT_NEAR(z.mean(), 0.0, kStandardErrors * std::sqrt(1.0 / draws));
  EXPECT_NEAR(z.variance(), 1.0, kStandardErrors * std::sqrt(2.0 / draws));
  // E z^4 = 3, Var z^4 = 105 - 9 = 96.
  EXPECT_NEAR(fourth / draws, 3.0, kStandardErrors * std::sqrt(96.0 / draws));
  // P(|z| < 1) = 0.682689.
  const double p = 0.6826894921370859;
  EXPECT_NEAR(inside.mean(), p, kStandardErrors * std::sqrt(p * (1 - p) / draws));
}

TEST(GasdevStatistics, RgasdevMeanAndVariance) {
  RandomStateGuard guard;
  Source::seed_generator(6160u);
  const int draws = 100000;
  Summary x;
  for (int t = 0; t < draws; ++t) x.add(Rgasdev(-2.0, 9.0));
  EXPECT_NEAR(x.mean(), -2.0, kStandardErrors * std::sqrt(9.0 / draws));
  EXPECT_NEAR(x.variance(), 9.0, kStandardErrors * 9.0 * std::sqrt(2.0 / draws));
}

}  // namespace
