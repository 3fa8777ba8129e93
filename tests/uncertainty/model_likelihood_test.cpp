// spatsa_log_likelihood_model: the exponential without weights against
// spatsa_log_likelihood_table; every family, anisotropy and the sphere
// against the dense Gaussian log-likelihood of the covariance the values
// entry gives; Vecchia with every earlier site equal to the exact value;
// (on the sphere too); weights of 1 equal no weights, other weights
// against the dense form;
// thread-count free; refused arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "spatsa_covariance.h"
#include "spatsa_uncertainty.h"
#include "uncertainty/dense_reference.h"

namespace {

// Parameters are on their natural scale here, where the table entry takes logs. Value-initialising
// m first leaves its `fixed` flags at zero, so no parameter is held fixed.
spatsa_covariance_model make(int family, double phi, double nu = 0.5, int distance = 0,
                             int anisotropic = 0) {
  spatsa_covariance_model m{};
  m.family = family;
  m.distance = distance;
  m.anisotropic = anisotropic;
  const double p[] = {phi, 1.3, 0.2, nu, 40.0, 2.5};
  for (int j = 0; j < SPATSA_PARAMETER_COUNT; ++j) m.parameter[j] = p[j];
  return m;
}

// Value c of site i is data[c * n + i], the transpose of the row layout that the dense reference's
// stores use. beta holds the intercept and the slope of the one covariate.
struct Table {
  int n, ncol;
  std::vector<double> data;  // column by column
  std::vector<double> beta;
};

// x, z (or longitude 5..8, latitude 40..43), y, one covariate.
Table table(int n, bool sphere, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Table t{n, 4, std::vector<double>(4 * n), {0.4, -0.7}};
  // The covariate in column 3 is drawn before y in column 2, because y is computed from it. The
  // trend uses the same 0.4 and -0.7 as beta, and the sine of the first coordinate adds variation
  // that is smooth in space.
  for (int i = 0; i < n; ++i) {
    t.data[i] = sphere ? 5 + 3 * u(gen) : 20 * u(gen);
    t.data[n + i] = sphere ? 40 + 3 * u(gen) : 20 * u(gen);
    t.data[3 * n + i] = u(gen) - 0.5;
    t.data[2 * n + i] = 0.4 - 0.7 * t.data[3 * n + i] + std::sin(t.data[i]) + u(gen) - 0.5;
  }
  return t;
}

// A k of -1 asks for the exact value; from 0 up it is the number of Vecchia neighbours. The order
// is pinned to 5, so two calls that differ only in weights or threads use the same conditioning
// sets.
int loglik(const Table& t, const spatsa_covariance_model& m, const double* w, int k,
           int threads, double* value) {
  return spatsa_log_likelihood_model(t.data.data(), t.n, t.ncol, w, t.beta.data(), &m, k, 5,
                                     threads, value);
}

// The dense log-likelihood of the covariance written by the values entry.
double dense(const Table& t, const spatsa_covariance_model& m, const double* w) {
  // The coordinates go to the values entry untouched, so distance, anisotropy and family are
  // applied by the library, while the determinant and the quadratic form come from the independent
  // dense code.
  const int n = t.n;
  spatsa_test::Matrix C = spatsa_test::zeros(n, n);
  std::vector<double> r(n);
  for (int i = 0; i < n; ++i) {
    r[i] = t.data[2 * n + i] - t.beta[0] - t.beta[1] * t.data[3 * n + i];
    for (int j = 0; j < n; ++j) {
      const double a[] = {t.data[i], t.data[n + i]}, b[] = {t.data[j], t.data[n + j]};
      EXPECT_EQ(spatsa_covariance_values(&m, a, b, 1, &C[i][j]), SPATSA_COVARIANCE_OK);
    }
    // The nugget is added on the diagonal only, divided by the site's weight: 0.2 at weight 0.3
    // gives about 0.667, at 2.7 about 0.074. This relies on the values entry leaving the nugget
    // out at distance zero.
    C[i][i] += m.parameter[SPATSA_PARAMETER_NUGGET] / (w ? w[i] : 1.0);
  }
  return spatsa_test::gaussian_log_likelihood(C, r);
}

// The last model measures distance on the sphere and needs sites in longitude and latitude; the
// tests pick the matching table from m.distance.
std::vector<spatsa_covariance_model> models() {
  return {make(SPATSA_COVARIANCE_EXPONENTIAL, 4.0), make(SPATSA_COVARIANCE_MATERN, 3.0, 0.9),
          make(SPATSA_COVARIANCE_MATERN, 2.0, 2.5),  make(SPATSA_COVARIANCE_GAUSSIAN, 3.0),
          make(SPATSA_COVARIANCE_SPHERICAL, 8.0),    make(SPATSA_COVARIANCE_MATERN, 4.0, 1.4, 0, 1),
          make(SPATSA_COVARIANCE_MATERN, 80.0, 1.2, SPATSA_DISTANCE_SPHERE)};
}

TEST(ModelLogLikelihood, ExponentialIsTheTableEntry) {
  const Table t = table(150, false, 1);
  const spatsa_covariance_model m = make(SPATSA_COVARIANCE_EXPONENTIAL, 4.0);
  const double theta[] = {0.4, -0.7, std::log(4.0), std::log(1.3), std::log(0.2)};
  // Exact, independent marginals, a true approximation, and every earlier site (149 of 150). At 7
  // the value depends on the order, so both entries are given the same 5.
  for (int k : {-1, 0, 7, 149}) {
    double mine = 0, table_value = 0;
    ASSERT_EQ(loglik(t, m, nullptr, k, 2, &mine), SPATSA_UNCERTAINTY_OK);
    ASSERT_EQ(spatsa_log_likelihood_table(t.data.data(), t.n, t.ncol, theta, k, 5, 2,
                                          &table_value),
              SPATSA_UNCERTAINTY_OK);
    EXPECT_NEAR(mine, table_value, 1e-11 * std::fabs(table_value)) << k;
  }
}

TEST(ModelLogLikelihood, EveryFamilyAgainstTheDenseForm) {
  for (const spatsa_covariance_model& m : models()) {
    const bool sphere = m.distance == SPATSA_DISTANCE_SPHERE;
    const Table t = table(90, sphere, 2);
    const double expected = dense(t, m, nullptr);
    double exact = 0;
    ASSERT_EQ(loglik(t, m, nullptr, -1, 3, &exact), SPATSA_UNCERTAINTY_OK) << m.family;
    EXPECT_NEAR(exact, expected, 1e-9 * std::fabs(expected)) << m.family;
    double vecchia = 0, fewer = 0;
    ASSERT_EQ(loglik(t, m, nullptr, 89, 2, &vecchia), SPATSA_UNCERTAINTY_OK);
    EXPECT_NEAR(vecchia, expected, 1e-9 * std::fabs(expected)) << m.family;
    ASSERT_EQ(loglik(t, m, nullptr, 10, 2, &fewer), SPATSA_UNCERTAINTY_OK);
    EXPECT_NEAR(fewer, expected, 0.1 * std::fabs(expected)) << m.family;  // close, not equal
    // Without this, an entry that ignored k and returned the exact value would pass the loose 10%
    // check above.
    EXPECT_NE(fewer, expected);
  }
}

TEST(ModelLogLikelihood, WeightsOnTheNuggetsAndThreads) {
  for (const spatsa_covariance_model& m : models()) {
    const Table t = table(300, m.distance == SPATSA_DISTANCE_SPHERE, 3);
    const std::vector<double> ones(t.n, 1.0);
    std::vector<double> w(t.n);
    // The weights cycle through 0.3, 0.9, 1.5, 2.1 and 2.7, so neighbouring rows of the table have
    // unequal nuggets.
    for (int i = 0; i < t.n; ++i) w[i] = 0.3 + (i % 5) * 0.6;
    for (int k : {-1, 12}) {
      double plain = 0, unit = 0, weighted = 0, weighted4 = 0;
      ASSERT_EQ(loglik(t, m, nullptr, k, 1, &plain), SPATSA_UNCERTAINTY_OK);
      ASSERT_EQ(loglik(t, m, ones.data(), k, 1, &unit), SPATSA_UNCERTAINTY_OK);
      ASSERT_EQ(loglik(t, m, w.data(), k, 1, &weighted), SPATSA_UNCERTAINTY_OK);
      ASSERT_EQ(loglik(t, m, w.data(), k, 4, &weighted4), SPATSA_UNCERTAINTY_OK);
      // Dividing by 1.0 is exact, so unit weights may not change a single bit; a tolerance would
      // hide a different path through the arithmetic.
      EXPECT_EQ(std::memcmp(&plain, &unit, sizeof plain), 0) << m.family;
      EXPECT_EQ(std::memcmp(&weighted, &weighted4, sizeof plain), 0) << m.family;
      // The dense form is a reference for the exact value only; with 12 neighbours the result is
      // an approximation.
      if (k < 0) {
        const double expected = dense(t, m, w.data());
        EXPECT_NEAR(weighted, expected, 1e-9 * std::fabs(expected)) << m.family;
      }
    }
  }
}

TEST(ModelLogLikelihood, RefusedArguments) {
  const Table t = table(20, true, 4);
  const spatsa_covariance_model sphere = make(SPATSA_COVARIANCE_EXPONENTIAL, 80.0, 0.5, 1);
  // A marker: the check after the refusals shows that none of them wrote to the output.
  double value = -5;
  spatsa_covariance_model bad = sphere;
  bad.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = 0;
  EXPECT_EQ(loglik(t, bad, nullptr, -1, 1, &value), SPATSA_UNCERTAINTY_INVALID);
  // One bad weight among ones is enough for a refusal. A zero would divide the nugget by zero, and
  // NaN fails every ordered comparison, so a check has to be written to catch it.
  for (double weight : {0.0, -2.0, double(NAN), double(INFINITY)}) {
    std::vector<double> w(t.n, 1.0);
    w[3] = weight;
    EXPECT_EQ(loglik(t, sphere, w.data(), -1, 1, &value), SPATSA_UNCERTAINTY_INVALID);
  }
  // Called directly, since loglik takes the model by reference and cannot pass a null one.
  EXPECT_EQ(spatsa_log_likelihood_model(t.data.data(), t.n, t.ncol, nullptr, t.beta.data(),
                                        nullptr, -1, 1, 1, &value),
            SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(loglik(t, sphere, nullptr, -1, 0, &value), SPATSA_UNCERTAINTY_INVALID);
  Table beyond = t;
  // Entry n + 2 is the latitude of the third site.
  beyond.data[t.n + 2] = 90.5;  // a latitude past the pole
  EXPECT_EQ(loglik(beyond, sphere, nullptr, -1, 1, &value), SPATSA_UNCERTAINTY_INVALID);
  // This has to come before the singular case below, whose effect on value is not tested.
  EXPECT_EQ(value, -5);
  // Duplicated sites without nugget: not positive definite.
  Table twice = table(10, false, 5);
  // By columns, entries 1 and n + 1 are the second site's coordinates. With them equal to the
  // first site's and no nugget, two rows of the covariance are the same.
  twice.data[1] = twice.data[0];
  twice.data[twice.n + 1] = twice.data[twice.n];
  spatsa_covariance_model no_nugget = make(SPATSA_COVARIANCE_GAUSSIAN, 3.0);
  no_nugget.parameter[SPATSA_PARAMETER_NUGGET] = 0;
  EXPECT_EQ(loglik(twice, no_nugget, nullptr, -1, 1, &value), SPATSA_UNCERTAINTY_NOT_POSITIVE);
}

}  // namespace
