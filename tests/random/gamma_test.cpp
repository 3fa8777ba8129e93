// Gamma, beta and Dirichlet variates: exact results from scripted integers
// (method choice, the GS constant, strict acceptance, the rate as divisor),
// the parameter errors, and moments under a seeded generator.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "random_test_support.h"
#include "spatsa_random.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DVector;
using spatsa_test::kStandardErrors;
using spatsa_test::Source;
using spatsa_test::SourceGuard;
using spatsa_test::Summary;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double unit(int r) { return r / 32767.0; }

TEST(Rgamma, ParametersOutsideTheDomainDrawNothing) {
  SourceGuard guard;
  struct Case { double a, b; bool nan; };
  const Case cases[] = {
      {0.0, 1.0, false},   {-2.0, 1.0, false}, {-0.0, 1.0, false},
      {1.0, 0.0, false},   {1.0, -1.0, false}, {0.5, -0.0, false},
      {-kInf, 1.0, false}, {kNaN, -1.0, false},  // rate test comes first
      {kInf, -1.0, false}, {1.0, -kInf, false},
      {kNaN, 1.0, true},   {kInf, 1.0, true},   {kNaN, kNaN, true},
      {1e13, 1.0, true},   {DBL_MAX, 2.0, true},  // no proposal can pass
  };
  for (const Case& c : cases) {
    Source::reset();
    Source::repeat(100);
    const double g = Rgamma(c.a, c.b);
    if (c.nan)
      EXPECT_TRUE(std::isnan(g)) << c.a << ", " << c.b << " gave " << g;
    else
      EXPECT_EQ(g, -1.0) << c.a << ", " << c.b;
    EXPECT_EQ(Source::stats().draws, 0) << c.a << ", " << c.b;
  }
}

TEST(Rgamma, NanRateDrawsAndGivesNan) {
  SourceGuard guard;
  Source::queue({1000, 0});
  EXPECT_TRUE(std::isnan(Rgamma(1.0, kNaN)));
  EXPECT_EQ(Source::stats().draws, 2);
}

TEST(Rgamma, ShapeOneIsMinusLogUOverRate) {
  SourceGuard guard;
  struct Case { std::vector<int> integers; int u; double b; };
  const Case cases[] = {
      {{1000, 0}, 1000, 1.0},
      {{20000, 32766}, 20000, 2.5},  // v just below 1 accepts (1 > v)
      {{1, 5}, 1, 0.125},
      // The ends of u are drawn again (only u): 0, 32767, then u.
      {{0, 32767, 5000, 0}, 5000, 3.0},
      // v = 1 is the only rejecting value, since the acceptance value is
      // exactly 1: the first attempt is lost and a new u is drawn.
      {{9000, 32767, 31000, 32767, 12, 16000}, 12, 7.0},
  };
  for (const Case& c : cases) {
    Source::reset();
    Source::queue(c.integers);
    EXPECT_EQ(Rgamma(1.0, c.b), -std::log(unit(c.u)) / c.b) << c.u;
    EXPECT_EQ(Source::stats().draws, static_cast<long long>(c.integers.size()));
    EXPECT_EQ(Source::stats().queue_overruns, 0);
  }
}

// Algorithm GS as written, with e spelled 2.718282.
double gs_first_branch(double a, int r) {
  const double c = (a + 2.718282) / 2.718282;
  return std::exp(std::log(unit(r) * c) * (1.0 / a));
}
double gs_second_branch(double a, int r) {
  const double c = (a + 2.718282) / 2.718282;
  return -std::log((c - unit(r) * c) / a);
}

