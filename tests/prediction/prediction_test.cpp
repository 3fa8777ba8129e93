// spatsa_predict: exact kriging against a dense solve written out here,
// the kriging identities (an observed site without nugget, a site beyond
// the range), local kriging against exact kriging on the same neighbours,
// thread-count independence to the bit, NaN rows for unusable new sites
// and singular neighbourhoods, refused arguments and refused storage.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "prediction/dense_kriging.h"
#include "prediction/kriging.h"
#include "spatsa_prediction.h"
#include "support/failing_heap.h"

namespace {

// Checks spatsa_predict on small generated or hand-written tables against a dense solve, known
// kriging identities or a second run of its own. The helpers build column-major Tables, predict()
// passes them with a Params to the library, and the Result goes to expect_close() for a tolerance,
// same_bits() for exact equality or expect_untouched() for refused calls. predict_local() enters
// one level lower, at run_prediction, so that the local path can be compared with the exact one at
// k = n. Output buffers are filled with kGuard before a call, which makes a missing or unwanted
// write visible.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Exactly representable in binary, so leftover guards can be compared with ==, and negative, so it
// cannot pass for a variance.
constexpr double kGuard = -777.25;

// beta[0] is the intercept and the slopes follow in covariate order. Covariates start at column 3
// for observed sites and at column 2 for new ones, so the same slope has a different column offset
// in the two tables.
struct Params {
  std::vector<double> beta;
  double phi, sigma2, tau2;
};

// Sites column by column: x, z, then the other columns (y and covariates
// for observed sites; covariates for new ones).
struct Table {
  int rows = 0;
  int columns = 0;
  std::vector<double> values;
  // The cast comes before the product so that the offset is computed in size_t and cannot overflow
  // int. With 10 rows, at(3, 2) reads values[23].
  double at(int i, int c) const { return values[static_cast<size_t>(c) * rows + i]; }
  double& at(int i, int c) { return values[static_cast<size_t>(c) * rows + i]; }
};

// The zero fill matters: some tests set just the columns they need and rely on the others being 0.
Table table(int rows, int columns) {
  Table t;
  t.rows = rows;
  t.columns = columns;
  t.values.assign(static_cast<size_t>(rows) * columns, 0.0);
  return t;
}

// Observed sites at random in [0, side)^2 with y = 1 + 0.5 covariate +
// noise, covariates in columns 3.. .
Table random_observed(int n, int covariates, double side, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Table t = table(n, 3 + covariates);
  for (int i = 0; i < n; ++i) {
    t.at(i, 0) = side * u(gen);
    t.at(i, 1) = side * u(gen);
    for (int c = 0; c < covariates; ++c) t.at(i, 3 + c) = 2.0 * u(gen) - 1.0;
    // sin(x) adds a smooth spatial signal that the trend does not explain, and the noise lies
    // within 0.15 of 0. Just the first covariate enters, and without covariates column 3 does not
    // exist, hence the test. The covariates must be drawn before this line.
    t.at(i, 2) = 1.0 + (covariates ? 0.5 * t.at(i, 3) : 0.0) + std::sin(t.at(i, 0)) +
                 0.3 * (u(gen) - 0.5);
  }
  return t;
}

// New sites have no response, so their covariates begin at column 2. Callers give a different seed
// from the observed table's: with the same seed and side the first site would fall on the first
// observed one.
Table random_new(int count, int covariates, double side, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Table t = table(count, 2 + covariates);
  for (int j = 0; j < count; ++j) {
    t.at(j, 0) = side * u(gen);
    t.at(j, 1) = side * u(gen);
    for (int c = 0; c < covariates; ++c) t.at(j, 2 + c) = 2.0 * u(gen) - 1.0;
  }
  return t;
}

struct Result {
  int status = 0;
  std::vector<double> mean, variance, signal;
};

Result predict(const Table& obs, const Params& p, const Table& sites, int k,
               int threads) {
  Result r;
  r.mean.assign(sites.rows, kGuard);
  r.variance.assign(sites.rows, kGuard);
  r.signal.assign(sites.rows, kGuard);
  r.status = spatsa_predict(obs.values.data(), obs.columns, obs.rows, p.beta.data(),
                            p.phi, p.sigma2, p.tau2, sites.values.data(), sites.rows,
                            k, threads, r.mean.data(), r.variance.data(),
                            r.signal.data());
  return r;
}

// The local path forced, k = n included.
Result predict_local(const Table& obs, const Params& p, const Table& sites,
                     int k, int threads) {
  Result r;
  r.mean.assign(sites.rows, kGuard);
  r.variance.assign(sites.rows, kGuard);
  r.signal.assign(sites.rows, kGuard);
  const spatsa::covariance::Model cov =
      spatsa::prediction::exponential_model(p.phi, p.sigma2, p.tau2);
  // The model is given the addresses of cov and of the coefficients, so both have to live until
  // run_prediction returns.
  spatsa::prediction::Model model{p.beta.data(), &cov, p.sigma2, p.tau2};
  r.status = spatsa::prediction::run_prediction(
      model, obs.values.data(), obs.columns, obs.rows, nullptr,
      spatsa::prediction::NewSites{sites.values.data(), sites.rows}, k, threads,
      false, spatsa::prediction::Outputs{r.mean.data(), r.variance.data(), r.signal.data()});
  return r;
}

// Simple kriging from the observed sites `use`, by Gaussian elimination
// with partial pivoting on the full covariance in long double.
struct Reference {
  double mean, variance, signal;
};

Reference dense_kriging(const Table& obs, const Params& p, const Table& sites, int j,
                        const std::vector<int>& use) {
  const int m = static_cast<int>(use.size());
  // Distances and covariances are computed in double here; the elimination that follows runs in
  // long double.
  auto dist = [](double x1, double z1, double x2, double z2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (z1 - z2) * (z1 - z2));
  };
  const dense_reference::Kriged k = dense_reference::solve(
      m,
      [&](int r, int c) -> long double {
        const int i = use[r], l = use[c];
        // r and c are positions in use, so the nugget goes to a site paired with itself and not to
        // two sites that share a place.
        return r == c ? p.sigma2 + p.tau2
                      : p.sigma2 * std::exp(-dist(obs.at(i, 0), obs.at(i, 1), obs.at(l, 0),
                                                  obs.at(l, 1)) / p.phi);
      },
      [&](int r) -> long double {
        const int i = use[r];
        return p.sigma2 * std::exp(-dist(obs.at(i, 0), obs.at(i, 1), sites.at(j, 0),
                                         sites.at(j, 1)) / p.phi);
      },
      [&](int r) -> long double {
        const int i = use[r];
        long double trend = p.beta[0];
        // Observed column 3 pairs with beta[1], hence c - 2.
        for (int c = 3; c < obs.columns; ++c) trend += p.beta[c - 2] * obs.at(i, c);
        return obs.at(i, 2) - trend;
      });
  const long double kriged = k.kriged, explained = k.explained;
  long double trend = p.beta[0];
  // New-site column 2 pairs with beta[1], hence c - 1 here against c - 2 above.
  for (int c = 2; c < sites.columns; ++c) trend += p.beta[c - 1] * sites.at(j, c);
  const double signal = static_cast<double>(p.sigma2 - explained);
  return {static_cast<double>(trend + kriged), signal + p.tau2, signal};
}

