// The C entries: statuses for bad and too-small requests, the same result
// for 1 and 4 threads and for repeated calls, a positive definite
// sandwich, blocks left out on request; the log-likelihood entry's two
// forms agree where they must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "spatsa_uncertainty.h"
#include "uncertainty/dense_reference.h"
#include "uncertainty/job_pieces.h"
#include "uncertainty/uncertainty_internal.h"

namespace {

// The column-major table of random_rows.
std::vector<double> columns(int n, int p, std::uint64_t seed) {
  const std::vector<double> rows = spatsa_test::random_rows(n, p, 100.0, seed);
  std::vector<double> out(rows.size());
  const int ncol = p + 2;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < ncol; ++j) out[j * n + i] = rows[i * ncol + j];
  return out;
}

using spatsa_test::Blocks;

// The table entry for uniform subsamples of m sites, without chains'
// estimates.
int uniform_table(const double* data, int n, int ncol, int m, const double* theta,
                  const spatsa_run_schedule* schedule, int kh, int kj, int seed, int threads,
                  spatsa_uncertainty_result* result) {
  const spatsa_subsample_scheme scheme = {SPATSA_SCHEME_UNIFORM, m, 0, 0};
  return spatsa_uncertainty_table(data, n, ncol, &scheme, theta, schedule, nullptr, kh, kj, seed,
                                  threads, result);
}

const std::vector<double> kTheta = {0.1, -0.2, std::log(9.0), std::log(0.8), std::log(0.2)};

