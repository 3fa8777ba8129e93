// The run's Monte Carlo variance: the recursion against its closed form
// for a constant gain, the average of the last half against the double
// sum of the iterates' covariances, the mean over chains, small
// eigenvalues (no stationary solution), refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "estimation/estimation_internal.h"
#include "uncertainty/uncertainty_internal.h"

namespace {

using spatsa::RunSchedule;

// A 3 x 3 positive definite H with known eigenvectors: Q a rotation,
// eigenvalues lambda; V an arbitrary positive definite matrix.
struct Problem {
  std::vector<double> Q, lambda, H, V;
};

Problem problem(const std::vector<double>& lambda) {
  Problem p;
  p.lambda = lambda;
  const double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(-1.1), s2 = std::sin(-1.1);
  // Rotation about z, then about x.
  const double Rz[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  const double Rx[9] = {1, 0, 0, 0, c2, -s2, 0, s2, c2};
  p.Q.assign(9, 0.0);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) p.Q[a * 3 + b] += Rz[a * 3 + k] * Rx[k * 3 + b];
  p.H.assign(9, 0.0);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k) p.H[a * 3 + b] += p.Q[a * 3 + k] * lambda[k] * p.Q[b * 3 + k];
  p.V = {2.0, 0.3, -0.4, 0.3, 1.0, 0.2, -0.4, 0.2, 0.5};
  return p;
}

// Q' A Q.
std::vector<double> to_eigenbasis(const Problem& p, const std::vector<double>& A) {
  std::vector<double> out(9, 0.0);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) out[a * 3 + b] += p.Q[k * 3 + a] * A[k * 3 + l] * p.Q[l * 3 + b];
  return out;
}

TEST(MonteCarloVariance, ConstantGainMatchesTheClosedForm) {
  // t0 >= niter: every iteration at the full gain a.  Then, in the
  // eigenbasis, P_n = (f_j f_k)^n P_0 + a^2 V~ (1 - (f_j f_k)^n) / (1 - f_j f_k).
  const Problem p = problem({3.0, 20.0, 80.0});
  const int niter = 700;
  const RunSchedule run{niter, niter, 1, 1};
  std::vector<double> last(9);
  ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, run, last.data(), nullptr));
  const double a = spatsa::gain_and_bound(1, niter).gain;
  const std::vector<double> Vt = to_eigenbasis(p, p.V), got = to_eigenbasis(p, last);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      const double ff = (1.0 - a * p.lambda[j]) * (1.0 - a * p.lambda[k]);
      const double start = j == k ? 4.0 / 3.0 : 0.0;
      const double expected = std::pow(ff, niter) * start +
                              a * a * Vt[j * 3 + k] * (1.0 - std::pow(ff, niter)) / (1.0 - ff);
      EXPECT_NEAR(got[j * 3 + k], expected, 1e-12 * (1.0 + std::fabs(expected))) << j << k;
    }
}

