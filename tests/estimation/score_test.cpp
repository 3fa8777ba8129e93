// The subsample score: the gradient of the subsample's Gaussian
// log-likelihood on the working scale, the worked two-site example and the
// edges (one site, zero residuals, coincident sites).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimation/estimation_internal.h"
#include "estimation/workspace_fixture.h"

namespace {

using spatsa_test::OwnedWorkspace;
using spatsa_test::subsample_loglik;

// 25 sites in [0, 30]^2 with two covariates (p = 3) and a response of the
// right order of magnitude; fixed seed, generated here.
std::vector<std::vector<double>> scattered_sites() {
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> coord(0.0, 30.0), unit(-1.0, 1.0);
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 25; ++i) {
    double v1 = unit(gen), v2 = unit(gen);
    double y = 1.0 + 0.7 * v1 - 0.3 * v2 + 1.5 * unit(gen);
    rows.push_back({coord(gen), coord(gen), y, v1, v2});
  }
  return rows;
}

// Central difference of the log-likelihood in entry k, coefficients on
// their own scale, covariance parameters on the log scale.
double central_difference(double** sites, const std::vector<int>& rows,
                          std::vector<double> theta, int p, int k, double h) {
  theta[k] += h;
  const double up = subsample_loglik(sites, rows, theta, p);
  theta[k] -= 2.0 * h;
  const double down = subsample_loglik(sites, rows, theta, p);
  return (up - down) / (2.0 * h);
}

void expect_gradient(OwnedWorkspace& ws, const std::vector<int>& rows,
                     const std::vector<double>& theta) {
  ws.set_sample(rows);
  ws.set_theta(theta);
  const std::vector<double> U = ws.score();
  const int p = ws.p();
  for (int k = 0; k < p + 3; ++k) {
    const double fd = central_difference(ws.sites(), rows, theta, p, k, 1e-5);
    // Truncation error ~h^2 and cancellation ~eps |loglik| / h: both far
    // below 1e-6 on these scales, while a wrong factor or sign is O(1).
    EXPECT_NEAR(U[k], fd, 1e-6 * std::fmax(1.0, std::fabs(fd)))
        << "entry " << k + 1 << " of " << p + 3;
  }
}

TEST(SubsampleScore, IsTheGradientOfTheSubsampleLogLikelihood) {
  const auto rows = scattered_sites();
  struct Case {
    std::vector<int> sample;
    std::vector<double> theta;  // beta_1..beta_3, log phi, log sigma2, log tau2
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1.0, 0.5, -0.3, std::log(10.0), 0.0, std::log(0.25)}},
      {{25, 3, 17, 8, 11, 20, 2, 14}, {-0.4, 1.2, 0.8, 0.2, 0.7, -1.5}},
      {{5, 9, 13, 21, 1, 24, 18, 7, 6, 12, 16, 22}, {2.0, -1.0, 0.0, 3.5, -1.0, 1.0}},
      {{4, 19, 23}, {0.0, 0.0, 0.0, 1.0, 1.5, -2.0}},
  };
  for (const Case& c : cases) {
    OwnedWorkspace ws(rows, static_cast<int>(c.sample.size()));
    SCOPED_TRACE(testing::Message() << "sample of " << c.sample.size());
    expect_gradient(ws, c.sample, c.theta);
  }
}

TEST(SubsampleScore, IsTheGradientWithoutCovariates) {
  std::vector<std::vector<double>> rows;
  for (const auto& r : scattered_sites()) rows.push_back({r[0], r[1], r[2]});
  OwnedWorkspace ws(rows, 6);
  expect_gradient(ws, {2, 4, 6, 8, 10, 12}, {0.8, 2.0, -0.5, 0.3});
}

TEST(SubsampleScore, WorkedTwoSiteExample) {
  // Sites (0, 0) with y = 2 and (3, 4) with y = 0; beta_1 = 0.5, phi = 5,
  // sigma2 = tau2 = 1.
  OwnedWorkspace ws({{0, 0, 2}, {3, 4, 0}}, 2);
  ws.set_sample({1, 2});
  ws.set_theta({0.5, std::log(5.0), 0.0, 0.0});
  const std::vector<double> U = ws.score();
  const double expected[] = {0.422319, -0.0866806, -0.184201, -0.0975199};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(U[k], expected[k], 5e-6 * std::fabs(expected[k]));

  EXPECT_EQ(ws.D()[1][2], 5.0);
  EXPECT_EQ(ws.D()[2][1], 5.0);
  EXPECT_NEAR(ws.R()[1][2], 0.367879, 1e-6);
  EXPECT_NEAR(ws.dR()[2][1], 0.0735759, 1e-7);
  EXPECT_NEAR(ws.Cinv()[1][1], 0.517509, 1e-6);
  EXPECT_NEAR(ws.Cinv()[1][2], -0.0951905, 1e-7);
  EXPECT_EQ(ws.Cinv()[1][2], ws.Cinv()[2][1]);

  // At the full gain 0.01 the step is U / 100.
  double step[5];
  for (int k = 1; k <= 4; ++k) step[k] = 0.01 * U[k - 1];
  EXPECT_NEAR(spatsa::step_length(step, 4), 0.00478860, 5e-9);
}