TEST(Rgamma, ShapeBelowOneFollowsGsWithItsConstant) {
  SourceGuard guard;
  // a = 0.5: c = 1.18394; u = 10000 / 32767 gives p = 0.3613 <= 1, and
  // u = 30000 / 32767 gives p = 1.084 > 1.
  const double a = 0.5;
  Source::queue({10000, 0});
  EXPECT_EQ(Rgamma(a, 1.0), gs_first_branch(a, 10000));
  Source::queue({30000, 0});
  EXPECT_EQ(Rgamma(a, 4.0), gs_second_branch(a, 30000) / 4.0);
  // p <= 1: accept when exp(-x) > v.  x = 0.1306, exp(-x) = 0.8776, so
  // v = 0.9 rejects; the next attempt starts with a new u.
  Source::queue({10000, 29491, 30000, 0});
  EXPECT_EQ(Rgamma(a, 1.0), gs_second_branch(a, 30000));
  // p > 1: accept when x^(a - 1) > v.  x = 1.61, x^-0.5 = 0.788, v = 0.8
  // rejects.  u = 0 and u = 1 are drawn again.
  Source::queue({30000, 26214, 0, 32767, 10000, 0});
  EXPECT_EQ(Rgamma(a, 1.0), gs_first_branch(a, 10000));
  EXPECT_EQ(Source::stats().draws, 2 + 2 + 4 + 6);
  EXPECT_EQ(Source::stats().queue_overruns, 0);

  // The constant matters to the last bit: e at full precision moves c.
  const double c_full = (a + M_E) / M_E;
  EXPECT_NE(gs_first_branch(a, 10000), std::exp(std::log(unit(10000) * c_full) * (1.0 / a)));
}

TEST(Rgamma, MethodSwitchesAtShapeOne) {
  SourceGuard guard;
  const double below = std::nextafter(1.0, 0.0);
  Source::queue({10000, 0});
  EXPECT_EQ(Rgamma(below, 1.0), gs_first_branch(below, 10000));  // GS
  Source::queue({10000, 0});
  EXPECT_EQ(Rgamma(1.0, 1.0), -std::log(unit(10000)));  // exponential envelope
  // Shape 2 through the envelope: accept when (E e^(1-E))^(a-1) > v and
  // return a * E.  u = 10000: E = 1.1868, acceptance value 0.98458.
  const double e_first = -std::log(unit(10000));
  Source::queue({10000, 32000});  // v = 0.97659 accepts
  EXPECT_EQ(Rgamma(2.0, 1.0), 2.0 * e_first);
  Source::queue({10000, 32300, 5000, 0});  // v = 0.98575 rejects
  EXPECT_EQ(Rgamma(2.0, 1.0), 2.0 * -std::log(unit(5000)));
  EXPECT_EQ(Source::stats().draws, 2 + 2 + 2 + 4);
  EXPECT_EQ(Source::stats().queue_overruns, 0);
}

TEST(Rgamma, RateIsADivisor) {
  SourceGuard guard;
  for (double a : {0.05, 0.3, 0.999, 1.0, 2.0, 7.5, 60.0}) {
    for (unsigned seed : {3u, 4u, 5u, 6u}) {
      Source::reset();
      Source::seed_generator(seed);
      const double rate_one = Rgamma(a, 1.0);
      const long long used = Source::stats().draws;
      Source::reset();
      Source::seed_generator(seed);
      EXPECT_EQ(Rgamma(a, 2.0), rate_one / 2.0) << a;
      EXPECT_EQ(Source::stats().draws, used);
    }
  }
}

TEST(Rgamma, VeryLargeShapesStillTerminate) {
  SourceGuard guard;
  // Far above any shape in use but below the point where no 15-bit proposal
  // is acceptable: the result is a * E for an E within 1e-4 of 1.
  Source::seed_generator(11u);
  const double g = Rgamma(1e9, 1.0);
  EXPECT_NEAR(g / 1e9, 1.0, 2e-4);
}

// E ln X = digamma(a) - ln b for X gamma with shape a and rate b.
struct GammaMoments { double a; double digamma; };

TEST(RgammaStatistics, MomentsForShapesAroundOne) {
  SourceGuard guard;
  const GammaMoments cases[] = {
      {0.3, -3.50252422220013}, {1.0, -0.577215664901533}, {7.5, 1.94675748424609}};
  const double b = 2.0;
  const int draws = 100000;
  unsigned seed = 41;
  for (const GammaMoments& c : cases) {
    Source::reset();
    Source::seed_generator(seed++);
    Summary x, logx;
    for (int t = 0; t < draws; ++t) {
      const double g = Rgamma(c.a, b);
      ASSERT_GE(g, 0.0);
      x.add(g);
      logx.add(std::log(g));
    }
    EXPECT_NEAR(x.mean(), c.a / b, kStandardErrors * x.mean_se()) << c.a;
    EXPECT_NEAR(x.variance(), c.a / (b * b), kStandardErrors * x.variance_se()) << c.a;
    EXPECT_NEAR(logx.mean(), c.digamma - std::log(b), kStandardErrors * logx.mean_se()) << c.a;
  }
}