TEST(MonteCarloVariance, AverageIsTheSumOfTheIteratesCovariances) {
  // Falling gain, averaged over iterations 31..80: against
  // Var(sum e_i) = sum_i sum_j Cov(e_i, e_j), Cov(e_i, e_j) = (prod of
  // f over i+1..j) P_i for j >= i, in the eigenbasis.
  const Problem p = problem({0.4, 6.0, 45.0});
  const int t0 = 10, niter = 80, first = 31;
  const RunSchedule run{t0, niter, first, 1};
  std::vector<double> last(9), average(9);
  ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, run, last.data(),
                                           average.data()));
  const std::vector<double> Vt = to_eigenbasis(p, p.V);
  std::vector<std::vector<double>> P(niter + 1, std::vector<double>(9, 0.0));
  std::vector<std::vector<double>> f(niter + 1, std::vector<double>(3, 1.0));
  for (int a = 0; a < 3; ++a) P[0][a * 3 + a] = 4.0 / 3.0;
  for (int i = 1; i <= niter; ++i) {
    const double g = spatsa::gain_and_bound(i, t0).gain;
    for (int a = 0; a < 3; ++a) f[i][a] = 1.0 - g * p.lambda[a];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        P[i][a * 3 + b] = f[i][a] * f[i][b] * P[i - 1][a * 3 + b] + g * g * Vt[a * 3 + b];
  }
  std::vector<double> sum(9, 0.0);
  for (int i = first; i <= niter; ++i)
    for (int j = first; j <= niter; ++j)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          // Cov(e_i[a], e_j[b]): the earlier one's variance carried forward.
          const int lo = std::min(i, j), hi = std::max(i, j);
          double carry = 1.0;
          for (int l = lo + 1; l <= hi; ++l) carry *= f[l][j >= i ? b : a];
          sum[a * 3 + b] += carry * P[lo][a * 3 + b];
        }
  const double count = niter - first + 1;
  const std::vector<double> got = to_eigenbasis(p, average), got_last = to_eigenbasis(p, last);
  for (int a = 0; a < 9; ++a) {
    EXPECT_NEAR(got[a], sum[a] / (count * count), 1e-12 * (1.0 + std::fabs(sum[a]))) << a;
    EXPECT_NEAR(got_last[a], P[niter][a], 1e-12 * (1.0 + std::fabs(P[niter][a]))) << a;
  }
}

TEST(MonteCarloVariance, MeanOverChainsAndSmallEigenvalues) {
  // Eigenvalues at and below 1/2 (where the 1/i gain has no stationary
  // variance) still give a finite, positive definite variance, and K
  // chains divide it by K.
  const Problem p = problem({0.05, 0.5, 30.0});
  std::vector<double> one(9), four(9), avg(9);
  ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, {100, 5000, 2501, 1},
                                           one.data(), avg.data()));
  ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, {100, 5000, 2501, 4},
                                           four.data(), nullptr));
  for (int a = 0; a < 9; ++a) {
    EXPECT_TRUE(std::isfinite(one[a]) && std::isfinite(avg[a]));
    EXPECT_NEAR(four[a], one[a] / 4.0, 1e-15 * (1.0 + std::fabs(one[a])));
  }
  for (int a = 0; a < 3; ++a) EXPECT_GT(avg[a * 3 + a], 0.0);
  // The slow direction keeps much of its start: the start's 4/3 shrunk by
  // (t0 / niter)^(2 lambda) at most.
  const std::vector<double> slow = to_eigenbasis(p, one);
  EXPECT_GT(slow[0], 4.0 / 3.0 * std::pow(100.0 / 5000.0, 2 * 0.05) * 0.9);
}

TEST(MonteCarloVariance, RefusesWhatIsNotAPositiveDefiniteH) {
  const Problem p = problem({-0.1, 2.0, 3.0});
  std::vector<double> out(9);
  EXPECT_FALSE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, {10, 100, 51, 1}, out.data(), nullptr));
  const Problem q = problem({1.0, 2.0, 3.0});
  std::vector<double> H = q.H;
  H[4] = NAN;
  EXPECT_FALSE(spatsa::monte_carlo_variance(H.data(), q.V.data(), 3, {10, 100, 51, 1}, out.data(), nullptr));
  for (const RunSchedule& bad : {RunSchedule{0, 100, 51, 1}, RunSchedule{10, 0, 1, 1},
                                 RunSchedule{10, 100, 101, 1}, RunSchedule{10, 100, 51, 0}})
    EXPECT_FALSE(spatsa::monte_carlo_variance(q.H.data(), q.V.data(), 3, bad, out.data(), nullptr));
}