TEST(UncertaintyEntry, SameResultForAnyThreadsAndPositiveDefinite) {
  const int n = 500, d = 5;
  const std::vector<double> data = columns(n, 2, 3);
  const spatsa_run_schedule schedule = {100, 2000, 1001, 2};
  Blocks one(d), four(d), again(d);
  spatsa_uncertainty_result r1 = one.result(), r4 = four.result(), ra = again.result();
  ASSERT_EQ(uniform_table(data.data(), n, 4, 50, kTheta.data(), &schedule, 20, 15, 7, 1, &r1),
            SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(uniform_table(data.data(), n, 4, 50, kTheta.data(), &schedule, 20, 15, 7, 4, &r4),
            SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(uniform_table(data.data(), n, 4, 50, kTheta.data(), &schedule, 20, 15, 7, 3, &ra),
            SPATSA_UNCERTAINTY_OK);
  for (auto* b : {&four, &again}) {
    EXPECT_EQ(std::memcmp(one.H.data(), b->H.data(), d * d * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(one.J.data(), b->J.data(), d * d * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(one.S.data(), b->S.data(), d * d * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(one.R.data(), b->R.data(), d * d * sizeof(double)), 0);
  }
  // Sandwich and run variance symmetric; sandwich + run variance positive
  // definite (a Cholesky factor exists).
  std::vector<double> total(d * d);
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) {
      EXPECT_EQ(one.S[a * d + b], one.S[b * d + a]);
      EXPECT_EQ(one.R[a * d + b], one.R[b * d + a]);
      total[a * d + b] = one.S[a * d + b] + one.R[a * d + b];
    }
  for (int j = 0; j < d; ++j) {
    double diag = total[j * d + j];
    for (int k = 0; k < j; ++k) diag -= total[j * d + k] * total[j * d + k];
    ASSERT_GT(diag, 0.0) << j;
    total[j * d + j] = std::sqrt(diag);
    for (int i = j + 1; i < d; ++i) {
      double s = total[i * d + j];
      for (int k = 0; k < j; ++k) s -= total[i * d + k] * total[j * d + k];
      total[i * d + j] = s / total[j * d + j];
    }
  }
  // Another seed, other subsamples: other (but similar) pieces.
  Blocks other(d);
  spatsa_uncertainty_result ro = other.result();
  ASSERT_EQ(uniform_table(data.data(), n, 4, 50, kTheta.data(), &schedule, 20, 15, 8, 2, &ro),
            SPATSA_UNCERTAINTY_OK);
  EXPECT_NE(other.H[0], one.H[0]);
  EXPECT_NEAR(other.H[0], one.H[0], 0.5 * one.H[0]);
}

TEST(UncertaintyEntry, LastIterateAndAverageAndBlocksLeftOut) {
  const int n = 300, d = 5;
  const std::vector<double> data = columns(n, 2, 4);
  const spatsa_run_schedule last = {100, 3000, 0, 1}, average = {100, 3000, 1501, 1};
  Blocks a(d), b(d);
  spatsa_uncertainty_result ra = a.result();
  spatsa_uncertainty_result rb = {nullptr, nullptr, nullptr, b.S.data(), b.R.data(), nullptr};
  ASSERT_EQ(uniform_table(data.data(), n, 4, 40, kTheta.data(), &last, 10, 5, 1, 2, &ra),
            SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(uniform_table(data.data(), n, 4, 40, kTheta.data(), &average, 10, 5, 1, 2, &rb),
            SPATSA_UNCERTAINTY_OK);
  EXPECT_EQ(std::memcmp(a.S.data(), b.S.data(), d * d * sizeof(double)), 0);
  // The run's variance is that of the schedule asked for: the last
  // iterate, or the average of iterations 1501..3000.
  std::vector<double> expected_last(d * d), expected_average(d * d);
  ASSERT_TRUE(spatsa::monte_carlo_variance(a.H.data(), a.V.data(), d, {100, 3000, 1501, 1},
                                           expected_last.data(), expected_average.data()));
  EXPECT_EQ(std::memcmp(a.R.data(), expected_last.data(), d * d * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(b.R.data(), expected_average.data(), d * d * sizeof(double)), 0);
  EXPECT_NE(a.R[0], b.R[0]);
}

TEST(UncertaintyEntry, StatusesForBadAndTooSmallRequests) {
  const int n = 40;
  std::vector<double> data = columns(n, 2, 5);
  const spatsa_run_schedule ok = {10, 100, 51, 1};
  Blocks b(5);
  spatsa_uncertainty_result r = b.result();
  struct Case { int n, ncol, m, kh, kj, threads; spatsa_run_schedule s; int status; };
  const Case cases[] = {
      {n, 4, 20, 5, 5, 1, ok, SPATSA_UNCERTAINTY_OK},
      {n, 2, 20, 5, 5, 1, ok, SPATSA_UNCERTAINTY_INVALID},      // no response column
      {n, 4, 41, 5, 5, 1, ok, SPATSA_UNCERTAINTY_INVALID},      // m > n
      {n, 4, 20, 1, 5, 1, ok, SPATSA_UNCERTAINTY_INVALID},      // K_H < 2
      {n, 4, 20, 5, 0, 1, ok, SPATSA_UNCERTAINTY_INVALID},      // K_J < 1
      {n, 4, 20, SPATSA_UNCERTAINTY_MAX_DRAWS + 1, 5, 1, ok, SPATSA_UNCERTAINTY_INVALID},
      {n, 4, 20, 5, SPATSA_UNCERTAINTY_MAX_DRAWS + 1, 1, ok, SPATSA_UNCERTAINTY_INVALID},
      {n, 4, 20, 5, 5, 0, ok, SPATSA_UNCERTAINTY_INVALID},      // no worker
      {n, 4, 20, 5, 5, 1, {10, 100, 101, 1}, SPATSA_UNCERTAINTY_INVALID},
      {n, 4, 20, 5, 5, 1, {10, 100, 51, 0}, SPATSA_UNCERTAINTY_INVALID},
      {n, 4, 4, 5, 5, 1, ok, SPATSA_UNCERTAINTY_TOO_SMALL},     // m < p + 3
      {9, 4, 9, 5, 5, 1, ok, SPATSA_UNCERTAINTY_TOO_SMALL},     // n < 2 (p + 3)
  };
  for (const Case& c : cases)
    EXPECT_EQ(uniform_table(data.data(), c.n, c.ncol, c.m, kTheta.data(), &c.s, c.kh,
                                       c.kj, 1, c.threads, &r),
              c.status)
        << c.n << " " << c.m << " " << c.kh << " " << c.kj;
  EXPECT_EQ(uniform_table(nullptr, n, 4, 20, kTheta.data(), &ok, 5, 5, 1, 1, &r),
            SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(uniform_table(data.data(), n, 4, 20, kTheta.data(), nullptr, 5, 5, 1, 1, &r),
            SPATSA_UNCERTAINTY_INVALID);
  std::vector<double> theta = kTheta;
  theta[2] = NAN;
  EXPECT_EQ(uniform_table(data.data(), n, 4, 20, theta.data(), &ok, 5, 5, 1, 1, &r),
            SPATSA_UNCERTAINTY_INVALID);
  data[3 * n + 7] = INFINITY;
  EXPECT_EQ(uniform_table(data.data(), n, 4, 20, kTheta.data(), &ok, 5, 5, 1, 1, &r),
            SPATSA_UNCERTAINTY_INVALID);
}

TEST(UncertaintyEntry, EngineFitEqualsItsTableAndSchemeAndChainsSpread) {
  // A finished engine fit on the clusters scheme: its entry gives what the
  // table entry gives for the same sites, scheme, estimate and chains,
  // whether the fit copied the table or reads it in place.
  for (auto create : {spatsa_engine_create, spatsa_engine_create_in_place}) {
  const int n = 400, d = 5, chains = 4;
  const std::vector<double> data = columns(n, 2, 9);
  const spatsa_engine_settings settings = {SPATSA_SCHEME_CLUSTERS, 40, 4, 10, 20, 300, chains, 5};
  int status = 0;
  spatsa_engine* fit = create(data.data(), 4, n, &settings, &status, nullptr, 0);
  ASSERT_NE(fit, nullptr);
  Blocks early(d);
  spatsa_uncertainty_result re = early.result();
  EXPECT_EQ(spatsa_engine_uncertainty(fit, 10, 8, 3, 2, &re), SPATSA_UNCERTAINTY_INVALID)
      << "a run not finished";
  ASSERT_EQ(spatsa_engine_run(fit, 1000, 2, nullptr, 0), SPATSA_ENGINE_DONE);
  std::vector<double> theta(d), averages(d * chains);
  ASSERT_EQ(spatsa_engine_estimate(fit, theta.data()), SPATSA_ENGINE_DONE);
  ASSERT_EQ(spatsa_engine_diagnostics(fit, averages.data(), nullptr, nullptr), SPATSA_ENGINE_DONE);

  Blocks from_fit(d), from_table(d);
  spatsa_uncertainty_result rf = from_fit.result(), rt = from_table.result();
  ASSERT_EQ(spatsa_engine_uncertainty(fit, 10, 8, 3, 2, &rf), SPATSA_UNCERTAINTY_OK);
  const spatsa_subsample_scheme scheme = {SPATSA_SCHEME_CLUSTERS, 40, 4, 10};
  const spatsa_run_schedule schedule = {20, 300, 151, chains};
  ASSERT_EQ(spatsa_uncertainty_table(data.data(), n, 4, &scheme, theta.data(), &schedule,
                                     averages.data(), 10, 8, 3, 3, &rt),
            SPATSA_UNCERTAINTY_OK);
  for (auto pair : {std::make_pair(&from_fit.H, &from_table.H), std::make_pair(&from_fit.J, &from_table.J),
                    std::make_pair(&from_fit.S, &from_table.S), std::make_pair(&from_fit.R, &from_table.R),
                    std::make_pair(&from_fit.C, &from_table.C)})
    EXPECT_EQ(std::memcmp(pair.first->data(), pair.second->data(), d * d * sizeof(double)), 0);
  // The chains' spread: the sample covariance of their averages over 4.
  for (int a = 0; a < d; ++a) {
    double mean = 0.0, sum = 0.0;
    for (int k = 0; k < chains; ++k) mean += averages[k * d + a] / chains;
    for (int k = 0; k < chains; ++k) sum += (averages[k * d + a] - mean) * (averages[k * d + a] - mean);
    EXPECT_NEAR(from_fit.C[a * d + a], sum / (chains - 1) / chains, 1e-14 * (1.0 + sum));
  }
  // The engine's log-likelihood is the table's at its estimate.
  double on_fit = 0.0, on_table = 0.0;
  ASSERT_EQ(spatsa_engine_log_likelihood(fit, 30, 2, 2, &on_fit), SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, theta.data(), 30, 2, 1, &on_table),
            SPATSA_UNCERTAINTY_OK);
  EXPECT_EQ(on_fit, on_table);
  spatsa_engine_destroy(fit);
  EXPECT_EQ(spatsa_engine_uncertainty(nullptr, 10, 8, 3, 2, &rf), SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_engine_log_likelihood(nullptr, 30, 2, 2, &on_fit), SPATSA_UNCERTAINTY_INVALID);
  // A scheme whose clusters do not make m.
  const spatsa_subsample_scheme bad = {SPATSA_SCHEME_CLUSTERS, 40, 3, 10};
  EXPECT_EQ(spatsa_uncertainty_table(data.data(), n, 4, &bad, theta.data(), &schedule, nullptr,
                                     10, 8, 3, 3, &rt),
            SPATSA_UNCERTAINTY_INVALID);
  }
}

TEST(LogLikelihoodEntry, ExactAndFullVecchiaAgreeAndLimits) {
  const int n = 120;
  const std::vector<double> data = columns(n, 2, 6);
  double exact = 0.0, vecchia = 0.0;
  ASSERT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, kTheta.data(), -1, 1, 2, &exact),
            SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, kTheta.data(), n - 1, 1, 2, &vecchia),
            SPATSA_UNCERTAINTY_OK);
  EXPECT_NEAR(vecchia, exact, 1e-9 * std::fabs(exact));
  std::vector<double> big(4, 0.0);
  EXPECT_EQ(spatsa_log_likelihood_table(big.data(), SPATSA_EXACT_LIKELIHOOD_MAX_SITES + 1, 4,
                                        kTheta.data(), -1, 1, 1, &exact),
            SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, kTheta.data(), 30, 1, 0, &exact),
            SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, nullptr, 30, 1, 1, &exact),
            SPATSA_UNCERTAINTY_INVALID);
  // A value that is not finite, for the exact value and for Vecchia's
  // (which reads the table in place).
  std::vector<double> holed = data;
  holed[3 * n + 7] = NAN;
  for (int neighbours : {-1, 30})
    EXPECT_EQ(spatsa_log_likelihood_table(holed.data(), n, 4, kTheta.data(), neighbours, 1, 1, &exact),
              SPATSA_UNCERTAINTY_INVALID)
        << neighbours;
}

// Scratch followed the threads asked, not the work: INT_MAX threads was a
// storage refusal (and 4000 threads 4 GB for the exact log-likelihood).
// Workers are capped at the work and the machine, so every entry gives
// the one-thread value.
TEST(ThreadedEntries, AnyThreadCountUpToIntMaxGivesTheOneThreadValue) {
  const int n = 300, d = 5, big = 2147483647;
  const std::vector<double> data = columns(n, 2, 11);
  for (int neighbours : {-1, 20}) {
    double one = 0.0, many = 0.0;
    ASSERT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, kTheta.data(), neighbours, 5, 1,
                                          &one),
              SPATSA_UNCERTAINTY_OK);
    for (int threads : {4000, big}) {
      ASSERT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, kTheta.data(), neighbours, 5,
                                            threads, &many),
                SPATSA_UNCERTAINTY_OK)
          << neighbours << " " << threads;
      EXPECT_EQ(many, one) << neighbours << " " << threads;
    }
  }
  const spatsa_run_schedule schedule = {100, 2000, 1001, 1};
  Blocks one(d), many(d);
  spatsa_uncertainty_result r1 = one.result(), rm = many.result();
  ASSERT_EQ(uniform_table(data.data(), n, 4, 40, kTheta.data(), &schedule, 10, 8, 7, 1, &r1),
            SPATSA_UNCERTAINTY_OK);
  ASSERT_EQ(uniform_table(data.data(), n, 4, 40, kTheta.data(), &schedule, 10, 8, 7, big, &rm),
            SPATSA_UNCERTAINTY_OK);
  EXPECT_EQ(std::memcmp(one.S.data(), many.S.data(), d * d * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(one.R.data(), many.R.data(), d * d * sizeof(double)), 0);
}