std::vector<int> all_sites(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

std::vector<int> nearest_sites(const Table& obs, const Table& sites, int j, int k) {
  std::vector<int> v = all_sites(obs.rows);
  // Squared distances rank sites in the same order as distances, without the root.
  auto d2 = [&](int i) {
    const double dx = obs.at(i, 0) - sites.at(j, 0), dz = obs.at(i, 1) - sites.at(j, 1);
    return dx * dx + dz * dz;
  };
  // Stable, so among equally distant sites the lower index comes first.
  std::stable_sort(v.begin(), v.end(), [&](int a, int b) { return d2(a) < d2(b); });
  // Needs k <= obs.rows; a larger k would pad the list with index 0 and repeat that site.
  v.resize(k);
  return v;
}

// The tolerance is absolute near 0 and relative for large values: want = 3 with tol = 1e-12 allows
// 4e-12.
void expect_close(double got, double want, double tol, const char* what, int j) {
  EXPECT_NEAR(got, want, tol * (1.0 + std::fabs(want))) << what << " of new site " << j;
}

// A byte comparison tells 0.0 from -0.0 and accepts NaNs of the same pattern, neither of which ==
// would do.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expect_untouched(const Result& r) {
  for (size_t j = 0; j < r.mean.size(); ++j) {
    EXPECT_EQ(r.mean[j], kGuard);
    EXPECT_EQ(r.variance[j], kGuard);
    EXPECT_EQ(r.signal[j], kGuard);
  }
}

