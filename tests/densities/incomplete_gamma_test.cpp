// The incomplete gamma expansions, gammp and Gaussp against R's pgamma and
// pnorm (tests/fixtures/density_reference.csv), and the paths on which an
// expansion gives up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "reference_table.h"
#include "spatsa_densities.h"

namespace {

using spatsa_test::reference_rows;

constexpr double kTolerance = 3e-7;  // the expansions' relative stopping rule
constexpr double kUnwritten = -12345.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool series_region(double a, double x) { return x < a + 1.0; }

// In its own region each expansion meets the 3e-7 relative tolerance on the
// function it computes: P for the series, Q for the continued fraction.
TEST(IncompleteGamma, SeriesAndFractionMatchReferenceInTheirRegions) {
  const auto lower = reference_rows("pgamma_lower");
  const auto upper = reference_rows("pgamma_upper");
  ASSERT_EQ(lower.size(), upper.size());
  ASSERT_GE(lower.size(), 40u);
  int series_cases = 0, fraction_cases = 0;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    const double a = lower[k].s.at(0), x = lower[k].s.at(1);
    ASSERT_EQ(upper[k].s.at(0), a);
    ASSERT_EQ(upper[k].s.at(1), x);
    double result = kUnwritten, gln = kUnwritten;
    if (series_region(a, x)) {
      ++series_cases;
      gser(&result, a, x, &gln);
      EXPECT_NEAR(result, lower[k].value, kTolerance * lower[k].value)
          << "series, a = " << a << ", x = " << x;
    } else {
      ++fraction_cases;
      gcf(&result, a, x, &gln);
      EXPECT_NEAR(result, upper[k].value, kTolerance * upper[k].value)
          << "continued fraction, a = " << a << ", x = " << x;
    }
    EXPECT_EQ(gln, gammln(a));
  }
  EXPECT_GT(series_cases, 10);
  EXPECT_GT(fraction_cases, 10);
}

// gammp forms P as 1 - Q on the fraction side, so there its error is 3e-7
// relative to Q, plus one rounding of 1.
TEST(IncompleteGamma, GammpMatchesReference) {
  const auto lower = reference_rows("pgamma_lower");
  const auto upper = reference_rows("pgamma_upper");
  ASSERT_EQ(lower.size(), upper.size());
  for (std::size_t k = 0; k < lower.size(); ++k) {
    const double a = lower[k].s.at(0), x = lower[k].s.at(1);
    const double bound = series_region(a, x)
                             ? kTolerance * lower[k].value
                             : kTolerance * upper[k].value + 2.3e-16;
    EXPECT_NEAR(gammp(a, x), lower[k].value, bound) << "a = " << a << ", x = " << x;
  }
}

TEST(IncompleteGamma, ResultSlotIsWrittenOnlyOnConvergence) {
  struct Case {
    bool series;
    double a, x;
    bool written;
  };
  const Case cases[] = {
      {true, 300.0, 299.0, true},      // converges within 100 terms
      {true, 500.0, 499.0, false},     // needs more than 100 terms
      {true, 0.0, 0.5, false},         // a = 0: 1/a is infinite
      {true, 2.0, kNaN, false},        // a NaN x passes the x <= 0 exit
      {false, 10.0, 12.0, true},
      {false, 10000.0, 10001.0, false},
      {false, 0.5, kNaN, false},
  };
  for (const Case& c : cases) {
    double result = kUnwritten, gln = kUnwritten;
    if (c.series)
      gser(&result, c.a, c.x, &gln);
    else
      gcf(&result, c.a, c.x, &gln);
    // ln Gamma(a) is written whether or not the expansion converged.
    EXPECT_EQ(gln, gammln(c.a)) << "a = " << c.a << ", x = " << c.x;
    if (c.written) {
      EXPECT_GT(result, 0.0) << "a = " << c.a << ", x = " << c.x;
      EXPECT_LT(result, 1.0) << "a = " << c.a << ", x = " << c.x;
    } else {
      EXPECT_EQ(result, kUnwritten) << "a = " << c.a << ", x = " << c.x;
    }
  }
}

TEST(IncompleteGamma, SeriesGivesZeroForNonPositiveX) {
  for (double x : {0.0, -0.0, -1.0, -1e300}) {
    double result = kUnwritten, gln = kUnwritten;
    gser(&result, 2.5, x, &gln);
    EXPECT_EQ(result, 0.0) << x;
    EXPECT_EQ(gln, gammln(2.5));
  }
  EXPECT_EQ(gammp(0.5, -1.0), 0.0);
}

// gammp's slots start as NaN: an expansion that gave up yields NaN, never
// an uninitialised value, and Gaussp inherits it.
TEST(IncompleteGamma, GammpIsNaNWhenTheExpansionDidNotConverge) {
  EXPECT_TRUE(std::isnan(gammp(500.0, 499.0)));      // series
  EXPECT_TRUE(std::isnan(gammp(10000.0, 10001.0)));  // continued fraction
  EXPECT_TRUE(std::isnan(gammp(0.0, 0.5)));
  EXPECT_TRUE(std::isnan(gammp(0.5, kNaN)));
  EXPECT_TRUE(std::isnan(gammp(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(Gaussp(kNaN)));
}

// Phi = 0.5 +- 0.5 P(1/2, x^2/2): 3e-7 relative in the smaller tail, plus
// the rounding of 0.5 - 0.5 P once the lower tail drops below 1e-16.
TEST(NormalDistribution, MatchesReference) {
  const auto rows = reference_rows("pnorm");
  ASSERT_GE(rows.size(), 60u);
  for (const auto& row : rows) {
    const double x = row.s.at(0);
    const double tail = std::fmin(row.value, 1.0 - row.value);
    EXPECT_NEAR(Gaussp(x), row.value, kTolerance * tail + 2.3e-16) << "x = " << x;
  }
}

TEST(NormalDistribution, SymmetricAndSaturating) {
  for (double x : {1e-3, 0.1, 0.7, 1.0, 1.7320508, 1.96, 3.0, 5.5, 8.0})
    EXPECT_NEAR(Gaussp(x) + Gaussp(-x), 1.0, 2.3e-16) << x;
  EXPECT_EQ(Gaussp(0.0), 0.5);
  EXPECT_EQ(Gaussp(-0.0), 0.5);
  // P = 1 - Q rounds to 1 in the far tails.
  EXPECT_EQ(Gaussp(8.25), 1.0);
  EXPECT_EQ(Gaussp(40.0), 1.0);
  EXPECT_EQ(Gaussp(-8.38), 0.0);
  EXPECT_EQ(Gaussp(-40.0), 0.0);
  EXPECT_LT(Gaussp(8.2), 1.0);
  EXPECT_GT(Gaussp(-8.3), 0.0);
}

}  // namespace
