// The exact log-likelihood against a straightforward dense evaluation
// (sizes across the factorisation's blocks); the Vecchia approximation
// equal to it with every earlier site in the conditioning sets, equal to
// the independent marginals with none, close to it with 30; both the same
// for 1 and 4 threads; refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "uncertainty/dense_reference.h"
#include "uncertainty/uncertainty_internal.h"

namespace {

using spatsa::LikelihoodStatus;
using spatsa_test::random_rows;
using spatsa_test::store_of;

// A field simulated at theta, so that the likelihood is of a realistic
// size; rows from random_rows with y replaced.
std::vector<double> field(int n, int p, const std::vector<double>& theta, std::uint64_t seed) {
  // A row holds p + 2 values: two coordinates, y, then p - 1 covariates, so 4 per site for p = 2.
  // The loop at the end overwrites y alone, which leaves the coordinates that the covariance was
  // built from as they were.
  std::vector<double> rows = random_rows(n, p, 100.0, seed);
  const spatsa::SiteStore s = store_of(rows, p);
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  const auto lit = spatsa_test::literal(s, all, theta);
  std::vector<double> L(static_cast<std::size_t>(n) * n, 0.0);
  // Cholesky factorisation row by row. Entry (i, j) needs row i up to column j - 1 and the
  // finished row j, hence i outermost and j upwards. The root needs v > 0, which the nugget of 0.2
  // in the thetas used here provides.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = lit.C[i][j];
      for (int k = 0; k < j; ++k) v -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = i == j ? std::sqrt(v) : v / L[j * n + j];
    }
  std::mt19937_64 gen(seed + 1);
  std::normal_distribution<double> normal;
  std::vector<double> e(n);
  for (double& v : e) v = normal(gen);
  // With e independent standard normal, L e has covariance L L' = C, so trend plus L e is one draw
  // from the model at theta.
  for (int i = 0; i < n; ++i) {
    double w = 0.0;
    for (int j = 0; j <= i; ++j) w += L[i * n + j] * e[j];
    double* r = rows.data() + static_cast<std::size_t>(i) * (p + 2);
    double trend = theta[0];
    // The intercept theta[0] has no column of its own; theta[1] goes with r[3], the first value
    // after y.
    for (int k = 1; k < p; ++k) trend += theta[k] * r[k + 2];
    r[2] = trend + w;
  }
  return rows;
}

// -1/2 (n log 2 pi + log det C + r' C^-1 r) of the literal covariance,
// by the unblocked Cholesky factorisation of dense_reference.h.
double dense_log_likelihood(const std::vector<double>& rows, int p, const std::vector<double>& theta) {
  // The number of sites comes from the store. Passing every index makes the whole table a single
  // subsample, so lit.C is the full n x n covariance and lit.r the residuals of all sites.
  const spatsa::SiteStore s = store_of(rows, p);
  const int n = s.n;
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  const auto lit = spatsa_test::literal(s, all, theta);
  return spatsa_test::gaussian_log_likelihood(lit.C, lit.r);
}

// For p = 2: intercept and slope, then the logs of range 12, partial sill 1.3 and nugget 0.2.
const std::vector<double> kTheta = {0.5, -0.3, std::log(12.0), std::log(1.3), std::log(0.2)};

// 127, 128 and 129 straddle a multiple of 128, and 300 goes past two of them; 1 and 2 are the
// smallest cases.
TEST(ExactLogLikelihood, MatchesTheDenseEvaluationAcrossBlocks) {
  for (int n : {1, 2, 7, 127, 128, 129, 300}) {
    const std::vector<double> rows = field(n, 2, kTheta, 40 + n);
    double value = 0.0;
    ASSERT_EQ(spatsa::exact_log_likelihood(store_of(rows, 2), kTheta.data(), 3, &value),
              LikelihoodStatus::kOk)
        << n;
    const double expected = dense_log_likelihood(rows, 2, kTheta);
    // The 1 + keeps the tolerance from vanishing when the log-likelihood itself is near zero, as
    // it can be for a single site.
    EXPECT_NEAR(value, expected, 1e-9 * (1.0 + std::fabs(expected))) << n;
  }
}

// The product of the conditional densities, each given every earlier site, is the joint density in
// whatever order the sites are taken. So orders 5 and 6 must both give the exact value. With 90
// sites the last has 89 before it; asking for 1000 must act as 89.
TEST(VecchiaLogLikelihood, EveryEarlierSiteGivesTheExactValue) {
  const std::vector<double> rows = field(90, 2, kTheta, 9);
  const spatsa::SiteStore sites = store_of(rows, 2);
  double exact = 0.0, vecchia = 0.0, wider = 0.0;
  ASSERT_EQ(spatsa::exact_log_likelihood(sites, kTheta.data(), 1, &exact), LikelihoodStatus::kOk);
  ASSERT_EQ(spatsa::vecchia_log_likelihood(sites, kTheta.data(), 89, 5, 0, 2, &vecchia),
            LikelihoodStatus::kOk);
  ASSERT_EQ(spatsa::vecchia_log_likelihood(sites, kTheta.data(), 1000, 6, 0, 2, &wider),
            LikelihoodStatus::kOk);
  EXPECT_NEAR(vecchia, exact, 1e-9 * std::fabs(exact));
  EXPECT_NEAR(wider, exact, 1e-9 * std::fabs(exact));
}