// Five observed sites with one covariate.
Table five_sites() {
  Table t = table(5, 4);
  const double x[] = {0, 1, 3, 0.5, 2}, z[] = {0, 2, 1, 1.5, 3};
  const double y[] = {1.2, -0.4, 0.9, 2.1, 0.3}, v[] = {0.5, -1, 0.25, 2, -0.5};
  for (int i = 0; i < 5; ++i) {
    t.at(i, 0) = x[i];
    t.at(i, 1) = z[i];
    t.at(i, 2) = y[i];
    t.at(i, 3) = v[i];
  }
  return t;
}

TEST(Prediction, ExactAgreesWithDenseSolveOnFiveSites) {
  const Table obs = five_sites();
  Table sites = table(4, 3);
  const double x[] = {0.25, 1.5, 2.9, -3}, z[] = {0.5, 1.75, 2.9, 4}, v[] = {0, 1, -2, 0.5};
  for (int j = 0; j < 4; ++j) {
    sites.at(j, 0) = x[j];
    sites.at(j, 1) = z[j];
    sites.at(j, 2) = v[j];
  }
  // The three sets cover a moderate nugget, no nugget with a short range, and a nugget six times
  // sigma2 with a long range.
  for (const Params& p : {Params{{0.7, -0.3}, 1.5, 2.0, 0.25}, Params{{0, 1}, 0.4, 1.0, 0.0},
                         Params{{-1, 0}, 10.0, 0.5, 3.0}}) {
    // Values of k above the five observed sites must act as k = 5, up to INT_MAX, so one reference
    // over all five sites serves the three.
    for (int k : {5, 6, INT_MAX}) {
      const Result r = predict(obs, p, sites, k, 1);
      ASSERT_EQ(r.status, SPATSA_PREDICT_OK);
      for (int j = 0; j < 4; ++j) {
        const Reference ref = dense_kriging(obs, p, sites, j, all_sites(5));
        expect_close(r.mean[j], ref.mean, 1e-13, "mean", j);
        expect_close(r.variance[j], ref.variance, 1e-13, "variance", j);
        expect_close(r.signal[j], ref.signal, 1e-13, "signal variance", j);
        // Asked for exactly, not within a tolerance: the variance has to be the returned signal
        // variance plus tau2 in double.
        EXPECT_EQ(r.variance[j], r.signal[j] + p.tau2);
        // Correlated observations reduce the signal variance below sigma2. The weakest case is
        // site (-3, 4) with phi = 0.4: its nearest observed site is about 4.3 away, the covariance
        // about 2e-5, and the reduction near 5e-10 is still far above rounding.
        EXPECT_LT(r.signal[j], p.sigma2);
      }
    }
  }
}

