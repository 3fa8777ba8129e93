// The polish's steps: on a misspecified field (the exponential fitted to a
// smooth Matern 2.5 field with a spatial covariate), where the expected
// information is not the observed curvature, the secant-corrected steps
// reach the maximum of a tight optimisation in fewer steps than Fisher
// scoring alone, the polish from that maximum does not move, and the
// information reported is the expected one at the estimate; steps that no
// longer change the likelihood end the polish.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "polish/polish_fixtures.h"
#include "polish/scoring.h"
#include "polish/sites.h"

namespace {

using spatsa::covariance::Model;
using spatsa::polish::Curvature;
using spatsa::polish::Scoring;
using spatsa_test::Table;

struct Climbed {
  int status = 0, steps = 0, halvings = 0;
  bool converged = false;
  double log_likelihood = NAN;
  std::vector<double> working, information;
  spatsa_covariance_model model{};
};

Climbed climb(const Table& t, const spatsa_covariance_model& start, Curvature curvature, int max_steps,
              double tolerance) {
  const Model model = Model::from_public(start);
  spatsa::polish::OrderedSites sites;
  EXPECT_TRUE(spatsa::polish::read_table(t.data.data(), t.ncol, t.n, nullptr, model, sites));
  Scoring scoring(std::move(sites), model, spatsa_test::polish_settings(20, max_steps, tolerance), curvature);
  Climbed c;
  while ((c.status = scoring.run(100000, 2)) == SPATSA_POLISH_MORE) {
  }
  c.steps = scoring.steps();
  c.halvings = scoring.halvings();
  c.converged = scoring.converged();
  c.log_likelihood = scoring.current().log_likelihood;
  c.working.resize(static_cast<std::size_t>(scoring.estimate().working_size()));
  scoring.estimate().working(c.working.data());
  c.information = scoring.current().information;
  c.model = scoring.estimate().to_public();
  return c;
}

// A smooth field on 800 sites, its x1 a smooth function of place plus
// noise (spatially confounded), fitted by the exponential.
Table misspecified_table() {
  spatsa_covariance_model smooth = spatsa_test::exponential(10.0, 1.0, 0.2);
  smooth.family = SPATSA_COVARIANCE_MATERN;
  smooth.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 2.5;
  Table t = spatsa_test::simulate(800, smooth, 100.0, 31);
  const std::size_t n = static_cast<std::size_t>(t.n);
  for (std::size_t i = 0; i < n; ++i) {
    const double shift = std::sin(t.data[i] / 15.0) + std::cos(t.data[i + n] / 20.0);
    t.data[i + 3 * n] += shift;          // x1 now follows the place ...
    t.data[i + 2 * n] += 0.5 * shift;    // ... and y its coefficient 0.5 times
  }
  return t;
}

TEST(PolishSteps, OnAMisspecifiedFieldTheSecantStepsReachTheMaximumInFewerSteps) {
  const Table t = misspecified_table();
  const spatsa_covariance_model start = spatsa_test::exponential(6.0, 1.4, 0.14);
  const Climbed tight = climb(t, start, Curvature::kSecant, 200, 1e-12);
  const Climbed secant = climb(t, start, Curvature::kSecant, 50, 1e-6);
  const Climbed fisher = climb(t, start, Curvature::kFisher, 50, 1e-6);
  ASSERT_EQ(tight.status, SPATSA_POLISH_DONE);
  ASSERT_EQ(secant.status, SPATSA_POLISH_DONE);
  ASSERT_EQ(fisher.status, SPATSA_POLISH_DONE);
  ASSERT_TRUE(secant.converged);
  ASSERT_TRUE(fisher.converged);
  // Both at the tight maximum; the secant steps in fewer steps.
  EXPECT_NEAR(secant.log_likelihood, tight.log_likelihood, 1e-8);
  EXPECT_NEAR(fisher.log_likelihood, tight.log_likelihood, 1e-8);
  for (std::size_t a = 0; a < tight.working.size(); ++a) {
    EXPECT_NEAR(secant.working[a], tight.working[a], 1e-5) << "entry " << a;
    EXPECT_NEAR(fisher.working[a], tight.working[a], 1e-5) << "entry " << a;
  }
  EXPECT_LE(secant.steps + 2, fisher.steps) << secant.steps << " secant, " << fisher.steps << " Fisher";
  // Fisher scoring stopped at the secant steps' count is still short of
  // the maximum.
  const Climbed fisher_short = climb(t, start, Curvature::kFisher, secant.steps, 1e-6);
  EXPECT_GT(tight.log_likelihood - fisher_short.log_likelihood,
            100.0 * std::fabs(tight.log_likelihood - secant.log_likelihood) + 1e-9);
  // From the maximum the polish does not move, and the information is the
  // expected one there (that of a polish that only evaluates).
  const Climbed again = climb(t, secant.model, Curvature::kSecant, 50, 1e-6);
  EXPECT_EQ(again.steps, 0);
  EXPECT_TRUE(again.converged);
  EXPECT_EQ(again.log_likelihood, climb(t, secant.model, Curvature::kSecant, 0, 1e-6).log_likelihood);
  const Climbed evaluated = climb(t, secant.model, Curvature::kFisher, 0, 1e-6);
  EXPECT_EQ(secant.information.size(), evaluated.information.size());
  for (std::size_t j = 0; j < evaluated.information.size(); ++j)
    EXPECT_NEAR(secant.information[j], evaluated.information[j], 1e-9 * std::fabs(evaluated.information[j]));
}

TEST(PolishSteps, OnACorrectModelTheSecantStepsTakeNoMoreThanFisherScoring) {
  // Where the model is right the expected information is the curvature at
  // the maximum; near a nugget whose maximum is near 0 the curvature in
  // log tau2 changes fast, and a secant correction learnt along long steps
  // there would slow the steps down.
  struct Case {
    const char* name;
    int n;
    double tau2;
    std::uint64_t seed;
  };
  for (const Case& c : {Case{"nugget 0.2", 800, 0.2, 32}, Case{"nugget near 0", 600, 0.0, 5}}) {
    SCOPED_TRACE(c.name);
    const Table t = spatsa_test::simulate(c.n, spatsa_test::exponential(10.0, 1.0, c.tau2), 100.0, c.seed);
    const spatsa_covariance_model start = spatsa_test::exponential(6.0, 1.4, 0.14);
    const Climbed tight = climb(t, start, Curvature::kSecant, 200, 1e-12);
    const Climbed secant = climb(t, start, Curvature::kSecant, 50, 1e-6);
    const Climbed fisher = climb(t, start, Curvature::kFisher, 50, 1e-6);
    ASSERT_EQ(tight.status, SPATSA_POLISH_DONE);
    ASSERT_TRUE(secant.converged);
    ASSERT_TRUE(fisher.converged);
    EXPECT_NEAR(secant.log_likelihood, tight.log_likelihood, 1e-8);
    EXPECT_LE(secant.steps, fisher.steps);
  }
}

TEST(PolishSteps, ATolerancePastRoundingEndsOnceTheStepsLeaveTheLikelihoodFlat) {
  // No step reaches a tolerance of 1e-300: without an end for steps that
  // change nothing the polish would walk to its step limit (a million).
  const Table t = spatsa_test::simulate(400, spatsa_test::exponential(10.0, 1.0, 0.2), 100.0, 33);
  const spatsa_covariance_model start = spatsa_test::exponential(6.0, 1.4, 0.14);
  const Climbed usual = climb(t, start, Curvature::kSecant, 50, 1e-6);
  for (Curvature curvature : {Curvature::kSecant, Curvature::kFisher}) {
    const Climbed endless = climb(t, start, curvature, 1000000, 1e-300);
    ASSERT_EQ(endless.status, SPATSA_POLISH_DONE);
    EXPECT_FALSE(endless.converged);
    EXPECT_LT(endless.steps, usual.steps + 20);
    EXPECT_NEAR(endless.log_likelihood, usual.log_likelihood, 1e-8);
  }
}

// Fields of the Gaussian covariance fitted by the Matern with its
// smoothness free, on seeds where the smoothness's maximum lies at its
// upper limit (on seed 43 it lies inside).  The polish ends converged there, no lower than the fit with the
// smoothness held at the limit, and a smoothness at the limit stays within
// it.
TEST(PolishSteps, ASmoothnessWhoseMaximumIsAtItsLimitConvergesThere) {
  spatsa_covariance_model smooth = spatsa_test::exponential(8.0, 1.0, 0.05);
  smooth.family = SPATSA_COVARIANCE_GAUSSIAN;
  for (std::uint64_t seed : {41u, 42u, 44u, 45u, 46u}) {
    const Table t = spatsa_test::simulate(200, smooth, 100.0, seed);
    spatsa_covariance_model start = spatsa_test::exponential(6.0, 1.0, 0.1);
    start.family = SPATSA_COVARIANCE_MATERN;
    start.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 0.5;
    const Climbed free_nu = climb(t, start, Curvature::kSecant, 50, 1e-6);
    spatsa_covariance_model at_limit = start;
    at_limit.parameter[SPATSA_PARAMETER_SMOOTHNESS] = SPATSA_SMOOTHNESS_MAX;
    at_limit.fixed[SPATSA_PARAMETER_SMOOTHNESS] = 1;
    const Climbed held = climb(t, at_limit, Curvature::kSecant, 50, 1e-6);
    ASSERT_EQ(free_nu.status, SPATSA_POLISH_DONE);
    ASSERT_EQ(held.status, SPATSA_POLISH_DONE);
    const double nu = free_nu.model.parameter[SPATSA_PARAMETER_SMOOTHNESS];
    EXPECT_TRUE(free_nu.converged) << "seed " << seed << ", nu " << nu;
    EXPECT_LE(nu, SPATSA_SMOOTHNESS_MAX);
    EXPECT_GE(free_nu.log_likelihood, held.log_likelihood - 1e-6) << "seed " << seed << ", nu " << nu;

  }
}

// Fields without a nugget, where the nugget's maximum is 0: the polish ends
// converged with the nugget below a millionth of the sill, its
// log-likelihood that of the fit with the nugget held at 0 (without the
// nugget's floor these fields ended unconverged, up to 0.4 units short).
TEST(PolishSteps, ANuggetWhoseMaximumIsZeroEndsConverged) {
  int at_zero = 0;
  for (std::uint64_t seed : {51u, 52u, 53u, 54u, 55u, 56u}) {
    const Table t = spatsa_test::simulate(155, spatsa_test::exponential(10.0, 1.0, 0.0), 100.0, seed);
    const spatsa_covariance_model start = spatsa_test::exponential(8.0, 1.2, 0.1);
    const Climbed free_nugget = climb(t, start, Curvature::kSecant, 50, 1e-6);
    spatsa_covariance_model none = start;
    none.parameter[SPATSA_PARAMETER_NUGGET] = 0.0;
    none.fixed[SPATSA_PARAMETER_NUGGET] = 1;
    const Climbed held = climb(t, none, Curvature::kSecant, 50, 1e-6);
    ASSERT_EQ(free_nugget.status, SPATSA_POLISH_DONE);
    ASSERT_EQ(held.status, SPATSA_POLISH_DONE);
    const double tau2 = free_nugget.model.parameter[SPATSA_PARAMETER_NUGGET];
    const double sigma2 = free_nugget.model.parameter[SPATSA_PARAMETER_PARTIAL_SILL];
    EXPECT_GE(free_nugget.log_likelihood, held.log_likelihood - 1e-3) << "seed " << seed;
    if (tau2 > 1e-3 * sigma2) continue;  // this field's maximum is inside
    ++at_zero;
    EXPECT_TRUE(free_nugget.converged) << "seed " << seed << ", tau2 " << tau2;
    EXPECT_LT(free_nugget.steps, 50) << "seed " << seed;
  }
  EXPECT_GE(at_zero, 2);
}

}  // namespace
