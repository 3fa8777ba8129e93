// The polish entry: from the truth it stays near it and raises the
// log-likelihood; from a poor start it climbs to a point where the score is
// nought; a step that lowers the likelihood is halved; the same results for
// any threads and piece sizes; at most exact_max_sites sites it is the exact
// likelihood; its other entries (log-likelihood at another model, the
// normalised residuals) and its refusals, statuses and refused storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "polish/polish_fixtures.h"
#include "spatsa_polish.h"
#include "support/address_space.h"
#include "support/failing_heap.h"

#include <unistd.h>

namespace {

using spatsa_test::Table;

spatsa_polish_settings settings(int k, int steps) { return spatsa_test::polish_settings(k, steps); }

struct Outcome {
  int status = 0;
  spatsa_polish_result result{};
  std::vector<double> beta, beta_cov, working, info, info_inv;
};

Outcome polish(const Table& t, const spatsa_covariance_model& start, const spatsa_polish_settings& s,
               int work = 100000, int threads = 2) {
  Outcome o;
  int status = -99;
  char reason[SPATSA_POLISH_REASON_SIZE];
  spatsa_polish* h = spatsa_polish_create(t.data.data(), t.ncol, t.n, t.weights.empty() ? nullptr : t.weights.data(),
                                          &start, &s, &status, reason, sizeof reason);
  EXPECT_NE(h, nullptr) << reason;
  if (!h) return o;
  EXPECT_EQ(status, SPATSA_POLISH_MORE);
  int guard = 0;
  while ((o.status = spatsa_polish_run(h, work, threads)) == SPATSA_POLISH_MORE && ++guard < 100000) {
  }
  spatsa_polish_describe(h, &o.result, nullptr, nullptr, nullptr, nullptr, nullptr);
  const int p = o.result.p, q = o.result.q;
  o.beta.resize(p);
  o.beta_cov.resize(p * p);
  o.working.resize(q);
  o.info.resize(q * q);
  o.info_inv.resize(q * q);
  spatsa_polish_describe(h, &o.result, o.beta.data(), o.beta_cov.data(), o.working.data(), o.info.data(),
                         o.info_inv.data());
  spatsa_polish_destroy(h);
  return o;
}

const spatsa_covariance_model kTruth = spatsa_test::exponential(10.0, 1.0, 0.2);

TEST(PolishEntry, FromTheTruthStaysWithinItsStandardErrors) {
  const Table t = spatsa_test::simulate(1200, kTruth, 100.0, 21);
  const Outcome o = polish(t, kTruth, settings(20, 1));
  ASSERT_EQ(o.status, SPATSA_POLISH_DONE);
  EXPECT_EQ(o.result.steps, 1);
  const double truth[3] = {std::log(10.0), 0.0, std::log(0.2)};
  for (int a = 0; a < 3; ++a) {
    const double se = std::sqrt(o.info_inv[a * 3 + a]);
    EXPECT_LT(std::fabs(o.working[a] - truth[a]), 3.0 * se) << "entry " << a;
  }
  const double beta[3] = {1.0, 0.5, -0.25};
  for (int j = 0; j < 3; ++j) EXPECT_LT(std::fabs(o.beta[j] - beta[j]), 3.0 * std::sqrt(o.beta_cov[j * 3 + j]));
  // The step raised the likelihood above its value at the truth.
  const Outcome none = polish(t, kTruth, settings(20, 0));
  EXPECT_EQ(none.result.steps, 0);
  EXPECT_GE(o.result.log_likelihood, none.result.log_likelihood);
}

TEST(PolishEntry, FromAPoorStartConvergesToWhereNoStepIsLeft) {
  const Table t = spatsa_test::simulate(500, kTruth, 100.0, 22);
  spatsa_covariance_model start = spatsa_test::exponential(60.0, 5.0, 0.01);
  spatsa_polish_settings s = settings(15, 50);
  const Outcome o = polish(t, start, s);
  ASSERT_EQ(o.status, SPATSA_POLISH_DONE);
  EXPECT_EQ(o.result.converged, 1);
  // At the estimate a further evaluation moves nothing: converged from it at once.
  const Outcome again = polish(t, o.result.model, s);
  EXPECT_EQ(again.result.converged, 1);
  EXPECT_EQ(again.result.steps, 0);
  EXPECT_NEAR(again.result.log_likelihood, o.result.log_likelihood, 1e-6);
  // Every accepted step raised the likelihood: above the start's.
  const Outcome at_start = polish(t, start, settings(15, 0));
  EXPECT_GT(o.result.log_likelihood, at_start.result.log_likelihood);
}

TEST(PolishEntry, AStepThatLowersTheLikelihoodIsHalved) {
  // A Matern with its smoothness free, started at 20 times the range and
  // 6 times the smoothness: the first full Fisher step overshoots.
  spatsa_covariance_model truth = kTruth;
  truth.family = SPATSA_COVARIANCE_MATERN;
  truth.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 1.5;
  const Table t = spatsa_test::simulate(400, truth, 100.0, 22);
  spatsa_covariance_model start = truth;
  start.parameter[SPATSA_PARAMETER_RANGE] = 200.0;
  start.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = 0.5;
  start.parameter[SPATSA_PARAMETER_NUGGET] = 0.5;
  start.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 3.0;
  const spatsa_polish_settings s = settings(15, 50);
  double previous = -INFINITY;
  // Each step limit ends at an accepted step: the likelihood never falls.
  for (int steps : {1, 3, 50}) {
    spatsa_polish_settings limited = s;
    limited.max_steps = steps;
    const Outcome o = polish(t, start, limited);
    ASSERT_EQ(o.status, SPATSA_POLISH_DONE);
    EXPECT_GE(o.result.log_likelihood, previous) << steps << " steps";
    previous = o.result.log_likelihood;
    if (steps == 50) {
      EXPECT_GT(o.result.halvings, 0);
      EXPECT_EQ(o.result.converged, 1);
    }
  }
}

TEST(PolishEntry, SameResultsForAnyThreadsAndPieces) {
  spatsa_covariance_model described = kTruth;
  described.family = SPATSA_COVARIANCE_MATERN;
  described.parameter[SPATSA_PARAMETER_SMOOTHNESS] = 0.8;
  const Table t = spatsa_test::simulate(900, described, 100.0, 23, true);
  // From a start away from the maximum, several steps: the secant-corrected
  // ones too.
  spatsa_covariance_model start = described;
  start.parameter[SPATSA_PARAMETER_RANGE] = 6.0;
  start.parameter[SPATSA_PARAMETER_PARTIAL_SILL] = 1.4;
  const Outcome a = polish(t, start, settings(12, 5), 100000, 1);
  const Outcome b = polish(t, start, settings(12, 5), 137, 6);
  ASSERT_EQ(a.status, SPATSA_POLISH_DONE);
  EXPECT_GE(a.result.steps, 3);
  EXPECT_EQ(a.result.log_likelihood, b.result.log_likelihood);
  EXPECT_EQ(a.working, b.working);
  EXPECT_EQ(a.beta, b.beta);
  EXPECT_EQ(a.info, b.info);
  EXPECT_EQ(a.result.work_done, b.result.work_done);
  // INT_MAX threads: the neighbour search took scratch for every thread
  // asked (a storage refusal); workers are capped at the work and the
  // machine, with the same results.
  const Outcome c = polish(t, start, settings(12, 5), 100000, 2147483647);
  ASSERT_EQ(c.status, SPATSA_POLISH_DONE);
  EXPECT_EQ(a.result.log_likelihood, c.result.log_likelihood);
  EXPECT_EQ(a.working, c.working);
}

// A table of n sites: copies of a simulated square of 1500 sites, laid
// side by side in a row of squares.
Table tiled(int n, const spatsa_covariance_model& model) {
  const int tile = 1500;
  const Table square = spatsa_test::simulate(tile, model, 100.0, 32);
  Table t;
  t.n = n;
  const std::size_t un = static_cast<std::size_t>(n);
  t.data.assign(un * 5, 0.0);
  for (std::size_t i = 0; i < un; ++i) {
    const std::size_t from = i % tile;
    for (int j = 0; j < 5; ++j) t.data[i + j * un] = square.data[from + j * static_cast<std::size_t>(tile)];
    t.data[i] += 100.0 * static_cast<double>(i / tile);
  }
  return t;
}

// Sets kept in pieces (found again at every evaluation, a piece at a time)
// are the whole sets: the same polish bit for bit, with less storage held,
// for planar and anisotropic models (whose search points must outlive the
// search), for tables of one block and of several, any threads and pieces.
TEST(PolishEntry, SetsInPiecesGiveTheResultsOfWholeSets) {
  spatsa_covariance_model aniso = kTruth;
  aniso.anisotropic = 1;
  aniso.parameter[SPATSA_PARAMETER_ANGLE] = 30.0;
  aniso.parameter[SPATSA_PARAMETER_RATIO] = 2.5;
  struct Case {
    const char* what;
    spatsa_covariance_model model;
    int n, k, steps, work;
  } cases[] = {{"planar, one block", kTruth, 900, 12, 2, 137},
               {"anisotropic", aniso, 700, 10, 1, 300},
               {"planar, several blocks", kTruth, 30000, 6, 1, 9000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Beyond a few thousand sites: copies of one simulated square side by
    // side (an exact draw of 30000 sites would need a 7 GB factor).
    const Table t = c.n <= 3000 ? spatsa_test::simulate(c.n, c.model, 100.0, 31) : tiled(c.n, c.model);
    spatsa_polish_settings whole = settings(c.k, c.steps), pieces = whole;
    whole.neighbour_sets = SPATSA_SETS_WHOLE;
    pieces.neighbour_sets = SPATSA_SETS_IN_PIECES;
    const Outcome a = polish(t, c.model, whole, 100000, 1);
    ASSERT_EQ(a.status, SPATSA_POLISH_DONE);
    for (int threads : {1, 5}) {
      const Outcome b = polish(t, c.model, pieces, c.work, threads);
      ASSERT_EQ(b.status, SPATSA_POLISH_DONE);
      EXPECT_EQ(a.result.log_likelihood, b.result.log_likelihood);
      EXPECT_EQ(a.result.steps, b.result.steps);
      EXPECT_EQ(a.working, b.working);
      EXPECT_EQ(a.beta, b.beta);
      EXPECT_EQ(a.info, b.info);
      EXPECT_EQ(a.result.work_done, b.result.work_done);  // the search counted once
      // Whole: 4 k bytes a site; in pieces the search's walk and the last
      // piece's window, below that once the table spans blocks.
      EXPECT_EQ(a.result.neighbour_bytes, 4.0 * c.k * c.n);
      if (c.n > 8192) {
        EXPECT_LT(b.result.neighbour_bytes, a.result.neighbour_bytes);
      }
    }
    // The other entries read the sets the same way.
    int status;
    spatsa_polish* h[2];
    h[0] = spatsa_polish_create(t.data.data(), t.ncol, t.n, nullptr, &c.model, &whole, &status, nullptr, 0);
    h[1] = spatsa_polish_create(t.data.data(), t.ncol, t.n, nullptr, &c.model, &pieces, &status, nullptr, 0);
    ASSERT_TRUE(h[0] && h[1]);
    spatsa_covariance_model other = c.model;
    other.parameter[SPATSA_PARAMETER_RANGE] = 14.0;
    double ll[2];
    std::vector<double> e[2];
    for (int j = 0; j < 2; ++j) {
      while (spatsa_polish_run(h[j], c.work, 3) == SPATSA_POLISH_MORE) {
      }
      ASSERT_EQ(spatsa_polish_log_likelihood(h[j], &other, 3, &ll[j], nullptr), SPATSA_POLISH_DONE);
      e[j].resize(static_cast<std::size_t>(c.n));
      ASSERT_EQ(spatsa_polish_residuals(h[j], &other, 2, e[j].data()), SPATSA_POLISH_DONE);
      spatsa_polish_destroy(h[j]);
    }
    EXPECT_EQ(ll[0], ll[1]);
    EXPECT_EQ(e[0], e[1]);
  }
}

TEST(PolishEntry, SmallTablesUseTheExactLikelihoodAndDenseGls) {
  const Table t = spatsa_test::simulate(70, kTruth, 100.0, 24);
  spatsa_polish_settings s = settings(5, 0);
  s.exact_max_sites = 100;
  const Outcome o = polish(t, kTruth, s);
  ASSERT_EQ(o.status, SPATSA_POLISH_DONE);
  EXPECT_EQ(o.result.exact, 1);
  EXPECT_EQ(o.result.neighbours, 69);
  const spatsa_test::DenseProfile d =
      spatsa_test::dense_profile(t, spatsa::covariance::Model::from_public(kTruth));
  EXPECT_NEAR(o.result.log_likelihood, d.log_likelihood, 1e-8 * std::fabs(d.log_likelihood));
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(o.beta[j], d.beta[j], 1e-9);
  s.exact_max_sites = 69;
  EXPECT_EQ(polish(t, kTruth, s).result.exact, 0);
}

TEST(PolishEntry, LogLikelihoodElsewhereAndResidualsNeedTheSetsAndAgree) {
  const Table t = spatsa_test::simulate(300, kTruth, 100.0, 25);
  const spatsa_polish_settings s = settings(10, 0);
  int status;
  spatsa_polish* h = spatsa_polish_create(t.data.data(), t.ncol, t.n, nullptr, &kTruth, &s, &status, nullptr, 0);
  ASSERT_NE(h, nullptr);
  double ll = 0.0, beta[3];
  std::vector<double> e(300);
  EXPECT_EQ(spatsa_polish_log_likelihood(h, &kTruth, 1, &ll, beta), SPATSA_POLISH_NOT_READY);
  EXPECT_EQ(spatsa_polish_residuals(h, nullptr, 1, e.data()), SPATSA_POLISH_NOT_READY);
  while (spatsa_polish_run(h, 1000, 2) == SPATSA_POLISH_MORE) {
  }
  spatsa_polish_result r;
  std::vector<double> b(3);
  spatsa_polish_describe(h, &r, b.data(), nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(spatsa_polish_log_likelihood(h, &kTruth, 3, &ll, beta), SPATSA_POLISH_DONE);
  EXPECT_EQ(ll, r.log_likelihood);
  spatsa_covariance_model other = kTruth;
  other.parameter[SPATSA_PARAMETER_RANGE] = 20.0;
  double ll_other;
  ASSERT_EQ(spatsa_polish_log_likelihood(h, &other, 3, &ll_other, nullptr), SPATSA_POLISH_DONE);
  EXPECT_NE(ll_other, ll);
  spatsa_covariance_model matern = kTruth;
  matern.family = SPATSA_COVARIANCE_MATERN;
  EXPECT_EQ(spatsa_polish_log_likelihood(h, &matern, 1, &ll_other, nullptr), SPATSA_POLISH_INVALID);
  // Residuals: their squares sum to the quadratic form, and the log-likelihood
  // is -1/2 sum (log 2 pi + log v + e^2): the same e at the estimate.
  ASSERT_EQ(spatsa_polish_residuals(h, nullptr, 2, e.data()), SPATSA_POLISH_DONE);
  std::vector<double> e_at(300);
  ASSERT_EQ(spatsa_polish_residuals(h, &kTruth, 2, e_at.data()), SPATSA_POLISH_DONE);
  EXPECT_EQ(e, e_at);
  double mean = 0.0, squares = 0.0;
  for (double v : e) mean += v / 300.0, squares += v * v / 300.0;
  EXPECT_LT(std::fabs(mean), 0.2);
  EXPECT_NEAR(squares, 1.0, 0.25);
  spatsa_polish_destroy(h);
}

TEST(PolishEntry, RefusesBadArgumentsWithAStatusAndAReason) {
  const Table t = spatsa_test::simulate(50, kTruth, 100.0, 26);
  struct Bad {
    const char* what;
    int ncol, n;
    spatsa_polish_settings s;
    spatsa_covariance_model m;
    double poke;  // a value written into the table's y (NaN: not finite)
  };
  spatsa_covariance_model bad_model = kTruth;
  bad_model.parameter[SPATSA_PARAMETER_RANGE] = -1.0;
  spatsa_polish_settings no_k = settings(0, 1), no_tol = settings(5, 1), bad_order = settings(5, 1),
                         neg_steps = settings(5, -1), bad_sets = settings(5, 1);
  no_tol.tolerance = 0.0;
  bad_order.order = 7;
  bad_sets.neighbour_sets = 3;
  const Bad bad[] = {
      {"ncol 2", 2, 50, settings(5, 1), kTruth, 0.0},   {"n below p", 5, 2, settings(5, 1), kTruth, 0.0},
      {"k 0", 5, 50, no_k, kTruth, 0.0},                {"tolerance 0", 5, 50, no_tol, kTruth, 0.0},
      {"order", 5, 50, bad_order, kTruth, 0.0},         {"steps", 5, 50, neg_steps, kTruth, 0.0},
      {"model", 5, 50, settings(5, 1), bad_model, 0.0}, {"NaN y", 5, 50, settings(5, 1), kTruth, NAN},
      {"sets", 5, 50, bad_sets, kTruth, 0.0},
  };
  for (const Bad& b : bad) {
    std::vector<double> data = t.data;
    if (std::isnan(b.poke)) data[100] = b.poke;
    int status = 0;
    char reason[SPATSA_POLISH_REASON_SIZE] = "";
    EXPECT_EQ(spatsa_polish_create(data.data(), b.ncol, b.n, nullptr, &b.m, &b.s, &status, reason, sizeof reason),
              nullptr)
        << b.what;
    EXPECT_EQ(status, SPATSA_POLISH_INVALID) << b.what;
    EXPECT_GT(std::strlen(reason), 0u) << b.what;
  }
  std::vector<double> w(50, 1.0);
  w[3] = 0.0;
  int status = 0;
  const spatsa_polish_settings s = settings(5, 1);
  EXPECT_EQ(spatsa_polish_create(t.data.data(), 5, 50, w.data(), &kTruth, &s, &status, nullptr, 0), nullptr);
  EXPECT_EQ(status, SPATSA_POLISH_INVALID);
  EXPECT_EQ(spatsa_polish_run(nullptr, 10, 1), SPATSA_POLISH_INVALID);
  spatsa_polish* h = spatsa_polish_create(t.data.data(), 5, 50, nullptr, &kTruth, &s, &status, nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(spatsa_polish_run(h, 0, 1), SPATSA_POLISH_INVALID);
  EXPECT_EQ(spatsa_polish_run(h, 10, 0), SPATSA_POLISH_INVALID);
  spatsa_polish_destroy(h);
  spatsa_polish_destroy(nullptr);
  EXPECT_GT(std::strlen(spatsa_polish_reason(nullptr)), 0u);
}

TEST(PolishEntry, CollinearCovariatesAreAFailureNotACrash) {
  Table t = spatsa_test::simulate(80, kTruth, 100.0, 27);
  for (int i = 0; i < 80; ++i) t.data[i + 4 * 80] = 2.0 * t.data[i + 3 * 80];
  const spatsa_polish_settings s = settings(10, 3);
  int status;
  spatsa_polish* h = spatsa_polish_create(t.data.data(), 5, 80, nullptr, &kTruth, &s, &status, nullptr, 0);
  ASSERT_NE(h, nullptr);
  int r;
  while ((r = spatsa_polish_run(h, 1000, 1)) == SPATSA_POLISH_MORE) {
  }
  EXPECT_EQ(r, SPATSA_POLISH_NOT_POSITIVE);
  EXPECT_EQ(spatsa_polish_run(h, 1000, 1), SPATSA_POLISH_NOT_POSITIVE);
  EXPECT_GT(std::strlen(spatsa_polish_reason(h)), 0u);
  spatsa_polish_destroy(h);
}

TEST(PolishEntry, RefusedStorageIsAStatus) {
  const Table t = spatsa_test::simulate(200, kTruth, 100.0, 28);
  const spatsa_polish_settings s = settings(8, 2);
  const Outcome reference = polish(t, kTruth, s, 50, 1);
  int refused_seen = 0;
  for (long long refuse = 1; refuse < 100000; ++refuse) {
    int status = 0, r = SPATSA_POLISH_MORE;
    spatsa_polish* h = nullptr;
    bool hit = false;
    {
      spatsa_test::HeapRefusal refusal(refuse);
      h = spatsa_polish_create(t.data.data(), 5, 200, nullptr, &kTruth, &s, &status, nullptr, 0);
      if (h)
        while ((r = spatsa_polish_run(h, 50, 1)) == SPATSA_POLISH_MORE) {
        }
      hit = refusal.refused();
    }
    if (!hit) {  // every request of the whole polish was granted
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(r, SPATSA_POLISH_DONE);
      spatsa_polish_result res;
      spatsa_polish_describe(h, &res, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(res.log_likelihood, reference.result.log_likelihood);
      spatsa_polish_destroy(h);
      break;
    }
    ++refused_seen;
    if (!h) {
      EXPECT_EQ(status, SPATSA_POLISH_HEAP_REFUSED) << "request " << refuse;
    } else {
      EXPECT_TRUE(r == SPATSA_POLISH_HEAP_REFUSED || r == SPATSA_POLISH_DONE) << "request " << refuse;
      spatsa_polish_destroy(h);
    }
  }
  EXPECT_GT(refused_seen, 0);
}

// With the address space capped, the sites' copy (create) or the neighbour
// sets (run) cannot be had: a status, never a crash.
// (Sizes well above what earlier tests can leave free in the heap.)
[[noreturn]] void polish_with_capped_heap(int n, int k, long long headroom, bool create_refused) {
  std::vector<double> data(static_cast<std::size_t>(n) * 5);
  for (int i = 0; i < n; ++i) {
    data[i] = (i % 1000) * 0.1;
    data[i + n] = (i / 1000) * 0.1;
    data[i + 2 * n] = std::sin(i * 0.37);
  }
  const spatsa_polish_settings s = settings(k, 1);  // sites: 60 bytes each; sets: 4 k
  if (!spatsa_test::cap_address_space(headroom)) _exit(2);
  int status = 0;
  spatsa_polish* h = spatsa_polish_create(data.data(), 5, n, nullptr, &kTruth, &s, &status, nullptr, 0);
  if (create_refused) _exit(h == nullptr && status == SPATSA_POLISH_HEAP_REFUSED ? 0 : 1);
  if (h == nullptr) _exit(3);
  int r;
  while ((r = spatsa_polish_run(h, 1000000, 1)) == SPATSA_POLISH_MORE) {
  }
  _exit(r == SPATSA_POLISH_HEAP_REFUSED ? 0 : 4);
}

TEST(PolishEntry, RefusedAddressSpaceIsAStatus) {
  if (const char* why = spatsa_test::address_space_caps_unavailable()) GTEST_SKIP() << why;
  EXPECT_EXIT(polish_with_capped_heap(4000000, 10, 16 * spatsa_test::kMiB, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(polish_with_capped_heap(1000000, 250, 200 * spatsa_test::kMiB, false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