TEST(Prediction, LocalAgreesWithDenseSolveOnTheNearestSites) {
  const Table obs = random_observed(300, 2, 10.0, 11);
  const Table sites = random_new(50, 2, 10.0, 12);
  const Params p{{0.5, 1.0, -2.0}, 1.2, 1.5, 0.1};
  for (int k : {1, 2, 7, 25}) {
    const Result r = predict(obs, p, sites, k, 1);
    ASSERT_EQ(r.status, SPATSA_PREDICT_OK);
    for (int j = 0; j < sites.rows; ++j) {
      // nearest_sites() sorts the whole table, so this checks the library's neighbour search
      // together with its solve; a wrong neighbour would shift the result.
      const Reference ref = dense_kriging(obs, p, sites, j, nearest_sites(obs, sites, j, k));
      expect_close(r.mean[j], ref.mean, 1e-12, "mean", j);
      expect_close(r.variance[j], ref.variance, 1e-12, "variance", j);
      expect_close(r.signal[j], ref.signal, 1e-12, "signal variance", j);
    }
  }
}

TEST(Prediction, LocalWithEverySiteEqualsExact) {
  const Table obs = random_observed(120, 1, 5.0, 3);
  // The square for new sites has side 6 against 5 for the observed ones, so new sites can also
  // fall outside the observed area.
  const Table sites = random_new(70, 1, 6.0, 4);
  const Params p{{1.0, 0.5}, 0.8, 2.0, 0.3};
  const Result exact = predict(obs, p, sites, obs.rows, 1);
  const Result local = predict_local(obs, p, sites, obs.rows, 1);
  ASSERT_EQ(exact.status, SPATSA_PREDICT_OK);
  ASSERT_EQ(local.status, SPATSA_PREDICT_OK);
  for (int j = 0; j < sites.rows; ++j) {
    expect_close(local.mean[j], exact.mean[j], 1e-11, "mean", j);
    expect_close(local.variance[j], exact.variance[j], 1e-11, "variance", j);
    expect_close(local.signal[j], exact.signal[j], 1e-10, "signal variance", j);
  }
}

TEST(Prediction, ObservedSiteWithoutNuggetIsReproduced) {
  const Table obs = random_observed(40, 1, 4.0, 5);
  Table sites = table(3, 3);
  const int at[] = {0, 17, 39};
  for (int j = 0; j < 3; ++j) {
    sites.at(j, 0) = obs.at(at[j], 0);
    sites.at(j, 1) = obs.at(at[j], 1);
    // The covariate moves from column 3 of the observed table to column 2 of the new one. It must
    // be the site's own value, or the trends would differ and the observed response would not come
    // back.
    sites.at(j, 2) = obs.at(at[j], 3);
  }
  const Params p{{0.2, 0.8}, 1.0, 1.3, 0.0};
  for (int k : {40, 8}) {
    const Result r = predict(obs, p, sites, k, 1);
    ASSERT_EQ(r.status, SPATSA_PREDICT_OK);
    for (int j = 0; j < 3; ++j) {
      // Without a nugget the kriged residual at an observed site is that site's own residual, so
      // adding the trend returns y whatever beta is. k = 8 works as well because the site is its
      // own nearest neighbour.
      expect_close(r.mean[j], obs.at(at[j], 2), 1e-12, "mean", j);
      // The true value is 0, and rounding in sigma2 minus the explained part could fall on either
      // side of it; a result below 0 is not accepted.
      EXPECT_GE(r.signal[j], 0.0);
      EXPECT_LT(r.signal[j], 1e-12) << "k " << k << " site " << j;
      EXPECT_EQ(r.variance[j], r.signal[j]);
    }
  }
}

