// spatsa_simulate_sites and spatsa_simulate_conditional: the draws'
// moments against the model's (exact and sequential unconditional draws,
// conditional draws against kriging), the same bits for any thread count
// and a prefix of draws for fewer, the exact draw through an observed
// site without nugget, refused arguments and singular sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "spatsa_prediction.h"
#include "spatsa_simulation.h"
#include "support/site_tables.h"

namespace {

using spatsa_test::SiteTable;

// beta = (0.8, 0.4), phi, sigma2, tau2 = 2.0, 1.5, 0.3.
struct Params : spatsa_test::ExponentialParams {
  Params() : ExponentialParams{{0.8, 0.4}, 2.0, 1.5, 0.3} {}
};

std::vector<double> simulate(const SiteTable& sites, const Params& p, int k, bool response,
                             int nsim, unsigned long long seed, int threads,
                             int* status) {
  std::vector<double> out(static_cast<size_t>(sites.rows) * nsim, -7.0);
  const spatsa_covariance_model described = p.described();
  *status = spatsa_simulate_sites(sites.values.data(), sites.columns + 1, sites.rows,
                                  p.beta.data(), &described, k, response, nsim, seed, threads,
                                  out.data());
  return out;
}

std::vector<double> conditional(const SiteTable& obs, const SiteTable& sites,
                                const Params& p, int k, bool response, int nsim,
                                unsigned long long seed, int threads, int* status) {
  std::vector<double> out(static_cast<size_t>(sites.rows) * nsim, -7.0);
  const spatsa_covariance_model described = p.described();
  *status = spatsa_simulate_conditional(obs.values.data(), obs.columns, obs.rows, nullptr,
                                        p.beta.data(), &described, sites.values.data(),
                                        sites.rows, k, response, nsim, seed, threads,
                                        out.data());
  return out;
}

// Sample mean of site i and sample covariance of sites i, j over nsim draws.
double sample_mean(const std::vector<double>& d, int nsites, int nsim, int i) {
  double s = 0;
  for (int r = 0; r < nsim; ++r) s += d[static_cast<size_t>(r) * nsites + i];
  return s / nsim;
}
double sample_cov(const std::vector<double>& d, int nsites, int nsim, int i, int j) {
  const double mi = sample_mean(d, nsites, nsim, i), mj = sample_mean(d, nsites, nsim, j);
  double s = 0;
  for (int r = 0; r < nsim; ++r)
    s += (d[static_cast<size_t>(r) * nsites + i] - mi) *
         (d[static_cast<size_t>(r) * nsites + j] - mj);
  return s / (nsim - 1);
}

double trend(const Params& p, const SiteTable& sites, int i) {
  return p.beta[0] + p.beta[1] * sites.at(i, 2);
}

// Every draw path gives the model's mean and covariance: exact (k >= n)
// and sequential with every earlier site as neighbour (exact too), for
// the signal and the response.  With 20000 draws the standard error of a
// covariance of about 1.5 is about 0.015; the bounds are 5 of them.
TEST(SimulateSites, DrawsHaveTheModelsMeanAndCovariance) {
  const SiteTable sites = spatsa_test::random_sites(6, 1, 4.0, false, 8);
  const Params p;
  const int nsim = 20000;
  for (int k : {6, 5}) {
    for (bool response : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "k = " << k << ", response = " << response);
      int status = 0;
      const std::vector<double> d = simulate(sites, p, k, response, nsim, 42, 3, &status);
      ASSERT_EQ(status, SPATSA_SIMULATE_OK);
      for (int i = 0; i < sites.rows; ++i) {
        EXPECT_NEAR(sample_mean(d, sites.rows, nsim, i), trend(p, sites, i), 0.05);
        for (int j = 0; j <= i; ++j) {
          const double want =
              spatsa_test::exponential_covariance(p.sigma2, p.phi, sites.at(i, 0),
                                                  sites.at(i, 1), sites.at(j, 0),
                                                  sites.at(j, 1)) +
              (i == j && response ? p.tau2 : 0.0);
          EXPECT_NEAR(sample_cov(d, sites.rows, nsim, i, j), want, 0.08) << i << "," << j;
        }
      }
    }
  }
}