TEST(VecchiaLogLikelihood, NoNeighboursGiveTheMarginals) {
  const std::vector<double> rows = field(50, 2, kTheta, 10);
  const spatsa::SiteStore sites = store_of(rows, 2);
  double value = 0.0;
  ASSERT_EQ(spatsa::vecchia_log_likelihood(sites, kTheta.data(), 0, 1, 0, 1, &value),
            LikelihoodStatus::kOk);
  // With empty conditioning sets each site contributes its own normal density, with variance
  // partial sill plus nugget: 1.3 + 0.2 = 1.5. The range drops out.
  const double var = std::exp(kTheta[3]) + std::exp(kTheta[4]);
  double expected = 0.0;
  for (int i = 0; i < 50; ++i) {
    const double* r = rows.data() + i * 4;
    const double e = r[2] - kTheta[0] - kTheta[1] * r[3];
    expected += -0.5 * (std::log(2.0 * M_PI * var) + e * e / var);
  }
  EXPECT_NEAR(value, expected, 1e-10 * std::fabs(expected));
}

TEST(VecchiaLogLikelihood, ThirtyNeighboursAreCloseAndThreadCountFree) {
  const std::vector<double> rows = field(450, 3, {0.5, -0.3, 0.2, std::log(12.0), std::log(1.3),
                                                  std::log(0.2)}, 12);
  const std::vector<double> theta = {0.5, -0.3, 0.2, std::log(12.0), std::log(1.3), std::log(0.2)};
  const spatsa::SiteStore sites = store_of(rows, 3);
  double exact1 = 0.0, exact4 = 0.0, v1 = 0.0, v4 = 0.0, other = 0.0;
  ASSERT_EQ(spatsa::exact_log_likelihood(sites, theta.data(), 1, &exact1), LikelihoodStatus::kOk);
  ASSERT_EQ(spatsa::exact_log_likelihood(sites, theta.data(), 4, &exact4), LikelihoodStatus::kOk);
  ASSERT_EQ(spatsa::vecchia_log_likelihood(sites, theta.data(), 30, 3, 7, 1, &v1), LikelihoodStatus::kOk);
  ASSERT_EQ(spatsa::vecchia_log_likelihood(sites, theta.data(), 30, 3, 7, 4, &v4), LikelihoodStatus::kOk);
  ASSERT_EQ(spatsa::vecchia_log_likelihood(sites, theta.data(), 30, 4, 7, 4, &other), LikelihoodStatus::kOk);
  // Compared with ==, not a tolerance: the sums must be added up in an order that does not depend
  // on the number of threads.
  EXPECT_EQ(exact1, exact4);
  EXPECT_EQ(v1, v4);
  // Another order, another (slightly different) approximation; both
  // within a unit or so of the exact value for this smooth a field.
  EXPECT_NE(v1, other);
  EXPECT_NEAR(v1, exact1, 2.0);
  EXPECT_NEAR(other, exact1, 2.0);
}

TEST(LogLikelihood, RefusesBadArgumentsAndSingularCovariances) {
  std::vector<double> rows = random_rows(20, 2, 10.0, 1);
  const spatsa::SiteStore sites = store_of(rows, 2);
  double value = 0.0;
  EXPECT_EQ(spatsa::exact_log_likelihood(sites, kTheta.data(), 0, &value), LikelihoodStatus::kInvalid);
  EXPECT_EQ(spatsa::exact_log_likelihood(sites, nullptr, 1, &value), LikelihoodStatus::kInvalid);
  EXPECT_EQ(spatsa::vecchia_log_likelihood(sites, kTheta.data(), -1, 1, 0, 1, &value),
            LikelihoodStatus::kInvalid);
  spatsa::SiteStore bad = sites;
  // The store was built for p = 2, whose rows are 4 wide.
  bad.ncol = 5;
  EXPECT_EQ(spatsa::vecchia_log_likelihood(bad, kTheta.data(), 3, 1, 0, 1, &value),
            LikelihoodStatus::kInvalid);
  // Two coincident sites without a nugget.
  rows[4] = rows[0];
  // Rows are 4 wide, so entries 4 and 5 are the second site's coordinates. They are changed
  // through rows after sites was built, so the refusals expected below rest on the store reading
  // this same buffer.
  rows[5] = rows[1];
  // exp(-800) underflows to exactly 0 in a double, so the log scale still yields a zero nugget,
  // and the two sites have identical covariance rows.
  const std::vector<double> no_nugget = {0.0, 0.0, 1.0, 0.0, -800.0};
  EXPECT_EQ(spatsa::exact_log_likelihood(sites, no_nugget.data(), 1, &value),
            LikelihoodStatus::kNotPositive);
  // 19 neighbours out of 20 sites put one coincident site in the other's conditioning set whatever
  // the order; with fewer, the pair might never meet.
  EXPECT_EQ(spatsa::vecchia_log_likelihood(sites, no_nugget.data(), 19, 1, 0, 1, &value),
            LikelihoodStatus::kNotPositive);
}

}  // namespace