TEST(Prediction, SiteBeyondTheRangePredictsTheTrend) {
  const Table obs = random_observed(30, 1, 3.0, 6);
  Table sites = table(2, 3);
  sites.at(0, 0) = 1e5;   // 1e5 ranges away: every covariance underflows to 0
  sites.at(0, 1) = -2e5;
  sites.at(0, 2) = 0.75;
  sites.at(1, 0) = -1e300;  // squared distances overflow
  sites.at(1, 1) = 1e300;
  sites.at(1, 2) = -2.0;
  // phi is 1, so the coordinates above are also distances in ranges.
  const Params p{{0.3, -1.5}, 1.0, 2.5, 0.4};
  for (int k : {30, 5}) {
    const Result r = predict(obs, p, sites, k, 1);
    ASSERT_EQ(r.status, SPATSA_PREDICT_OK);
    // Exact equality is possible because covariances of 0 add exactly 0 to the trend. For k = 5
    // the squared distances near 5e10 are still finite, so the search can rank them.
    EXPECT_EQ(r.mean[0], 0.3 + -1.5 * 0.75);
    EXPECT_EQ(r.variance[0], p.sigma2 + p.tau2);
    EXPECT_EQ(r.signal[0], p.sigma2);
    // With all 30 sites no ranking is needed: an infinite distance gives a covariance of exp(-inf)
    // = 0, and the prediction falls back to the trend, 0.3 + 3 = 3.3.
    if (k == 30) {
      EXPECT_EQ(r.mean[1], 0.3 + -1.5 * -2.0);
      EXPECT_EQ(r.variance[1], p.sigma2 + p.tau2);
      EXPECT_EQ(r.signal[1], p.sigma2);
    } else {  // the search ranks squared distances, all infinite here
      EXPECT_TRUE(std::isnan(r.mean[1]) && std::isnan(r.variance[1]) &&
                  std::isnan(r.signal[1]));
    }
  }
}

TEST(Prediction, ResultsIdenticalForAnyThreadCount) {
  // 20000 observed sites: Z-ordered in up to four pieces (three for three
  // threads), so the merges of the order run too.
  const Table obs = random_observed(20000, 2, 100.0, 7);
  const Table sites = random_new(1000, 2, 100.0, 8);
  const Params p{{0.1, 1.0, 0.5}, 10.0, 1.0, 0.2};
  // k = 30 takes the local path on the 20000 sites. k = 3000 exceeds the 400 sites of the smaller
  // table and so uses all of them.
  for (const int k : {30, 3000}) {
    Table used = obs;
    if (k == 3000) {  // exact on a smaller table, so the test stays quick
      used = random_observed(400, 2, 100.0, 9);
    }
    const Result one = predict(used, p, sites, k, 1);
    ASSERT_EQ(one.status, SPATSA_PREDICT_OK);
    // 1000 and INT_MAX ask for as many threads as there are new sites or more; such counts have to
    // be accepted and give the same bits.
    for (int threads : {2, 3, 4, 7, 1000, INT_MAX}) {
      const Result many = predict(used, p, sites, k, threads);
      ASSERT_EQ(many.status, SPATSA_PREDICT_OK);
      EXPECT_TRUE(same_bits(one.mean, many.mean)) << "k " << k << " threads " << threads;
      EXPECT_TRUE(same_bits(one.variance, many.variance)) << "k " << k << " threads " << threads;
      EXPECT_TRUE(same_bits(one.signal, many.signal)) << "k " << k << " threads " << threads;
    }
  }
}

