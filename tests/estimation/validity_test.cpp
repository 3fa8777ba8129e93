// Statistical validity of KVTc: on a simulated field with known parameters
// the estimates land near the truth.
//
// Field: 1000 sites uniform in [0, 100]^2, exponential covariance with
// phi = 10, sigma2 = 1, nugget tau2 = 0.25, trend 1 + 0.5 v with v standard
// normal; the truth lies inside the start region.  Fit: m = 50, t0 = 100,
// niter = 5000 under a fixed clock, so the run is deterministic.
//
// How the tolerances were set: the same fit was run on 60 fields simulated
// with seeds 1000..1059 (clock 2 * seed) and the root-mean-square deviation
// from the truth measured, for beta directly and for phi, sigma2 and tau2
// on the log scale:
//   beta1 0.218, beta2 0.0257, log phi 0.272, log sigma2 0.183,
//   log tau2 0.193
// (the largest deviations seen were 2.1 to 2.9 times these).  Each tolerance
// is about 4 times its RMS deviation.  m = 100 gave nearly the same estimate
// field by field at eight times the cost, the between-field spread being
// far larger than the noise of the approximation itself.
//
// A score with a flipped sign fails here (the sill entry negated: log
// sigma2 ends at -2.78; the coefficient entries negated: beta = (-9.7,
// 3.7)).  A dropped chain-rule factor does not: it rescales one entry of the
// step but leaves the point where the score vanishes in place, so the path
// still converges here; the gradient tests in score_test.cpp catch it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimation/simulated_field.h"
#include "spatsa_estimation.h"
#include "support/scripted_source.h"

namespace {

using spatsa_test::Source;
using spatsa_test::SourceGuard;

TEST(KVTcValidity, RecoversTheParametersOfASimulatedField) {
  SourceGuard guard;
  const spatsa_test::FieldTruth truth{10.0, 1.0, 0.25, 1.0, 0.5};
  std::vector<double> data = spatsa_test::simulate_field(1000, 100.0, truth, 1000);
  Source::fix_clock(2000);

  int ncol = 4, n = 1000, m = 50, t0 = 100, niter = 5000, burnin = 0;
  double beta[2], phi, sigma2, tau2;
  KVTc(data.data(), &ncol, &n, &m, &t0, &niter, &burnin, beta, &phi, &sigma2, &tau2);

  RecordProperty("beta1", std::to_string(beta[0]));
  RecordProperty("phi", std::to_string(phi));
  EXPECT_NEAR(beta[0], truth.beta1, 0.9);
  EXPECT_NEAR(beta[1], truth.beta2, 0.1);
  EXPECT_NEAR(std::log(phi), std::log(truth.phi), 1.1);
  EXPECT_NEAR(std::log(sigma2), std::log(truth.sigma2), 0.75);
  EXPECT_NEAR(std::log(tau2), std::log(truth.tau2), 0.8);
}

}  // namespace
