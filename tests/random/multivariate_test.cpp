// Multivariate normal, Wishart and random directions: exact results from
// known deviates, what each routine consumes from the shared spare protocol,
// the failure paths, and the Wishart mean and variance under a seeded
// generator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random/normal.h"
#include "random_test_support.h"
#include "spatsa_linalg.h"
#include "spatsa_random.h"
#include "support/offset_arrays.h"

namespace {

using spatsa_test::DMatrix;
using spatsa_test::DVector;
using spatsa_test::kStandardErrors;
using spatsa_test::polar_pair_of;
using spatsa_test::RandomStateGuard;
using spatsa_test::Source;
using spatsa_test::Summary;

// The shared spare as one value: pending deviate or none.
struct SpareState {
  int ready;
  double value;
  bool operator==(const SpareState& o) const {
    return ready == o.ready && (ready == 0 || value == o.value);
  }
};
SpareState spare_state() { return {spatsa::spare_normal_ready, spatsa::spare_normal}; }
void set_spare(SpareState s) {
  spatsa::spare_normal_ready = s.ready;
  spatsa::spare_normal = s.value;
}

TEST(RNORM, TwoByTwoExample) {
  RandomStateGuard guard;
  DMatrix sigma{{4, 2}, {2, 5}};  // L = (2, 0; 1, 2)
  DVector mu{1.5, -3.0}, x(2);
  const auto pair = polar_pair_of(10000, 20000);
  Source::queue({10000, 20000});
  EXPECT_EQ(RNORM(x, mu, sigma, 2), 0);
  const double z1 = pair.returned, z2 = pair.kept;
  EXPECT_EQ(x[1], 1.5 + 2.0 * z1);
  EXPECT_EQ(x[2], -3.0 + 1.0 * z1 + 2.0 * z2);
  EXPECT_EQ(Source::stats().draws, 2);
  EXPECT_EQ(spatsa::spare_normal_ready, 0);
  // The factor's entry below the diagonal is left in Sigma.
  EXPECT_EQ(sigma[2][1], 1.0);
  EXPECT_EQ(sigma[1][2], 2.0);
  EXPECT_EQ(sigma[1][1], 4.0);
  EXPECT_EQ(sigma[2][2], 5.0);
  EXPECT_EQ(mu[1], 1.5);

  // A second call with the rewritten Sigma factors it the same way; the
  // output may be the mean vector itself.
  Source::queue({10000, 20000});
  EXPECT_EQ(RNORM(mu, mu, sigma, 2), 0);
  EXPECT_EQ(mu[1], x[1]);
  EXPECT_EQ(mu[2], x[2]);
}

TEST(RNORM, OneAndDiagonalAndPendingSpare) {
  RandomStateGuard guard;
  // n = 1: mu + sqrt(Sigma) z; the pending spare is the first deviate.
  set_spare({1, 0.625});
  DMatrix one{{9}};
  DVector mu1{2.0}, x1(1);
  EXPECT_EQ(RNORM(x1, mu1, one, 1), 0);
  EXPECT_EQ(x1[1], 2.0 + 3.0 * 0.625);
  EXPECT_EQ(Source::stats().draws, 0);
  EXPECT_EQ(spatsa::spare_normal_ready, 0);

  // Diagonal: x[i] = mu[i] + sqrt(Sigma[i][i]) z_i.
  DMatrix diag{{1, 0, 0}, {0, 4, 0}, {0, 0, 0.25}};
  DVector mu{1, 2, 3}, x(3);
  const auto a = polar_pair_of(10000, 20000), b = polar_pair_of(25000, 5000);
  Source::queue({10000, 20000, 25000, 5000});
  EXPECT_EQ(RNORM(x, mu, diag, 3), 0);
  EXPECT_EQ(x[1], 1.0 + a.returned);
  EXPECT_EQ(x[2], 2.0 + 2.0 * a.kept);
  EXPECT_EQ(x[3], 3.0 + 0.5 * b.returned);
  EXPECT_EQ(spatsa::spare_normal_ready, 1);  // odd n: a spare is left
  EXPECT_EQ(spatsa::spare_normal, b.kept);
}

TEST(RNORM, NotPositiveDefiniteGivesNanAfterDrawingEveryDeviate) {
  RandomStateGuard guard;
  for (int n : {2, 3}) {
    // Same seed: once with the identity, once with an indefinite matrix.
    DMatrix good(n, n), bad(n, n);
    for (int i = 1; i <= n; ++i) {
      good[i][i] = 1.0;
      for (int j = 1; j <= n; ++j) bad[i][j] = (i == j) ? 1.0 : 2.0;
    }
    DVector mu(n), x(n);
    RandomStateGuard::clear();
    Source::seed_generator(31u);
    EXPECT_EQ(RNORM(x, mu, good, n), 0);
    const long long draws = Source::stats().draws;
    const SpareState after = spare_state();

    RandomStateGuard::clear();
    Source::seed_generator(31u);
    EXPECT_EQ(RNORM(x, mu, bad, n), 0);
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(std::isnan(x[i])) << n << " " << i;
    EXPECT_EQ(Source::stats().draws, draws);
    EXPECT_TRUE(spare_state() == after);
  }
}

TEST(RNORM, EmptyDrawsAndWritesNothing) {
  RandomStateGuard guard;
  DMatrix sigma{{4, 2}, {7, 5}};
  DVector mu{1, 1}, x{-9, -9};
  EXPECT_EQ(RNORM(x, mu, sigma, 0), 0);
  EXPECT_EQ(RNORM(x, mu, sigma, -2), 0);
  EXPECT_EQ(x[1], -9.0);
  EXPECT_EQ(sigma[2][1], 7.0);
  EXPECT_EQ(Source::stats().draws, 0);
}

// L (B^T B) L^T from the deviates and chi-square variates that the
// generator must have used, in plain loops.
std::vector<std::vector<double>> bartlett(const DMatrix& lower, const DMatrix& a,
                                          const std::vector<double>& c, int n) {
  std::vector<std::vector<double>> b(n + 1, std::vector<double>(n + 1, 0.0));
  for (int r = 1; r <= n; ++r) {
    b[r][r] = std::sqrt(c[r]);
    for (int k = r + 1; k <= n; ++k) b[r][k] = a[r][k];
  }
  // M = B L^T, W = M^T M.
  std::vector<std::vector<double>> m(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) m[i][j] += b[i][k] * lower[j][k];
  std::vector<std::vector<double>> w(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) w[i][j] += m[k][i] * m[k][j];
  return w;
}

DMatrix scale_matrix(int n) {
  DMatrix s(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) s[i][j] = (i == j) ? 1.0 + i : 0.3 / (1 + i + j);
  return s;
}

TEST(Rwishart, ConsumesSquareDeviatesThenGammaVariates) {
  RandomStateGuard guard;
  for (int n : {1, 2, 3, 4, 5}) {
    for (int pending : {0, 1}) {
      const double nu = n + 1.5;
      const SpareState before{pending, 0.375};
      DMatrix s = scale_matrix(n), w(n, n);
      RandomStateGuard::clear();
      set_spare(before);
      Source::seed_generator(100u + n);
      EXPECT_EQ(Rwishart(w, nu, s, n), 0);
      const long long draws = Source::stats().draws;
      const SpareState after = spare_state();
      // n^2 deviates flip the spare's state when n is odd.
      EXPECT_EQ(after.ready, (n % 2 == 1) ? 1 - pending : pending) << n;

      // The same draws by hand: n^2 deviates column by column, then the n
      // chi-square variates.
      RandomStateGuard::clear();
      set_spare(before);
      Source::seed_generator(100u + n);
      DMatrix a(n, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[j][i] = gasdev();
      std::vector<double> c(n + 1);
      for (int i = 1; i <= n; ++i) c[i] = Rgamma((nu - i + 1) * 0.5, 0.5);
      EXPECT_EQ(Source::stats().draws, draws) << n;
      EXPECT_TRUE(spare_state() == after) << n;

      DMatrix copy = scale_matrix(n), lower(n, n);
      ASSERT_EQ(choldc(copy, n, lower), 0);
      // S keeps its diagonal and upper triangle; its strict lower triangle
      // holds the factor.
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
          EXPECT_EQ(s[i][j], i > j ? lower[i][j] : scale_matrix(n)[i][j]);

      const auto expected = bartlett(lower, a, c, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          const double tol = 1e-13 * (1.0 + std::fabs(expected[i][j])) * n * n;
          EXPECT_NEAR(w[i][j], expected[i][j], tol) << n << ": " << i << "," << j;
          EXPECT_NEAR(w[i][j], w[j][i], tol);
        }
    }
  }
}

TEST(Rwishart, OneByOneIsScaleTimesChiSquare) {
  RandomStateGuard guard;
  DMatrix s{{4}}, w{{-1}};
  Source::seed_generator(5u);
  EXPECT_EQ(Rwishart(w, 3.0, s, 1), 0);
  RandomStateGuard::clear();
  Source::seed_generator(5u);
  gasdev();  // drawn and not used
  const double c1 = Rgamma(1.5, 0.5);
  EXPECT_EQ(w[1][1], 4.0 * c1);
}

TEST(Rwishart, NoWishartMatrixGivesNanAfterDrawingEverything) {
  RandomStateGuard guard;
  const int n = 3;
  struct Case { const char* what; bool indefinite; double nu; };
  const Case cases[] = {
      {"indefinite scale", true, 6.0},
      {"nu = n - 1", false, 2.0},
      {"nu <= 0", false, -1.0},
      {"nu NaN", false, std::nan("")},
  };
  for (const Case& c : cases) {
    // What the call must draw: n^2 deviates, then Rgamma for every row
    // (which draws nothing for a shape that is not positive or is NaN).
    RandomStateGuard::clear();
    Source::seed_generator(77u);
    for (int k = 0; k < n * n; ++k) gasdev();
    for (int i = 1; i <= n; ++i) Rgamma((c.nu - i + 1) * 0.5, 0.5);
    const long long draws = Source::stats().draws;
    const SpareState after = spare_state();
    EXPECT_GE(draws, n * n) << c.what;

    DMatrix s = scale_matrix(n);
    if (c.indefinite) s[1][2] = s[2][1] = 10.0;
    DMatrix out(n, n);
    RandomStateGuard::clear();
    Source::seed_generator(77u);
    EXPECT_EQ(Rwishart(out, c.nu, s, n), 0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) EXPECT_TRUE(std::isnan(out[i][j])) << c.what;
    EXPECT_EQ(Source::stats().draws, draws) << c.what;
    EXPECT_TRUE(spare_state() == after) << c.what;
  }
}

TEST(Rwishart, EmptyDrawsAndWritesNothing) {
  RandomStateGuard guard;
  DMatrix s{{2, 1}, {9, 2}}, w{{-1, -1}, {-1, -1}};
  EXPECT_EQ(Rwishart(w, 5.0, s, 0), 0);
  EXPECT_EQ(Rwishart(w, 5.0, s, -3), 0);
  EXPECT_EQ(w[1][1], -1.0);
  EXPECT_EQ(s[2][1], 9.0);
  EXPECT_EQ(Source::stats().draws, 0);
}

TEST(RwishartStatistics, MeanIsNuTimesScale) {
  RandomStateGuard guard;
  Source::seed_generator(4242u);
  const int n = 3, draws = 30000;
  const double nu = 5.5;
  const double s_values[3][3] = {{2.0, 0.5, -0.3}, {0.5, 1.0, 0.2}, {-0.3, 0.2, 0.8}};
  Summary entries[4][4];
  DMatrix w(n, n), s(n, n);
  for (int t = 0; t < draws; ++t) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) s[i][j] = s_values[i - 1][j - 1];
    ASSERT_EQ(Rwishart(w, nu, s, n), 0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) entries[i][j].add(w[i][j]);
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double sij = s_values[i - 1][j - 1];
      const double sii = s_values[i - 1][i - 1], sjj = s_values[j - 1][j - 1];
      const Summary& e = entries[i][j];
      EXPECT_NEAR(e.mean(), nu * sij, kStandardErrors * e.mean_se()) << i << "," << j;
      // Var W_ij = nu (S_ij^2 + S_ii S_jj).
      EXPECT_NEAR(e.variance(), nu * (sij * sij + sii * sjj),
                  kStandardErrors * e.variance_se()) << i << "," << j;
    }
}