TEST(Rbeta, OneMinusUToTheOneOverA) {
  SourceGuard guard;
  Source::queue({0, 32767, 8000});  // the ends of u are drawn again
  EXPECT_EQ(Rbeta(1.0), 1.0 - std::exp(std::log(unit(8000)) * 1.0));
  EXPECT_EQ(Source::stats().draws, 3);
  Source::queue({8000});
  EXPECT_EQ(Rbeta(2.0), 1.0 - std::exp(std::log(unit(8000)) * 0.5));
  Source::queue({8000});
  EXPECT_NEAR(Rbeta(1.0), 1.0 - unit(8000), 1e-15);
  // Not validated: a = 0 gives exactly 1, a negative a a value below 0.
  Source::queue({8000});
  EXPECT_EQ(Rbeta(0.0), 1.0);
  Source::queue({8000});
  EXPECT_LT(Rbeta(-1.0), 0.0);
  EXPECT_EQ(Source::stats().queue_overruns, 0);
}

TEST(RbetaStatistics, MeanAndVariance) {
  SourceGuard guard;
  const int draws = 100000;
  unsigned seed = 300;
  for (double a : {0.5, 1.0, 3.0}) {
    Source::reset();
    Source::seed_generator(seed++);
    Summary y;
    for (int t = 0; t < draws; ++t) {
      const double v = Rbeta(a);
      ASSERT_GT(v, 0.0);
      ASSERT_LT(v, 1.0);
      y.add(v);
    }
    EXPECT_NEAR(y.mean(), 1.0 / (1.0 + a), kStandardErrors * y.mean_se()) << a;
    EXPECT_NEAR(y.variance(), a / ((1.0 + a) * (1.0 + a) * (a + 2.0)),
                kStandardErrors * y.variance_se()) << a;
  }
}

TEST(RDirichlet, NormalisesGammaVariatesDrawnInIndexOrder) {
  SourceGuard guard;
  DVector alpha{0.4, 1.0, 3.0, 12.0};
  Source::seed_generator(8u);
  std::vector<double> g;
  double sum = 0.0;
  for (int i = 1; i <= 4; ++i) {
    g.push_back(Rgamma(alpha[i], 1.0));
    sum = sum + g.back();
  }
  const long long used = Source::stats().draws;

  Source::reset();
  Source::seed_generator(8u);
  DVector p(4);
  EXPECT_EQ(RDirichlet(p, alpha, 4), 0);
  EXPECT_EQ(Source::stats().draws, used);
  double total = 0.0;
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(p[i], g[i - 1] / sum) << i;
    EXPECT_GT(p[i], 0.0);
    total += p[i];
  }
  EXPECT_NEAR(total, 1.0, 1e-15);
}

TEST(RDirichlet, EdgeCases) {
  SourceGuard guard;
  // K = 1 gives exactly 1 for alpha >= 1.
  for (double a1 : {1.0, 2.5, 40.0}) {
    DVector alpha{a1}, p(1);
    EXPECT_EQ(RDirichlet(p, alpha, 1), 0);
    EXPECT_EQ(p[1], 1.0);
  }
  // K <= 0 draws and writes nothing.
  Source::reset();
  DVector alpha{2.0, 2.0}, p{-5.0, -5.0};
  EXPECT_EQ(RDirichlet(p, alpha, 0), 0);
  EXPECT_EQ(RDirichlet(p, alpha, -1), 0);
  EXPECT_EQ(p[1], -5.0);
  EXPECT_EQ(Source::stats().draws, 0);
  // A non-positive alpha enters as Rgamma's -1.0, in p[i] and in the sum.
  Source::seed_generator(9u);
  const double g1 = Rgamma(2.0, 1.0);
  Source::seed_generator(9u);
  DVector bad{2.0, 0.0}, q(2);
  EXPECT_EQ(RDirichlet(q, bad, 2), 0);
  EXPECT_EQ(q[1], g1 / (g1 + -1.0));
  EXPECT_EQ(q[2], -1.0 / (g1 + -1.0));
}

}  // namespace
