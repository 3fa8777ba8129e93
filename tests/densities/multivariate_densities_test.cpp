// DLOGGAUSS and Dlogwishart against the multivariate normal and Wishart log
// densities that tests/fixtures/make_density_reference.R writes out from
// their formulas; what each leaves in its arguments; short dimensions; heap
// refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "reference_table.h"
#include "spatsa_densities.h"
#include "spatsa_linalg.h"
#include "support/failing_heap.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;
using spatsa_test::HeapRefusal;
using spatsa_test::reference_rows;

const double kPi = std::acos(-1.0);

// ln(6.2831853) and ln(3.14159265) stand for ln(2 pi) and ln(pi): each
// dimension puts the normal log density 5.7e-10 above the exact one, and
// the multivariate gamma's (n(n-1)/4) ln pi is 1.14e-9 per unit too small.
const double kNormalOffsetPerDimension = -0.5 * (1.837877065266679 - std::log(2.0 * kPi));
const double kWishartOffsetPerPair = -(1.1447298847067335 - std::log(kPi));

DVector vector_from(const std::vector<double>& values) {
  DVector v(static_cast<int>(values.size()));
  for (int i = 1; i <= v.size(); ++i) v[i] = values[i - 1];
  return v;
}

DMatrix matrix_from(const std::vector<double>& row_major, int n) {
  DMatrix m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m[i][j] = row_major.at((i - 1) * n + (j - 1));
  return m;
}

bool same_bits(const DMatrix& a, const DMatrix& b) {
  for (int i = 1; i <= a.rows(); ++i)
    if (std::memcmp(&a[i][1], &b[i][1], sizeof(double) * a.cols()) != 0) return false;
  return true;
}

TEST(MultivariateNormal, MatchesReferenceUpToTheEightDigitTwoPi) {
  const auto rows = reference_rows("mvnorm");
  ASSERT_GE(rows.size(), 4u);
  for (const auto& row : rows) {
    const int n = row.n;
    DVector x = vector_from(row.a.at(0));
    DVector mu = vector_from(row.a.at(1));
    DMatrix sigma = matrix_from(row.a.at(2), n);
    EXPECT_NEAR(DLOGGAUSS(x, mu, sigma, n) - row.value, n * kNormalOffsetPerDimension, 1e-12)
        << "n = " << n << " (line " << row.line << ")";
  }
}

// Sigma comes back holding exactly the LU factors matrix_inverse leaves.
TEST(MultivariateNormal, ConsumesTheCovariance) {
  DVector x{1, 2, 3}, mu{1.5, 1.5, 2};
  const DMatrix original{{4, 1, 0.5}, {1, 3, -0.7}, {0.5, -0.7, 2.5}};
  DMatrix sigma(original);
  const double first = DLOGGAUSS(x, mu, sigma, 3);

  DMatrix factored(original), inverse(3, 3);
  matrix_inverse(factored, inverse, 3);
  EXPECT_TRUE(same_bits(sigma, factored));
  EXPECT_FALSE(same_bits(sigma, original));

  // A second call on the consumed storage sees the factors, not Sigma.
  const double second = DLOGGAUSS(x, mu, sigma, 3);
  EXPECT_NE(second, first);
}

// For n = 1 the multivariate density reduces to the univariate one with the
// same eight-digit 2 pi; the two agree to a few units in the last place.
TEST(MultivariateNormal, OneDimensionAgreesWithDloggauss) {
  const double cases[][3] = {{1, 0, 4}, {0, 0, 1}, {-2.5, 1, 0.3}, {10, -1, 2.5}, {0.25, 0.5, 1e-3}};
  for (const auto& c : cases) {
    DVector x{c[0]}, mu{c[1]};
    DMatrix sigma{{c[2]}};
    const double expected = dloggauss(c[0], c[1], c[2]);
    EXPECT_NEAR(DLOGGAUSS(x, mu, sigma, 1), expected, 4 * 2.2e-16 * std::fabs(expected))
        << "x = " << c[0] << ", mean " << c[1] << ", variance " << c[2];
  }
}

TEST(Wishart, MatchesReferenceWithinLogGammaAccuracy) {
  const auto rows = reference_rows("wishart");
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    const int n = row.n;
    const double df = row.s.at(0);
    DMatrix w = matrix_from(row.a.at(0), n);
    DMatrix s = matrix_from(row.a.at(1), n);
    const double pi_offset = n * (n - 1) / 4.0 * kWishartOffsetPerPair;
    // Beyond the pi offset, n ln Gamma terms of about 2e-10 error each.
    EXPECT_NEAR(Dlogwishart(w, df, s, n) - row.value, pi_offset, n * 2.5e-10 + 1e-12)
        << "n = " << n << ", df " << df << " (line " << row.line << ")";
  }
}

TEST(Wishart, LeavesWAndSUnchanged) {
  const DMatrix w0{{4, 1, 0.5}, {1, 3, -0.7}, {0.5, -0.7, 2.5}};
  const DMatrix s0{{2, 0.5, 0}, {0.5, 1, 0.2}, {0, 0.2, 1.5}};
  DMatrix w(w0), s(s0);
  const double first = Dlogwishart(w, 4.0, s, 3);
  EXPECT_TRUE(same_bits(w, w0));
  EXPECT_TRUE(same_bits(s, s0));
  EXPECT_EQ(Dlogwishart(w, 4.0, s, 3), first);
  // The same matrix as W and S is fine: neither is written.
  EXPECT_TRUE(std::isfinite(Dlogwishart(w, 4.0, w, 3)));
  EXPECT_TRUE(same_bits(w, w0));
}

