// spatsa_predict_left_out: leave-one-out and leave-fold-out kriging
// against spatsa_predict_model on the table without the left-out sites
// (exponential, anisotropic Matern, weights), exact leave-one-out against
// the closed form of the inverse covariance, thread-count independence to
// the bit, a lone fold, refused arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "spatsa_crossvalidation.h"
#include "spatsa_prediction.h"
#include "support/site_tables.h"

namespace {

using spatsa_test::SiteTable;

// beta = (0.8, 0.4), phi, sigma2, tau2 = 2.5, 1.3, 0.2.
struct Params : spatsa_test::ExponentialParams {
  // The default constructor makes Params{} a valid argument set, so a test can alter one field and
  // leave the rest sound.
  Params() : ExponentialParams{{0.8, 0.4}, 2.5, 1.3, 0.2} {}
};

struct Outputs {
  int status = 0;
  std::vector<double> mean, variance, signal;
};

// Runs one left-out prediction with p.beta as the trend. A null described selects the exponential
// model built from p; otherwise the covariance comes from described alone and p supplies just the
// coefficients. A null fold or null weights goes straight through to the call.
Outputs left_out(const SiteTable& obs, const Params& p, const int* fold, int k,
                 int threads, const spatsa_covariance_model* described = nullptr,
                 const double* weights = nullptr) {
  Outputs r;
  // -7.0 marks a slot as unwritten, which is how the refusal test sees that a rejected call left
  // its output alone.
  r.mean.assign(obs.rows, -7.0);
  r.variance.assign(obs.rows, -7.0);
  r.signal.assign(obs.rows, -7.0);
  // Built even when described is given, because the call takes a pointer and the local has to
  // outlive it.
  const spatsa_covariance_model own = p.described();
  r.status = spatsa_predict_left_out(obs.values.data(), obs.columns, obs.rows, weights,
                                     p.beta.data(), described ? described : &own, fold, k,
                                     threads, r.mean.data(), r.variance.data(),
                                     r.signal.data());
  return r;
}

// Site i (of a fold) predicted by spatsa_predict_model from the sites
// outside that fold: what leaving the fold out means.  A left-out site
// with weight w_i is a new observation of nugget tau2 / w_i.
void expect_matches_predict(const SiteTable& obs, const Params& p,
                            const spatsa_covariance_model& described,
                            const std::vector<double>& weights,
                            const std::vector<int>& fold, int k, const Outputs& got) {
  // The reference is rebuilt for each site: drop its whole fold, then predict that one site from
  // what remains. A failed ASSERT_EQ in here leaves this helper, not the calling test.
  for (int i = 0; i < obs.rows; ++i) {
    std::vector<bool> keep(obs.rows);
    std::vector<double> kept_weights;
    for (int j = 0; j < obs.rows; ++j) {
      // Site i shares its own fold number, so it is always dropped too; with fold[i] = i it is the
      // only one dropped.
      keep[j] = fold[j] != fold[i];
      // Weights are packed in row order so that they line up with the rows of the reduced table.
      if (keep[j] && !weights.empty()) kept_weights.push_back(weights[j]);
    }
    const SiteTable rest = spatsa_test::kept_rows(obs, keep);
    SiteTable site = spatsa_test::as_new_sites(obs);
    SiteTable one(1, site.columns);
    for (int c = 0; c < site.columns; ++c) one.at(0, c) = site.at(i, c);
    double mean, variance, signal;
    ASSERT_EQ(spatsa_predict_model(rest.values.data(), rest.columns, rest.rows,
                                   weights.empty() ? nullptr : kept_weights.data(),
                                   p.beta.data(), &described, one.values.data(), 1, k, 1,
                                   &mean, &variance, &signal),
              SPATSA_PREDICT_OK);
    // The nugget is added here by hand because the left-out site's own weight matters: weight 0.5
    // doubles the nugget, weight 2.5 cuts it to 0.4 of its value. The variance returned by
    // spatsa_predict_model is therefore not compared.
    const double nugget = described.parameter[SPATSA_PARAMETER_NUGGET] /
                          (weights.empty() ? 1.0 : weights[i]);
    EXPECT_NEAR(got.mean[i], mean, 1e-12 * (1 + std::fabs(mean))) << "site " << i;
    EXPECT_NEAR(got.signal[i], signal, 1e-12) << "site " << i;
    EXPECT_NEAR(got.variance[i], signal + nugget, 1e-12) << "site " << i;
  }
}

TEST(LeftOut, EachSiteAsIfPredictedWithoutItsFold) {
  const SiteTable obs = spatsa_test::random_sites(120, 1, 10.0, true, 11);
  const Params p;
  struct Case {
    const char* name;
    std::vector<int> fold;
    int k;
  };
  std::vector<int> loo(obs.rows), scattered(obs.rows), blocks(obs.rows);
  for (int i = 0; i < obs.rows; ++i) {
    loo[i] = i;
    // Since 7 mod 5 is 2, the folds run 0, 2, 4, 1, 3 and repeat, giving 24 of the 120 sites to
    // each.
    scattered[i] = (i * 7) % 5;
    // Four spatial blocks: the nearest sites outside a block lie beyond
    // dozens of its own, so the search has to widen several times.
    blocks[i] = (obs.at(i, 0) < 5.0 ? 0 : 1) + (obs.at(i, 1) < 5.0 ? 0 : 2);
  }
  const Case cases[] = {{"leave-one-out", loo, 12},
                        {"five scattered folds", scattered, 15},
                        {"four spatial blocks", blocks, 20},
                        {"leave-one-out from all other sites (k above n)", loo, 500}};
  std::vector<double> weights(obs.rows);
  // Weights cycle through 0.5, 1.5, 2.5 and 3.5, so neighbouring rows have different nuggets and a
  // weight taken from the wrong row would show.
  for (int i = 0; i < obs.rows; ++i) weights[i] = 0.5 + (i % 4);
  struct Model {
    const char* name;
    spatsa_covariance_model described;
    std::vector<double> weights;
  };
  const Model models[] = {
      {"exponential", p.described(), {}},
      {"anisotropic Matern 1.5 with weights",
       spatsa_test::covariance_spec(SPATSA_COVARIANCE_MATERN, 2.0, 1.1, 0.3, 1.5, 30.0, 2.0),
       weights}};
  for (const Model& model : models)
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << model.name << ", " << c.name);
      // An empty weight vector stands for an unweighted model and becomes a null pointer.
      const Outputs got = left_out(obs, p, c.fold.data(), c.k, 3, &model.described,
                                   model.weights.empty() ? nullptr : model.weights.data());
      ASSERT_EQ(got.status, SPATSA_LEFT_OUT_OK);
      expect_matches_predict(obs, p, model.described, model.weights, c.fold, c.k, got);
    }
  // A null fold is leave-one-out.
  const Outputs by_null = left_out(obs, p, nullptr, 12, 2);
  const Outputs by_index = left_out(obs, p, loo.data(), 12, 2);
  // The comparison is on bits, with no tolerance, since both calls describe the same folds.
  EXPECT_EQ(0, std::memcmp(by_null.mean.data(), by_index.mean.data(),
                           sizeof(double) * obs.rows));
}