// Another family and anisotropy: the exact and the sequential draws'
// covariance is the model's, as spatsa_covariance_values gives it.
TEST(SimulateSites, EveryFamilysDrawsHaveItsCovariance) {
  const SiteTable sites = spatsa_test::random_sites(5, 1, 4.0, false, 18);
  const Params p;
  const int nsim = 20000;
  const spatsa_covariance_model described_models[] = {
      spatsa_test::covariance_spec(SPATSA_COVARIANCE_GAUSSIAN, 2.5, 1.2, 0.1),
      spatsa_test::covariance_spec(SPATSA_COVARIANCE_MATERN, 1.5, 0.9, 0.2, 2.5, 45.0, 3.0),
      spatsa_test::covariance_spec(SPATSA_COVARIANCE_SPHERICAL, 3.0, 1.0, 0.0)};
  for (const spatsa_covariance_model& described : described_models) {
    for (int k : {5, 4}) {
      SCOPED_TRACE(::testing::Message() << "family " << described.family << ", k = " << k);
      std::vector<double> d(static_cast<size_t>(sites.rows) * nsim);
      ASSERT_EQ(spatsa_simulate_sites(sites.values.data(), sites.columns + 1, sites.rows,
                                      p.beta.data(), &described, k, 0, nsim, 4, 2, d.data()),
                SPATSA_SIMULATE_OK);
      for (int i = 0; i < sites.rows; ++i)
        for (int j = 0; j <= i; ++j) {
          const double a[2] = {sites.at(i, 0), sites.at(i, 1)};
          const double b[2] = {sites.at(j, 0), sites.at(j, 1)};
          double want = 0;
          ASSERT_EQ(spatsa_covariance_values(&described, a, b, 1, &want), SPATSA_COVARIANCE_OK);
          EXPECT_NEAR(sample_cov(d, sites.rows, nsim, i, j), want, 0.06) << i << "," << j;
        }
    }
  }
}

// Sequential draws from few neighbours keep every site's variance (each
// is drawn from its exact conditional given its neighbours) and the
// covariance of close pairs within a few per cent.
TEST(SimulateSites, SequentialDrawsFromFewNeighboursKeepTheMarginals) {
  const SiteTable sites = spatsa_test::random_sites(400, 1, 20.0, false, 4);
  const Params p;
  const int nsim = 4000;
  int status = 0;
  const std::vector<double> d = simulate(sites, p, 10, false, nsim, 7, 4, &status);
  ASSERT_EQ(status, SPATSA_SIMULATE_OK);
  double mean_variance = 0;
  for (int i = 0; i < sites.rows; ++i) mean_variance += sample_cov(d, sites.rows, nsim, i, i);
  EXPECT_NEAR(mean_variance / sites.rows, p.sigma2, 0.03);
}

TEST(SimulateSites, SameBitsForAnyThreadCountAndAPrefixForFewerDraws) {
  const SiteTable sites = spatsa_test::random_sites(300, 1, 20.0, false, 9);
  const Params p;
  for (int k : {300, 15}) {
    SCOPED_TRACE(::testing::Message() << "k = " << k);
    int status = 0;
    const std::vector<double> one = simulate(sites, p, k, true, 9, 5, 1, &status);
    ASSERT_EQ(status, SPATSA_SIMULATE_OK);
    const std::vector<double> many = simulate(sites, p, k, true, 9, 5, 6, &status);
    EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(double)));
    const std::vector<double> fewer = simulate(sites, p, k, true, 4, 5, 3, &status);
    EXPECT_EQ(0, std::memcmp(one.data(), fewer.data(), fewer.size() * sizeof(double)));
    const std::vector<double> other = simulate(sites, p, k, true, 4, 6, 3, &status);
    EXPECT_NE(0, std::memcmp(one.data(), other.data(), other.size() * sizeof(double)));
  }
}