TEST(Prediction, UnusableNewSitesGetNaNInTheirRowsOnly) {
  const Table obs = random_observed(200, 1, 10.0, 13);
  Table sites = random_new(40, 1, 10.0, 14);
  // Covers the first and last row and two adjacent ones. Entry b of the arrays below belongs to
  // row bad[b]: NaN in x, NaN in z, infinite x, NaN covariate, then infinite x and covariate
  // together.
  const int bad[] = {0, 5, 16, 17, 39};
  const double bad_x[] = {kNaN, 1.0, kInf, 2.0, -kInf};
  const double bad_z[] = {1.0, kNaN, 1.0, 2.0, 3.0};
  const double bad_v[] = {0.0, 0.0, 0.0, kNaN, kInf};
  // Copied before the rows are spoiled, so it yields the expected values for the remaining rows.
  Table clean = sites;
  for (int b = 0; b < 5; ++b) {
    sites.at(bad[b], 0) = bad_x[b];
    sites.at(bad[b], 1) = bad_z[b];
    sites.at(bad[b], 2) = bad_v[b];
  }
  const Params p{{0.0, 1.0}, 2.0, 1.0, 0.5};
  for (int k : {200, 12}) {
    for (int threads : {1, 3}) {
      const Result r = predict(obs, p, sites, k, threads);
      const Result want = predict(obs, p, clean, k, 1);
      ASSERT_EQ(r.status, SPATSA_PREDICT_OK);
      for (int j = 0; j < sites.rows; ++j) {
        // Repeats the rows listed in bad; the two lists have to change together.
        const bool is_bad = j == 0 || j == 5 || j == 16 || j == 17 || j == 39;
        if (is_bad) {
          EXPECT_TRUE(std::isnan(r.mean[j]) && std::isnan(r.variance[j]) &&
                      std::isnan(r.signal[j]))
              << "new site " << j;
        } else {
          // Exact equality, also between three threads and one: an unusable row must not alter the
          // results of the usable ones.
          EXPECT_EQ(r.mean[j], want.mean[j]) << j;
          EXPECT_EQ(r.variance[j], want.variance[j]) << j;
          EXPECT_EQ(r.signal[j], want.signal[j]) << j;
        }
      }
    }
  }
}

TEST(Prediction, DuplicatedSitesWithoutNuggetGiveNaNWhereTheyAreUsed) {
  // Sites on a line 1 apart, the one at x = 0 given twice.
  Table obs = table(21, 3);
  // z stays 0 from table(). Row 20 is not filled here and so stays at (0, 0), the place of row 0.
  for (int i = 0; i < 20; ++i) {
    obs.at(i, 0) = i;
    obs.at(i, 2) = std::cos(i);
  }
  obs.at(20, 2) = 0.5;  // a second observation at (0, 0)
  Table sites = table(2, 2);
  sites.at(0, 0) = 0.4;   // its 3 nearest include both copies
  sites.at(1, 0) = 15.3;  // its 3 nearest are far from them
  const Params no_nugget{{0.0}, 3.0, 1.0, 0.0};
  const Result local = predict(obs, no_nugget, sites, 3, 1);
  ASSERT_EQ(local.status, SPATSA_PREDICT_OK);
  // The two copies give identical rows in the covariance matrix when there is no nugget, so it is
  // singular and has no solution. For x = 0.4 the three nearest are both copies and the site at 1;
  // for 15.3 they are the sites at 14, 15 and 16.
  EXPECT_TRUE(std::isnan(local.mean[0]) && std::isnan(local.variance[0]) &&
              std::isnan(local.signal[0]));
  EXPECT_TRUE(std::isfinite(local.mean[1]) && std::isfinite(local.variance[1]));
  const Result exact = predict(obs, no_nugget, sites, 21, 2);
  ASSERT_EQ(exact.status, SPATSA_PREDICT_OK);
  // With k = 21 both new sites use the full set of observed sites, copies included, so the distant
  // one becomes NaN too. The status stays OK because the failure is reported in the rows.
  for (int j = 0; j < 2; ++j)
    EXPECT_TRUE(std::isnan(exact.mean[j]) && std::isnan(exact.variance[j]) &&
                std::isnan(exact.signal[j]));
  // With a nugget the copies are two observations of one place.
  const Params nugget{{0.0}, 3.0, 1.0, 0.1};
  for (int k : {3, 21}) {
    const Result r = predict(obs, nugget, sites, k, 1);
    for (int j = 0; j < 2; ++j) EXPECT_TRUE(std::isfinite(r.mean[j])) << k << " " << j;
  }
}

