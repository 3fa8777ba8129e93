// The fast attempt against the literal one (support/literal_estimation.h),
// byte for byte: the subsample score with every matrix and vector it fills,
// and KVTc end to end from the same clock and the same seeded source (same
// results, same number of integers drawn).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "estimation/estimation_internal.h"
#include "estimation/simulated_field.h"
#include "estimation/workspace_fixture.h"
#include "spatsa_estimation.h"
#include "support/literal_estimation.h"
#include "support/scripted_source.h"

namespace {

using spatsa_test::OwnedWorkspace;
using spatsa_test::Source;
using spatsa_test::SourceGuard;

// Bitwise equality, so +0.0 and -0.0 count as different, which == would hide. Any two NaNs count
// as equal whatever their payload bits.
bool same(double x, double y) {
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// Sites on a square of side `side` with `covariates` covariates; every
// fifth site repeats the one before it (coincident sites).
std::vector<std::vector<double>> sites(int n, int covariates, double side, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < n; ++i) {
    // Row layout: two coordinates, the response, then the covariates. The 0.0 holds the response's
    // place until the covariates are drawn. A braced list evaluates left to right, so the order of
    // the draws is fixed.
    std::vector<double> row{side * unit(engine), side * unit(engine), 0.0};
    double y = 1.0;
    for (int c = 0; c < covariates; ++c) {
      const double v = 2.0 * unit(engine) - 1.0;
      row.push_back(v);
      y += 0.5 * v;
    }
    // The response is 1 + 0.5 * (sum of the covariates) plus uniform noise in [-0.5, 0.5).
    row[2] = y + unit(engine) - 0.5;
    // i = 4, 9, 14, ... copy the coordinates of the row before, so rows is never empty here. Only
    // the position repeats; response and covariates stay their own. With n = 3 no site coincides.
    if (i % 5 == 4) {
      row[0] = rows.back()[0];
      row[1] = rows.back()[1];
    }
    rows.push_back(row);
  }
  return rows;
}

// The first difference between two m x m (or m x p) matrices.
bool matrices_differ(double** a, double** b, int rows, int cols) {
  // Rows and columns are 1-based, as in the workspace matrices; index 0 is never read.
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      if (!same(a[i][j], b[i][j])) return true;
  return false;
}

TEST(AttemptLiteralAgreement, ScoreAndEveryMatrixItFills) {
  struct Case {
    int n, covariates, m;
    double side;
    std::vector<double> theta_logs;  // log range, log partial sill, log nugget
  };
  // Subsample sizes run from a single site to 150. In the last case the square has side 0.001
  // while the range is exp(-4), about 0.018, so every distance is far below the range.
  const Case cases[] = {{3, 0, 1, 10.0, {1.0, 0.0, -1.0}},    {10, 1, 2, 10.0, {1.6, 0.2, 0.0}},
                        {40, 1, 17, 10.0, {0.5, -1.0, -2.0}}, {120, 2, 64, 10.0, {3.5, 1.0, -3.0}},
                        {300, 0, 150, 50.0, {2.0, 0.5, 0.5}}, {200, 1, 97, 1e-3, {-4.0, 2.0, -6.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m=" << c.m << " n=" << c.n);
    const auto rows = sites(c.n, c.covariates, c.side, static_cast<unsigned>(c.n + c.m));
    // Two workspaces over the same rows: each attempt fills its own matrices, so both sets are
    // still there to compare after the scores.
    OwnedWorkspace fast(rows, c.m), literal(rows, c.m);
    std::mt19937 pick(7);
    std::vector<int> order(c.n);
    // Site numbers are 1-based. The first m entries of the shuffled permutation are m distinct
    // sites, and both workspaces get them in the same order, on which the matrix layout depends.
    for (int i = 0; i < c.n; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), pick);
    std::vector<int> chosen(order.begin(), order.begin() + c.m);
    fast.set_sample(chosen);
    literal.set_sample(chosen);
    std::vector<double> theta;
    // The p coefficients come first (-0.2, 0.1, 0.4, ...), then the three log parameters, p + 3
    // entries in all.
    for (int k = 0; k < fast.p(); ++k) theta.push_back(0.3 * (k + 1) - 0.5);
    for (double v : c.theta_logs) theta.push_back(v);
    fast.set_theta(theta);
    literal.set_theta(theta);

    const std::vector<double> u_fast = fast.score();
    spatsa_test::DVector u_lit(fast.p() + 3);
    // A failed literal score would leave nothing meaningful to compare, so the test stops here.
    ASSERT_TRUE(spatsa_literal::literal_subsample_score(literal.work(), literal.theta(), u_lit));
    // score() returns a 0-based vector while the literal one is 1-based, hence k - 1 against k.
    for (int k = 1; k <= fast.p() + 3; ++k) EXPECT_TRUE(same(u_fast[k - 1], u_lit[k])) << "U[" << k << "]";

    // The matrices are read only after both scores have run, since it is the scoring that fills
    // them.
    const spatsa::EstimationWorkspace& f = fast.work();
    const spatsa::EstimationWorkspace& l = literal.work();
    const int m = c.m, p = fast.p();
    EXPECT_FALSE(matrices_differ(f.D, l.D, m, m));
    EXPECT_FALSE(matrices_differ(f.R, l.R, m, m));
    EXPECT_FALSE(matrices_differ(f.dR, l.dR, m, m));
    EXPECT_FALSE(matrices_differ(f.C, l.C, m, m)) << "LU factors left in C";
    EXPECT_FALSE(matrices_differ(f.Cinv, l.Cinv, m, m));
    EXPECT_FALSE(matrices_differ(f.X, l.X, m, p));
    for (int a = 1; a <= m; ++a) {
      EXPECT_TRUE(same(f.e[a], l.e[a])) << a;
      EXPECT_TRUE(same(f.alpha[a], l.alpha[a])) << a;
    }
    for (int k = 1; k <= p; ++k) EXPECT_TRUE(same(f.g[k], l.g[k])) << k;
  }
}

// beta has room for four coefficients; entries a fit does not write stay zero.
struct Fit {
  double beta[4];
  double phi, sigma2, tau2;
  long long draws;
};

// Runs one of the two implementations from a freshly reset source. data is taken by value, so each
// run works on its own copy and cannot affect the other's input.
Fit fit(bool literal, std::vector<double> data, int ncol, int n, int m, int t0, int niter, std::time_t clock) {
  Source::reset();
  Source::fix_clock(clock);
  Fit r{};
  int burnin = 0;
  if (literal)
    spatsa_literal::literal_KVTc(data.data(), &ncol, &n, &m, &t0, &niter, &burnin, r.beta, &r.phi, &r.sigma2,
                                 &r.tau2);
  else
    KVTc(data.data(), &ncol, &n, &m, &t0, &niter, &burnin, r.beta, &r.phi, &r.sigma2, &r.tau2);
  // Source is shared by both fits, so the count is taken before the next fit resets it.
  r.draws = Source::stats().draws;
  return r;
}

TEST(AttemptLiteralAgreement, KVTcEndToEndUnderAFixedClockAndSeededSource) {
  SourceGuard guard;
  struct Case {
    int n, m, t0, niter;
    double side;
    std::time_t clock;
  };
  // Sizes across the blockings of the inverse; a large side makes steps
  // long enough to be rejected and restarted.
  const Case cases[] = {{60, 10, 5, 40, 10.0, 1000},  {400, 50, 10, 30, 10.0, 2002}, {500, 133, 3, 12, 20.0, 77},
                        {150, 150, 2, 6, 10.0, 5},    {300, 40, 5, 25, 400.0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " m=" << c.m);
    const spatsa_test::FieldTruth truth{3.0, 1.0, 0.2, 1.0, 0.5};
    std::vector<double> data = spatsa_test::simulate_field(c.n, c.side, truth, 42u + static_cast<unsigned>(c.n));
    // ncol = 4 is two coordinates, the response and one covariate, which gives p = 4 - 2 = 2
    // coefficients; hence the loop over two entries of beta below.
    const Fit lit = fit(true, data, 4, c.n, c.m, c.t0, c.niter, c.clock);
    const Fit fast = fit(false, data, 4, c.n, c.m, c.t0, c.niter, c.clock);
    EXPECT_EQ(fast.draws, lit.draws);
    // Without this, two runs that never drew from the counted source would agree at zero.
    EXPECT_GT(fast.draws, 0);
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(same(fast.beta[k], lit.beta[k])) << k;
    EXPECT_TRUE(same(fast.phi, lit.phi));
    EXPECT_TRUE(same(fast.sigma2, lit.sigma2));
    EXPECT_TRUE(same(fast.tau2, lit.tau2));
    // same() accepts a pair of NaNs, so two runs that both failed would pass the checks above; a
    // finite phi rules that out.
    EXPECT_TRUE(std::isfinite(fast.phi));
  }
}

}  // namespace