// A coefficient near the largest double overflows the trend or the
// quadratic form: that was reported as a covariance not positive definite,
// and the exact log-likelihood wrote -Inf into its output besides.  It is
// an estimate outside the arithmetic's range (INVALID), nothing written.
TEST(LogLikelihoodEntry, OverflowingTrendIsInvalidAndWritesNothing) {
  const int n = 60, d = 5;
  const std::vector<double> data = columns(n, 2, 12);
  const spatsa_run_schedule schedule = {100, 2000, 1001, 1};
  for (double beta : {1e300, 1e160}) {
    std::vector<double> theta = kTheta;
    theta[0] = beta;
    for (int neighbours : {-1, 10}) {
      double value = 42.0;
      EXPECT_EQ(spatsa_log_likelihood_table(data.data(), n, 4, theta.data(), neighbours, 1, 1,
                                            &value),
                SPATSA_UNCERTAINTY_INVALID)
          << beta << " " << neighbours;
      EXPECT_EQ(value, 42.0);
    }
    Blocks b(d);
    spatsa_uncertainty_result r = b.result();
    EXPECT_EQ(uniform_table(data.data(), n, 4, 20, theta.data(), &schedule, 10, 8, 7, 1, &r),
              SPATSA_UNCERTAINTY_INVALID)
        << beta;
  }
}