TEST(Prediction, RefusedArgumentsWriteNothing) {
  const Table obs = random_observed(10, 1, 3.0, 15);
  const Table sites = random_new(4, 1, 3.0, 16);
  const Params good{{0.5, 1.0}, 1.0, 1.0, 0.1};
  struct Case {
    const char* what;
    int ncol, n, nsites, k, threads;
    double phi, sigma2, tau2, beta0;
    int poison;  // index into the observed table set to NaN/Inf; -1 none
  };
  const double big = std::numeric_limits<double>::max();
  // Each row spoils one argument of an otherwise valid call, apart from the overflow row, where
  // sigma2 and tau2 are finite by themselves and their sum is not. The poison indices count column
  // by column over 10 rows: 3 is x of site 3, 20 the response of site 0, 39 the covariate of site
  // 9.
  const Case cases[] = {
      {"k = 0", 4, 10, 4, 0, 1, 1, 1, 0.1, 0.5, -1},
      {"k < 0", 4, 10, 4, -3, 1, 1, 1, 0.1, 0.5, -1},
      {"n = 0", 4, 0, 4, 5, 1, 1, 1, 0.1, 0.5, -1},
      {"n < 0", 4, -1, 4, 5, 1, 1, 1, 0.1, 0.5, -1},
      {"ncol = 2", 2, 10, 4, 5, 1, 1, 1, 0.1, 0.5, -1},
      {"nsites < 0", 4, 10, -1, 5, 1, 1, 1, 0.1, 0.5, -1},
      {"threads = 0", 4, 10, 4, 5, 0, 1, 1, 0.1, 0.5, -1},
      {"phi = 0", 4, 10, 4, 5, 1, 0, 1, 0.1, 0.5, -1},
      {"phi < 0", 4, 10, 4, 5, 1, -1, 1, 0.1, 0.5, -1},
      {"phi NaN", 4, 10, 4, 5, 1, kNaN, 1, 0.1, 0.5, -1},
      {"phi Inf", 4, 10, 4, 5, 1, kInf, 1, 0.1, 0.5, -1},
      {"sigma2 = 0", 4, 10, 4, 5, 1, 1, 0, 0.1, 0.5, -1},
      {"sigma2 < 0", 4, 10, 4, 5, 1, 1, -2, 0.1, 0.5, -1},
      {"sigma2 NaN", 4, 10, 4, 5, 1, 1, kNaN, 0.1, 0.5, -1},
      {"sigma2 Inf", 4, 10, 4, 5, 1, 1, kInf, 0.1, 0.5, -1},
      {"tau2 < 0", 4, 10, 4, 5, 1, 1, 1, -1e-300, 0.5, -1},
      {"tau2 NaN", 4, 10, 4, 5, 1, 1, 1, kNaN, 0.5, -1},
      {"tau2 Inf", 4, 10, 4, 5, 1, 1, 1, kInf, 0.5, -1},
      {"sigma2 + tau2 overflows", 4, 10, 4, 5, 1, 1, big, big, 0.5, -1},
      {"beta NaN", 4, 10, 4, 5, 1, 1, 1, 0.1, kNaN, -1},
      {"observed x NaN", 4, 10, 4, 5, 1, 1, 1, 0.1, 0.5, 3},
      {"observed response Inf", 4, 10, 4, 5, 1, 1, 1, 0.1, 0.5, 20},
      {"observed covariate NaN", 4, 10, 4, 5, 1, 1, 1, 0.1, 0.5, 39},
  };
  for (const Case& c : cases) {
    Table poisoned = obs;
    if (c.poison >= 0) poisoned.values[c.poison] = c.poison == 20 ? kInf : kNaN;
    std::vector<double> beta = {c.beta0, 1.0};
    Result r;
    r.mean.assign(4, kGuard);
    r.variance.assign(4, kGuard);
    r.signal.assign(4, kGuard);
    // Called directly, since predict() takes the sizes from the tables and could not pass a count
    // that disagrees with them.
    const int status = spatsa_predict(poisoned.values.data(), c.ncol, c.n, beta.data(), c.phi,
                                      c.sigma2, c.tau2, sites.values.data(), c.nsites, c.k,
                                      c.threads, r.mean.data(), r.variance.data(),
                                      r.signal.data());
    EXPECT_EQ(status, SPATSA_PREDICT_INVALID) << c.what;
    expect_untouched(r);
  }
  // Null buffers that are needed; none needed for nsites = 0.
  double out[4];
  const double* data = obs.values.data();
  const double* s = sites.values.data();
  // One required pointer is null at a time, so a refusal can be traced to that argument.
  EXPECT_EQ(spatsa_predict(nullptr, 4, 10, good.beta.data(), 1, 1, 0, s, 4, 5, 1, out, out, out),
            SPATSA_PREDICT_INVALID);
  EXPECT_EQ(spatsa_predict(data, 4, 10, nullptr, 1, 1, 0, s, 4, 5, 1, out, out, out),
            SPATSA_PREDICT_INVALID);
  EXPECT_EQ(spatsa_predict(data, 4, 10, good.beta.data(), 1, 1, 0, nullptr, 4, 5, 1, out, out,
                           out),
            SPATSA_PREDICT_INVALID);
  EXPECT_EQ(spatsa_predict(data, 4, 10, good.beta.data(), 1, 1, 0, s, 4, 5, 1, out, nullptr,
                           out),
            SPATSA_PREDICT_INVALID);
  // With nsites = 0 there is nothing to read or write, so null sites and null outputs are
  // accepted. The other arguments still have to be valid.
  EXPECT_EQ(spatsa_predict(data, 4, 10, good.beta.data(), 1, 1, 0, nullptr, 0, 5, 1, nullptr,
                           nullptr, nullptr),
            SPATSA_PREDICT_OK);
}