// Iterations beyond the literal limit in closed steps, against the literal
// recursion over the whole run (the limit set low so the literal run stays
// short): constant gain beyond the limit (exact to rounding), the falling
// gain, the average starting before and after the limit, an eigenvalue so
// large that the step's factor is negative where the closed steps begin.
TEST(MonteCarloVariance, ClosedStepsBeyondTheLiteralLimitMatchTheLiteralRecursion) {
  struct Case {
    std::vector<double> lambda;
    RunSchedule run;
    int limit;
    double tolerance;
  };
  const Case cases[] = {
      // Measured: 1e-9..1e-8 for t0 = 100, 1.6e-13 at the constant gain,
      // a few 1e-6 where a gain constant c = 0.01 t0 of 30..300 makes the
      // recursion stiff.
      {{0.4, 6.0, 45.0}, {100, 400000, 200001, 1}, 2000, 3e-8},     // engine-like
      {{0.4, 6.0, 45.0}, {100, 400000, 1000, 1}, 5000, 3e-8},       // average from early on
      {{0.05, 0.5, 30.0}, {100, 400000, 300000, 3}, 1000, 3e-8},    // slow directions
      {{3.0, 20.0, 80.0}, {30000, 30000, 20000, 1}, 500, 1e-11},    // constant gain only
      {{3.0, 20.0, 80.0}, {30000, 200000, 100001, 1}, 500, 1e-5},   // constant, then falling
      {{3.0, 20.0, 150.0}, {20000, 200000, 100001, 1}, 2000, 1e-5}, // factor 1 - 1.5 < 0
      {{3.0, 20.0, 8.0}, {3000, 200000, 100001, 1}, 500, 1e-6},
  };
  for (const Case& c : cases) {
    const Problem p = problem(c.lambda);
    std::vector<double> last(9), average(9), last_ref(9), average_ref(9);
    ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, c.run, last.data(),
                                             nullptr, c.limit));
    ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, c.run, nullptr,
                                             average.data(), c.limit));
    ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, c.run,
                                             last_ref.data(), nullptr, c.run.niter));
    ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, c.run, nullptr,
                                             average_ref.data(), c.run.niter));
    double scale_last = 0.0, scale_average = 0.0;
    for (int a = 0; a < 9; ++a) {
      scale_last = std::max(scale_last, std::fabs(last_ref[a]));
      scale_average = std::max(scale_average, std::fabs(average_ref[a]));
    }
    double worst = 0.0;
    for (int a = 0; a < 9; ++a)
      worst = std::max({worst, std::fabs(last[a] - last_ref[a]) / scale_last,
                        std::fabs(average[a] - average_ref[a]) / scale_average});
    std::printf("DBG %g\n", worst);
    for (int a = 0; a < 9; ++a) {
      EXPECT_NEAR(last[a], last_ref[a], c.tolerance * scale_last)
          << "niter " << c.run.niter << " limit " << c.limit << " element " << a;
      EXPECT_NEAR(average[a], average_ref[a], c.tolerance * scale_average)
          << "niter " << c.run.niter << " limit " << c.limit << " element " << a;
    }
  }
}

// A run of INT_MAX iterations (the loop counter once wrapped and the call
// never returned) is done quickly, and its variance is what the
// recursion's 1/niter decay from a long run predicts.
TEST(MonteCarloVariance, RunOfIntMaxIterationsReturns) {
  const Problem p = problem({0.8, 6.0, 45.0});
  const int big = 2147483647;
  std::vector<double> last(9), average(9), half(9);
  ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3, {100, big, big / 2 + 1, 1},
                                           last.data(), average.data()));
  ASSERT_TRUE(spatsa::monte_carlo_variance(p.H.data(), p.V.data(), 3,
                                           {100, big / 2, big / 4 + 1, 1}, nullptr, half.data()));
  for (int a = 0; a < 9; ++a) EXPECT_TRUE(std::isfinite(last[a]) && std::isfinite(average[a]));
  // The fast directions' average variance halves when the run doubles.
  const std::vector<double> full_e = to_eigenbasis(p, average), half_e = to_eigenbasis(p, half);
  EXPECT_NEAR(full_e[8] / half_e[8], 0.5, 0.01);
  EXPECT_NEAR(full_e[4] / half_e[4], 0.5, 0.01);
}

}  // namespace