// The standard errors in pieces (so a host can answer Ctrl-C between
// them): for any piece sizes and thread counts, bit for bit the one-call
// entry's blocks, for both schemes, whether the job copies the table or
// reads it in place; statuses before, during and after.
TEST(UncertaintyJob, PiecesOfAnySizeEqualTheOneCall) {
  const int n = 400, d = 5;
  const std::vector<double> data = columns(n, 2, 13);
  const spatsa_run_schedule schedule = {100, 3000, 1501, 3};
  std::vector<double> chains(3 * d);
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < d; ++a) chains[k * d + a] = kTheta[a] + 0.01 * (k + 1) * (a - 2);
  const spatsa_subsample_scheme schemes[] = {{SPATSA_SCHEME_UNIFORM, 40, 0, 0},
                                             {SPATSA_SCHEME_CLUSTERS, 40, 4, 10}};
  for (const spatsa_subsample_scheme& scheme : schemes) {
    Blocks whole(d);
    spatsa_uncertainty_result rw = whole.result();
    ASSERT_EQ(spatsa_uncertainty_table(data.data(), n, 4, &scheme, kTheta.data(), &schedule,
                                       chains.data(), 12, 9, 5, 2, &rw),
              SPATSA_UNCERTAINTY_OK);
    struct Plan { int piece, threads; };
    for (const Plan& plan : {Plan{1, 1}, Plan{7, 3}, Plan{21, 4}, Plan{1000, 1}})
    for (auto create : {spatsa_uncertainty_job_create, spatsa_uncertainty_job_create_in_place}) {
      int status = 0;
      spatsa_uncertainty_job* job = create(data.data(), n, 4, &scheme, kTheta.data(), &schedule,
                                           chains.data(), 12, 9, 5, &status);
      ASSERT_NE(job, nullptr);
      EXPECT_EQ(status, SPATSA_UNCERTAINTY_MORE);
      EXPECT_EQ(spatsa_uncertainty_job_draws(job), 21);
      Blocks pieces(d);
      spatsa_uncertainty_result rp = pieces.result();
      EXPECT_EQ(spatsa_uncertainty_job_finish(job, &rp), SPATSA_UNCERTAINTY_INVALID);
      const spatsa_test::PiecesRun run = spatsa_test::run_in_pieces(job, plan.piece, plan.threads, 21);
      EXPECT_EQ(run.last, SPATSA_UNCERTAINTY_OK);
      EXPECT_EQ(run.calls, (21 + plan.piece - 1) / plan.piece);
      int done = 0;  // a run after the end does nothing and says so
      EXPECT_EQ(spatsa_uncertainty_job_run(job, 5, 1, &done), SPATSA_UNCERTAINTY_OK);
      ASSERT_EQ(spatsa_uncertainty_job_finish(job, &rp), SPATSA_UNCERTAINTY_OK);
      for (auto pair : {std::make_pair(&whole.H, &pieces.H), std::make_pair(&whole.V, &pieces.V),
                        std::make_pair(&whole.J, &pieces.J), std::make_pair(&whole.S, &pieces.S),
                        std::make_pair(&whole.R, &pieces.R), std::make_pair(&whole.C, &pieces.C)})
        EXPECT_EQ(std::memcmp(pair.first->data(), pair.second->data(), d * d * sizeof(double)), 0)
            << "scheme " << scheme.scheme << " piece " << plan.piece;
      spatsa_uncertainty_job_destroy(job);
    }
  }
  // Refusals: the table entry's statuses at creation, bad pieces, null.
  int status = 0;
  const spatsa_subsample_scheme small = {SPATSA_SCHEME_UNIFORM, 4, 0, 0};
  EXPECT_EQ(spatsa_uncertainty_job_create(data.data(), n, 4, &small, kTheta.data(), &schedule,
                                          nullptr, 12, 9, 5, &status),
            nullptr);
  EXPECT_EQ(status, SPATSA_UNCERTAINTY_TOO_SMALL);
  EXPECT_EQ(spatsa_uncertainty_job_create(data.data(), n, 4, &schemes[0], kTheta.data(),
                                          &schedule, nullptr, 1, 9, 5, &status),
            nullptr);
  EXPECT_EQ(status, SPATSA_UNCERTAINTY_INVALID);
  // A value that is not finite, in either form.
  std::vector<double> holed = data;
  holed[2 * n + 17] = NAN;
  for (auto create : {spatsa_uncertainty_job_create, spatsa_uncertainty_job_create_in_place}) {
    EXPECT_EQ(create(holed.data(), n, 4, &schemes[1], kTheta.data(), &schedule, nullptr, 12, 9,
                     5, &status),
              nullptr);
    EXPECT_EQ(status, SPATSA_UNCERTAINTY_INVALID);
  }
  spatsa_uncertainty_job* job = spatsa_uncertainty_job_create(
      data.data(), n, 4, &schemes[0], kTheta.data(), &schedule, nullptr, 12, 9, 5, nullptr);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(spatsa_uncertainty_job_run(job, 0, 1, nullptr), SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_uncertainty_job_run(job, 5, 0, nullptr), SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_uncertainty_job_run(job, 2147483647, 2147483647, nullptr),
            SPATSA_UNCERTAINTY_OK);
  spatsa_uncertainty_job_destroy(job);
  spatsa_uncertainty_job_destroy(nullptr);
  EXPECT_EQ(spatsa_uncertainty_job_run(nullptr, 1, 1, nullptr), SPATSA_UNCERTAINTY_INVALID);
  EXPECT_EQ(spatsa_uncertainty_job_draws(nullptr), SPATSA_UNCERTAINTY_INVALID);
}

}  // namespace