TEST(Prediction, RefusedStorageWritesNothing) {
  const Table obs = random_observed(60, 1, 5.0, 17);
  const Table sites = random_new(20, 1, 5.0, 18);
  const Params p{{0.5, 1.0}, 1.0, 1.0, 0.1};
  for (int k : {60, 6}) {
    const Result want = predict(obs, p, sites, k, 1);
    ASSERT_EQ(want.status, SPATSA_PREDICT_OK);
    long long requests = 0;
    {
      // This run counts the heap requests of a successful prediction, and the count sets the bound
      // of the loop below. One thread keeps the sequence of requests repeatable.
      spatsa_test::HeapRefusal count(0);
      predict(obs, p, sites, k, 1);
      requests = count.requests();
    }
    ASSERT_GE(requests, 2) << "k " << k;
    // Refuses the first request, then the second, and so on, so the failure passes through the
    // successive points where the prediction asks for storage.
    for (long long refused = 1; refused <= requests; ++refused) {
      Result r;
      r.mean.assign(sites.rows, kGuard);
      r.variance.assign(sites.rows, kGuard);
      r.signal.assign(sites.rows, kGuard);
      {
        // The refusal is confined to this block: the result vectors are allocated before it
        // starts, and the checks after it may use the heap again.
        spatsa_test::HeapRefusal refusal(refused);
        r.status = spatsa_predict(obs.values.data(), obs.columns, obs.rows, p.beta.data(),
                                  p.phi, p.sigma2, p.tau2, sites.values.data(), sites.rows, k,
                                  1, r.mean.data(), r.variance.data(), r.signal.data());
        // Confirms that the chosen request was reached and refused; without this the status check
        // below could not be tied to it.
        ASSERT_TRUE(refusal.refused());
      }
      EXPECT_EQ(r.status, SPATSA_PREDICT_HEAP_REFUSED) << "k " << k << " request " << refused;
      // A refusal late in the run must leave the outputs as clean of writes as an early one, so no
      // partial results may reach the caller.
      expect_untouched(r);
    }
  }
}

}  // namespace