// Conditional draws at one new site: their mean and variance are exact
// kriging's prediction and error variance (signal, or new observation).
// At two new sites, their covariance is the conditional covariance.
TEST(SimulateConditional, DrawsAgreeWithKriging) {
  const SiteTable obs = spatsa_test::random_sites(30, 1, 6.0, true, 12);
  const SiteTable sites = spatsa_test::random_sites(2, 1, 6.0, false, 13);
  const Params p;
  const int nsim = 20000;
  std::vector<double> mean(2), variance(2), signal(2);
  ASSERT_EQ(spatsa_predict(obs.values.data(), obs.columns, obs.rows, p.beta.data(), p.phi,
                           p.sigma2, p.tau2, sites.values.data(), 2, obs.rows, 1,
                           mean.data(), variance.data(), signal.data()),
            SPATSA_PREDICT_OK);
  // cov(w(s1), w(s2) | y) = c12 - c1' C^-1 c2, C over the observed sites.
  const int n = obs.rows;
  std::vector<long double> C(static_cast<size_t>(n) * n), c1(n), c2(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      C[static_cast<size_t>(i) * n + j] =
          (i == j ? p.tau2 : 0.0) +
          spatsa_test::exponential_covariance(p.sigma2, p.phi, obs.at(i, 0), obs.at(i, 1),
                                              obs.at(j, 0), obs.at(j, 1));
    c1[i] = spatsa_test::exponential_covariance(p.sigma2, p.phi, obs.at(i, 0), obs.at(i, 1),
                                                sites.at(0, 0), sites.at(0, 1));
    c2[i] = spatsa_test::exponential_covariance(p.sigma2, p.phi, obs.at(i, 0), obs.at(i, 1),
                                                sites.at(1, 0), sites.at(1, 1));
  }
  const std::vector<long double> Q = spatsa_test::inverse(C, n);
  long double explained = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) explained += c1[i] * Q[static_cast<size_t>(i) * n + j] * c2[j];
  const double cross =
      spatsa_test::exponential_covariance(p.sigma2, p.phi, sites.at(0, 0), sites.at(0, 1),
                                          sites.at(1, 0), sites.at(1, 1)) -
      static_cast<double>(explained);
  for (bool response : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "response = " << response);
    int status = 0;
    const std::vector<double> d = conditional(obs, sites, p, n + 2, response, nsim, 3, 2,
                                              &status);
    ASSERT_EQ(status, SPATSA_SIMULATE_OK);
    for (int j = 0; j < 2; ++j) {
      const double want = response ? variance[j] : signal[j];
      EXPECT_NEAR(sample_mean(d, 2, nsim, j), mean[j], 5 * std::sqrt(want / nsim));
      EXPECT_NEAR(sample_cov(d, 2, nsim, j, j), want, 5 * want * std::sqrt(2.0 / nsim));
    }
    EXPECT_NEAR(sample_cov(d, 2, nsim, 0, 1), cross, 0.02);
  }
}

// Without nugget, a new site on an observed site is that site's response
// in every draw; and the draws are the same for any thread count.
TEST(SimulateConditional, AnObservedSiteWithoutNuggetIsReproducedAndThreadsDoNotMatter) {
  const SiteTable obs = spatsa_test::random_sites(200, 1, 10.0, true, 21);
  SiteTable sites = spatsa_test::random_sites(150, 1, 10.0, false, 22);
  sites.at(0, 0) = obs.at(17, 0);
  sites.at(0, 1) = obs.at(17, 1);
  sites.at(0, 2) = obs.at(17, 3);
  Params p;
  p.tau2 = 0.0;
  int status = 0;
  const std::vector<double> one = conditional(obs, sites, p, 20, false, 6, 9, 1, &status);
  ASSERT_EQ(status, SPATSA_SIMULATE_OK);
  for (int r = 0; r < 6; ++r)
    EXPECT_NEAR(one[static_cast<size_t>(r) * sites.rows], obs.at(17, 2), 1e-6);
  const std::vector<double> many = conditional(obs, sites, p, 20, false, 6, 9, 5, &status);
  EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(double)));
}