TEST(UniformDirection, UnitLengthFromConsecutiveDeviates) {
  RandomStateGuard guard;
  for (int n : {1, 2, 3, 6, 11}) {
    RandomStateGuard::clear();
    Source::seed_generator(60u + n);
    DVector x(n);
    EXPECT_EQ(uniform_direction(x, n), 0);
    const long long draws = Source::stats().draws;
    const SpareState after = spare_state();

    RandomStateGuard::clear();
    Source::seed_generator(60u + n);
    std::vector<double> z(n + 1);
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
      z[i] = gasdev();
      sum = sum + z[i] * z[i];
    }
    EXPECT_EQ(Source::stats().draws, draws);
    EXPECT_TRUE(spare_state() == after);
    double length2 = 0.0;
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(x[i], z[i] / std::sqrt(sum));
      length2 += x[i] * x[i];
    }
    EXPECT_NEAR(length2, 1.0, 4e-16 * n);
    if (n == 1) {
      EXPECT_EQ(std::fabs(x[1]), 1.0);
    }
  }
}

TEST(UniformDirection, EmptyDrawsAndWritesNothing) {
  RandomStateGuard guard;
  DVector x{7.0};
  EXPECT_EQ(uniform_direction(x, 0), 0);
  EXPECT_EQ(uniform_direction(x, -1), 0);
  EXPECT_EQ(x[1], 7.0);
  EXPECT_EQ(Source::stats().draws, 0);
}

}  // namespace