// With every other site in each neighbourhood, the leave-one-out residual
// and variance have a closed form in Q = C^-1 (C the covariance of all
// responses): y_i - mean_i = (Q r)_i / Q_ii and variance_i = 1 / Q_ii.
TEST(LeftOut, ExactLeaveOneOutMatchesTheInverseCovariance) {
  const SiteTable obs = spatsa_test::random_sites(40, 1, 6.0, true, 5);
  const Params p;
  const int n = obs.rows;
  // Long double keeps the rounding of the reference inverse down where the platform's type is
  // wider than double.
  std::vector<long double> C(static_cast<size_t>(n) * n);
  std::vector<long double> r(n);
  for (int i = 0; i < n; ++i) {
    // Column 2 is the response and column 3 the covariate; r is what remains after the trend.
    r[i] = obs.at(i, 2) - (p.beta[0] + p.beta[1] * obs.at(i, 3));
    // The nugget enters on the diagonal alone, which is 1.3 + 0.2 = 1.5.
    for (int j = 0; j < n; ++j)
      C[static_cast<size_t>(i) * n + j] =
          i == j ? p.sigma2 + p.tau2
                 : spatsa_test::exponential_covariance(p.sigma2, p.phi, obs.at(i, 0),
                                                       obs.at(i, 1), obs.at(j, 0),
                                                       obs.at(j, 1));
  }
  const std::vector<long double> Q = spatsa_test::inverse(C, n);
  // k = n exceeds the n - 1 other sites, so no neighbour is cut off; the closed form holds only
  // then.
  const Outputs got = left_out(obs, p, nullptr, n, 1);
  ASSERT_EQ(got.status, SPATSA_LEFT_OUT_OK);
  for (int i = 0; i < n; ++i) {
    // Two sites with diagonal 1.5 and covariance 0.5 show the identity: Q_ii = 0.75 and Q_ij =
    // -0.25, so the variance is 1 / 0.75 = 1.3333, equal to 1.5 - 0.25 / 1.5, and the residual is
    // r_1 - r_2 / 3.
    long double Qr = 0;
    for (int j = 0; j < n; ++j) Qr += Q[static_cast<size_t>(i) * n + j] * r[j];
    const long double qii = Q[static_cast<size_t>(i) * n + i];
    EXPECT_NEAR(obs.at(i, 2) - got.mean[i], static_cast<double>(Qr / qii), 1e-9) << i;
    EXPECT_NEAR(got.variance[i], static_cast<double>(1 / qii), 1e-9) << i;
    // Without weights, variance and signal differ by the plain nugget at every site.
    EXPECT_NEAR(got.variance[i] - got.signal[i], p.tau2, 1e-14) << i;
  }
}