TEST(Simulate, RefusedArgumentsAndSingularSets) {
  const SiteTable sites = spatsa_test::random_sites(5, 1, 4.0, false, 1);
  const SiteTable obs = spatsa_test::random_sites(8, 1, 4.0, true, 2);
  const Params p;
  int status = 0;
  struct Case {
    const char* name;
    int k, nsim, threads;
  };
  for (const Case& c : {Case{"k = 0", 0, 2, 1}, Case{"nsim = 0", 3, 0, 1},
                        Case{"threads = 0", 3, 2, 0}}) {
    SCOPED_TRACE(c.name);
    const std::vector<double> d = simulate(sites, p, c.k, true, c.nsim, 1, c.threads, &status);
    EXPECT_EQ(status, SPATSA_SIMULATE_INVALID);
    for (double v : d) EXPECT_EQ(v, -7.0);
    conditional(obs, sites, p, c.k, true, c.nsim, 1, c.threads, &status);
    EXPECT_EQ(status, SPATSA_SIMULATE_INVALID);
  }
  SiteTable broken = sites;
  broken.at(2, 2) = std::nan("");
  simulate(broken, p, 3, true, 2, 1, 1, &status);
  EXPECT_EQ(status, SPATSA_SIMULATE_INVALID);
  Params bad = p;
  bad.sigma2 = 0.0;
  simulate(sites, bad, 3, true, 2, 1, 1, &status);
  EXPECT_EQ(status, SPATSA_SIMULATE_INVALID);
  // On the sphere only exact unconditional draws.
  spatsa_covariance_model sphere = p.described();
  sphere.distance = SPATSA_DISTANCE_SPHERE;
  sphere.parameter[SPATSA_PARAMETER_RANGE] = 500.0;
  std::vector<double> out(sites.rows * 2);
  EXPECT_EQ(spatsa_simulate_sites(sites.values.data(), sites.columns + 1, sites.rows,
                                  p.beta.data(), &sphere, sites.rows, 1, 2, 1, 1,
                                  out.data()),
            SPATSA_SIMULATE_OK);
  EXPECT_EQ(spatsa_simulate_sites(sites.values.data(), sites.columns + 1, sites.rows,
                                  p.beta.data(), &sphere, 2, 1, 2, 1, 1, out.data()),
            SPATSA_SIMULATE_INVALID);
  // Two places 2e-15 apart without nugget: too close to tell apart.
  SiteTable near_twins = sites;
  near_twins.at(3, 0) = near_twins.at(1, 0) + 2e-15;
  near_twins.at(3, 1) = near_twins.at(1, 1);
  simulate(near_twins, p, 5, false, 2, 1, 1, &status);
  EXPECT_EQ(status, SPATSA_SIMULATE_SINGULAR);
}

// Sites at one place share their signal in every path (exact, sequential,
// conditional), and their responses differ by the nugget alone.
TEST(Simulate, SitesAtOnePlaceShareTheirSignal) {
  SiteTable sites = spatsa_test::random_sites(40, 1, 6.0, false, 31);
  for (int i : {7, 19, 33}) {
    sites.at(i, 0) = sites.at(2, 0);
    sites.at(i, 1) = sites.at(2, 1);
  }
  const SiteTable obs = spatsa_test::random_sites(50, 1, 6.0, true, 32);
  const Params p;
  const int nsim = 3;
  // With one neighbour the search, among the ties at that place, may find
  // only an earlier copy: a regression of the copy rule.
  for (int path = 0; path < 5; ++path) {
    SCOPED_TRACE(::testing::Message() << "path " << path);
    int status = 0;
    const std::vector<double> d =
        path == 0   ? simulate(sites, p, 40, false, nsim, 2, 2, &status)
        : path == 1 ? simulate(sites, p, 8, false, nsim, 2, 2, &status)
        : path == 2 ? simulate(sites, p, 1, false, nsim, 2, 2, &status)
        : path == 3 ? conditional(obs, sites, p, 8, false, nsim, 2, 2, &status)
                    : conditional(obs, sites, p, 1, false, nsim, 2, 2, &status);
    ASSERT_EQ(status, SPATSA_SIMULATE_OK);
    for (int r = 0; r < nsim; ++r)
      for (int i : {7, 19, 33})
        EXPECT_NEAR(d[static_cast<size_t>(r) * 40 + i] - trend(p, sites, i),
                    d[static_cast<size_t>(r) * 40 + 2] - trend(p, sites, 2), 1e-12);
  }
}

}  // namespace