TEST(SubsampleScore, SingleSiteHasNoRangeInformation) {
  OwnedWorkspace ws({{1, 2, 3.5, 2.0}, {4, 5, 0.0, 1.0}}, 1);
  ws.set_sample({1});
  const double sigma2 = std::exp(0.4), tau2 = std::exp(-0.7);
  ws.set_theta({0.5, 0.25, 1.3, 0.4, -0.7});
  const std::vector<double> U = ws.score();
  const double total = sigma2 + tau2;
  const double e = 3.5 - (0.5 + 0.25 * 2.0);
  const double alpha = e / total;
  const double s = 0.5 * (alpha * alpha - 1.0 / total);
  EXPECT_EQ(U[2], 0.0);
  EXPECT_NEAR(U[0], alpha, 1e-14);
  EXPECT_NEAR(U[1], alpha * 2.0, 1e-14);
  EXPECT_NEAR(U[3], s * sigma2, 1e-14);
  EXPECT_NEAR(U[4], s * tau2, 1e-14);
}

TEST(SubsampleScore, ZeroResidualsLeaveOnlyTheTraces) {
  // y = 0.5 + 0.25 v exactly, so every residual is exactly 0.
  std::vector<std::vector<double>> rows;
  const double coords[][2] = {{0, 0}, {3, 1}, {1, 4}, {6, 6}, {2, 2}};
  for (int i = 0; i < 5; ++i) {
    const double v = i - 2.0;
    rows.push_back({coords[i][0], coords[i][1], 0.5 + 0.25 * v, v});
  }
  OwnedWorkspace ws(rows, 5);
  ws.set_sample({3, 1, 5, 2, 4});
  const double phi = 3.0, sigma2 = 2.0, tau2 = 0.5;
  ws.set_theta({0.5, 0.25, std::log(phi), std::log(sigma2), std::log(tau2)});
  const std::vector<double> U = ws.score();
  EXPECT_EQ(U[0], 0.0);
  EXPECT_EQ(U[1], 0.0);

  double tr_dR = 0.0, tr_R = 0.0, tr_I = 0.0;
  for (int a = 1; a <= 5; ++a) {
    tr_I += ws.Cinv()[a][a];
    for (int b = 1; b <= 5; ++b) {
      tr_dR += ws.Cinv()[a][b] * ws.dR()[b][a];
      tr_R += ws.Cinv()[a][b] * ws.R()[b][a];
    }
  }
  EXPECT_NEAR(U[2], -0.5 * sigma2 * phi * tr_dR, 1e-12);
  EXPECT_NEAR(U[3], -0.5 * sigma2 * tr_R, 1e-12);
  EXPECT_NEAR(U[4], -0.5 * tau2 * tr_I, 1e-12);
  EXPECT_LT(U[4], 0.0);
  // And still the gradient there.
  expect_gradient(ws, {3, 1, 5, 2, 4}, {0.5, 0.25, std::log(phi), std::log(sigma2), std::log(tau2)});
}

TEST(SubsampleScore, CoincidentSitesAreFullyCorrelated) {
  // Sites 1 and 3 share their coordinates.
  OwnedWorkspace ws({{2, 2, 1.0}, {5, 1, -0.5}, {2, 2, 1.8}, {0, 7, 0.3}}, 4);
  const std::vector<int> sample = {1, 2, 3, 4};
  const std::vector<double> theta = {0.2, std::log(4.0), 0.3, -1.0};
  expect_gradient(ws, sample, theta);
  EXPECT_EQ(ws.D()[1][3], 0.0);
  EXPECT_EQ(ws.R()[3][1], 1.0);
  EXPECT_EQ(ws.dR()[1][3], 0.0);
  for (double u : ws.score()) EXPECT_TRUE(std::isfinite(u));
}

}  // namespace