TEST(LeftOut, SameBitsForAnyThreadCount) {
  const SiteTable obs = spatsa_test::random_sites(3000, 2, 50.0, true, 3);
  Params p;
  // Two covariates need three coefficients, the intercept first.
  p.beta = {0.1, -0.3, 0.7};
  std::vector<int> fold(obs.rows);
  // Steps of 13 mod 10 = 3 visit all ten folds, 300 sites each.
  for (int i = 0; i < obs.rows; ++i) fold[i] = (i * 13) % 10;
  const Outputs one = left_out(obs, p, fold.data(), 30, 1);
  for (int threads : {2, 7, 64}) {
    const Outputs many = left_out(obs, p, fold.data(), 30, threads);
    ASSERT_EQ(many.status, SPATSA_LEFT_OUT_OK);
    // memcmp is stricter than ==: it tells -0.0 from 0.0 and accepts NaNs of equal bits.
    EXPECT_EQ(0, std::memcmp(one.mean.data(), many.mean.data(), sizeof(double) * obs.rows));
    EXPECT_EQ(0, std::memcmp(one.variance.data(), many.variance.data(),
                             sizeof(double) * obs.rows));
  }
}

TEST(LeftOut, ALoneFoldHasNothingToPredictFrom) {
  const SiteTable obs = spatsa_test::random_sites(20, 0, 5.0, true, 2);
  // Every site has label 4, so no site lies outside the fold. Labels 0 to 3 stay unused.
  std::vector<int> fold(obs.rows, 4);
  Params intercept;
  intercept.beta = {0.5};
  const Outputs got = left_out(obs, intercept, fold.data(), 5, 2);
  // Having no neighbours is not an error: the status stays OK and NaN marks the sites that could
  // not be predicted.
  ASSERT_EQ(got.status, SPATSA_LEFT_OUT_OK);
  for (int i = 0; i < obs.rows; ++i) {
    EXPECT_TRUE(std::isnan(got.mean[i]));
    EXPECT_TRUE(std::isnan(got.variance[i]));
  }
  // One site: leave-one-out has no other.
  const SiteTable single = spatsa_test::random_sites(1, 0, 5.0, true, 2);
  EXPECT_TRUE(std::isnan(left_out(single, intercept, nullptr, 3, 1).mean[0]));
}

TEST(LeftOut, RefusedArgumentsWriteNothing) {
  const SiteTable obs = spatsa_test::random_sites(10, 1, 5.0, true, 1);
  SiteTable broken = obs;
  // A single NaN, in the response of row 4, is enough to have the whole table refused.
  broken.at(4, 2) = std::nan("");
  Params bad_phi;
  bad_phi.phi = 0.0;
  Params negative_nugget;
  negative_nugget.tau2 = -1e-3;
  struct Case {
    const char* name;
    const SiteTable* table;
    Params p;
    int k, threads;
  };
  // Each case spoils one argument and keeps the others valid, so the refusal can be put down to
  // that argument.
  const Case cases[] = {{"k = 0", &obs, Params{}, 0, 1},
                        {"threads = 0", &obs, Params{}, 3, 0},
                        {"phi = 0", &obs, bad_phi, 3, 1},
                        {"tau2 < 0", &obs, negative_nugget, 3, 1},
                        {"a NaN response", &broken, Params{}, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outputs got = left_out(*c.table, c.p, nullptr, c.k, c.threads);
    EXPECT_EQ(got.status, SPATSA_LEFT_OUT_INVALID);
    for (double v : got.mean) EXPECT_EQ(v, -7.0);
  }
  double one;
  const spatsa_covariance_model described = Params{}.described();
  // A null variance output is refused. The call is made directly because left_out always supplies
  // all three outputs.
  EXPECT_EQ(spatsa_predict_left_out(obs.values.data(), obs.columns, obs.rows, nullptr,
                                    Params{}.beta.data(), &described, nullptr, 3, 1, &one,
                                    nullptr, &one),
            SPATSA_LEFT_OUT_INVALID);
  // A null model also needs the direct call, since left_out would replace it with the exponential
  // one.
  EXPECT_EQ(spatsa_predict_left_out(obs.values.data(), obs.columns, obs.rows, nullptr,
                                    Params{}.beta.data(), nullptr, nullptr, 3, 1, &one,
                                    &one, &one),
            SPATSA_LEFT_OUT_INVALID);
  std::vector<double> zero_weight(obs.rows, 1.0);
  // The nugget of a site is tau2 / w, which has no finite value at w = 0; one such weight among
  // ten refuses the call.
  zero_weight[3] = 0.0;
  EXPECT_EQ(left_out(obs, Params{}, nullptr, 3, 1, nullptr, zero_weight.data()).status,
            SPATSA_LEFT_OUT_INVALID);
}

}  // namespace