// One dimension: Wishart(df, s) is the gamma distribution with shape df/2
// and rate 1/(2 s).
TEST(Wishart, OneDimensionIsAGammaDensity) {
  const double cases[][3] = {{2, 4, 1}, {0.7, 2.5, 3}, {5, 9, 0.5}};
  for (const auto& c : cases) {
    DMatrix w{{c[0]}}, s{{c[2]}};
    EXPECT_NEAR(Dlogwishart(w, c[1], s, 1), dloggamma(c[0], c[1] / 2, 1 / (2 * c[2])), 1e-12)
        << "w = " << c[0] << ", df " << c[1] << ", s " << c[2];
  }
}

// The guard works on t = df - i + 1 itself: t below 0.0001 uses
// ln Gamma(0.00005), t at or above it uses ln Gamma(t/2) even where t/2 is
// below 0.0001.  With the guarded term added back, what remains is smooth in
// df, so a guard on the wrong quantity shows as a jump of 0.1 or more.
TEST(Wishart, GuardOnSmallGammaArguments) {
  const DMatrix identity{{1, 0}, {0, 1}};
  auto without_last_term = [&](double df, double argument) {
    DMatrix w(identity), s(identity);
    return Dlogwishart(w, df, s, 2) + loggamma(argument);
  };
  const double base = without_last_term(1.0, 0.00005);         // t = 0
  EXPECT_NEAR(without_last_term(1.00009, 0.00005), base, 1e-3);  // t = 0.00009
  EXPECT_NEAR(without_last_term(1.00015, 0.000075), base, 1e-3); // t = 0.00015
  EXPECT_NEAR(without_last_term(0.5, 0.00005), without_last_term(0.50001, 0.00005), 1e-3);
}

TEST(MultivariateDensities, EmptyDimensionGivesZeroAndReadsNothing) {
  EXPECT_EQ(DLOGGAUSS(nullptr, nullptr, nullptr, 0), 0.0);
  EXPECT_EQ(Dlogwishart(nullptr, 3.0, nullptr, 0), 0.0);
}

// Only n >= 0 has a meaning; a negative n returns NaN before anything is
// read, written or allocated.
TEST(MultivariateDensities, NegativeDimensionIsNaNAndTouchesNothing) {
  for (int n : {-1, -2147483647 - 1}) {
    HeapRefusal count(0);
    EXPECT_TRUE(std::isnan(DLOGGAUSS(nullptr, nullptr, nullptr, n))) << n;
    EXPECT_TRUE(std::isnan(Dlogwishart(nullptr, 3.0, nullptr, n))) << n;
    EXPECT_EQ(count.requests(), 0) << n;
  }
}

// Every heap request of a call is refused in turn -- its own scratch and
// the LU routines' -- and each time the result is NaN, the arguments come
// back bit for bit as they went in, and whatever had been obtained is
// released (the sanitizer build reports leaks).
TEST(MultivariateDensities, RefusedScratchGivesNaNAndTouchesNothing) {
  const DMatrix a0{{4, 1, 0.5}, {1, 3, -0.7}, {0.5, -0.7, 2.5}};
  const DMatrix b0{{2, 0.5, 0}, {0.5, 1, 0.2}, {0, 0.2, 1.5}};
  DVector x{1, 2, 3}, mu{1.5, 1.5, 2};

  long long normal_requests = 0, wishart_requests = 0;
  {
    DMatrix sigma(a0), w(a0), s(b0);
    HeapRefusal count(0);
    DLOGGAUSS(x, mu, sigma, 3);
    normal_requests = count.requests();
  }
  {
    DMatrix w(a0), s(b0);
    HeapRefusal count(0);
    Dlogwishart(w, 4.0, s, 3);
    wishart_requests = count.requests();
  }
  // An n x n matrix is n + 1 blocks; the LU routines add their own.
  EXPECT_GE(normal_requests, 4 + 2 + 1);
  EXPECT_GE(wishart_requests, 2 * 4 + 2);

  for (long long k = 1; k <= normal_requests; ++k) {
    DMatrix sigma(a0);
    double result;
    bool refused;
    {
      HeapRefusal refusal(k);
      result = DLOGGAUSS(x, mu, sigma, 3);
      refused = refusal.refused();
    }
    EXPECT_TRUE(refused) << "request " << k;
    EXPECT_TRUE(std::isnan(result)) << "request " << k;
    EXPECT_TRUE(same_bits(sigma, a0)) << "request " << k;
  }
  for (long long k = 1; k <= wishart_requests; ++k) {
    DMatrix w(a0), s(b0);
    double result;
    bool refused;
    {
      HeapRefusal refusal(k);
      result = Dlogwishart(w, 4.0, s, 3);
      refused = refusal.refused();
    }
    EXPECT_TRUE(refused) << "request " << k;
    EXPECT_TRUE(std::isnan(result)) << "request " << k;
    EXPECT_TRUE(same_bits(w, a0)) << "request " << k;
    EXPECT_TRUE(same_bits(s, b0)) << "request " << k;
  }
  EXPECT_EQ(x[1], 1.0);
  EXPECT_EQ(mu[3], 2.0);
}

}  // namespace
