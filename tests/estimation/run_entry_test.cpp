// KVTc_run as a host calls it: one call equals KVTc under the same seed,
// pieces called back to back retrace the whole run bit for bit, the seed
// decides the path, the trace holds the accepted iterates, restarts are
// counted and placed, and failures say so in the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "estimation/estimation_internal.h"
#include "estimation/simulated_field.h"
#include "estimation/workspace_fixture.h"
#include "random/uniform.h"
#include "spatsa_estimation.h"
#include "support/failing_heap.h"
#include "support/scripted_source.h"

namespace {

using spatsa_test::OwnedWorkspace;
using spatsa_test::Source;
using spatsa_test::SourceGuard;

constexpr double kGuard = -12345.0;
constexpr int kIntGuard = -777;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The argument block of a run and the state it carries from piece to piece.
// piece() makes one call with a trace buffer of exactly the rows the call
// can accept and appends what it recorded to trace (column-major over the
// whole run, niter rows) and restart_at.
struct RunOfPieces {
  std::vector<double> data;
  int ncol, n, m, t0, niter;
  int seed = 0;
  // When not empty: the same table row by row, run by KVTc_run_rows.
  std::vector<double> rows_in_place;
  int p() const { return ncol - 2; }

  std::vector<double> theta, estimate;
  int accepted = 0, restarts = 0, status = kIntGuard;
  std::vector<double> trace;
  std::vector<int> restart_at;
  std::vector<int> statuses;

  RunOfPieces(std::vector<double> d, int ncol_, int n_, int m_, int t0_, int niter_)
      : data(std::move(d)), ncol(ncol_), n(n_), m(m_), t0(t0_), niter(niter_) {
    theta.assign(p() + 3, kGuard);
    estimate.assign(p() + 3, kGuard);
    trace.assign(static_cast<std::size_t>(niter) * (p() + 3), kGuard);
  }

  void piece(int chunk) {
    int rows = std::min(chunk, niter - accepted);
    std::vector<double> block(static_cast<std::size_t>(rows) * (p() + 3), kGuard);
    std::vector<int> at(spatsa::kMaxRejectedAttempts, kIntGuard);
    int len = static_cast<int>(at.size());
    const int before = accepted, restarts_before = accepted == 0 ? 0 : restarts;
    if (rows_in_place.empty())
      KVTc_run(data.data(), &ncol, &n, &m, &t0, &niter, &seed, &chunk, theta.data(), &accepted,
               &restarts, estimate.data(), block.data(), &rows, at.data(), &len, &status);
    else
      KVTc_run_rows(rows_in_place.data(), &ncol, &n, &m, &t0, &niter, &seed, &chunk,
                    theta.data(), &accepted, &restarts, estimate.data(), block.data(), &rows,
                    at.data(), &len, &status);
    statuses.push_back(status);
    for (int r = 0; r < accepted - before; ++r)
      for (int j = 0; j < p() + 3; ++j)
        trace[static_cast<std::size_t>(before + r) + static_cast<std::size_t>(j) * niter] =
            block[static_cast<std::size_t>(r) + static_cast<std::size_t>(j) * rows];
    for (int k = 0; k < restarts - restarts_before; ++k) restart_at.push_back(at[k]);
  }

  // Pieces of the given sizes in turn (the last size repeated) until the
  // run ends.
  void run(std::vector<int> sizes) {
    for (std::size_t k = 0;; ++k) {
      piece(sizes[std::min(k, sizes.size() - 1)]);
      if (status != SPATSA_RUN_MORE) return;
      if (k > static_cast<std::size_t>(niter)) {
        ADD_FAILURE() << "more pieces than iterations: the run does not advance";
        return;
      }
    }
  }

  std::vector<double> trace_row(int i) const {  // iteration i, 1-based
    std::vector<double> row;
    for (int j = 0; j < p() + 3; ++j)
      row.push_back(trace[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j) * niter]);
    return row;
  }
};

// 120 simulated sites with one covariate; the response scaled by 3 so that
// the path restarts now and then.  m = 12, t0 = 30, niter = 250.
RunOfPieces field_run() {
  const spatsa_test::FieldTruth truth{10.0, 1.0, 0.25, 1.0, 0.5};
  std::vector<double> data = spatsa_test::simulate_field(120, 100.0, truth, 4242);
  for (int i = 0; i < 120; ++i) data[2 * 120 + i] *= 3.0;
  return RunOfPieces(data, 4, 120, 12, 30, 250);
}

TEST(KVTcRun, OneCallIsTheRunKVTcMakesFromTheSameSeed) {
  SourceGuard guard;
  RunOfPieces run = field_run();
  const std::time_t clock = 2 * 31337 + 1;
  Source::fix_clock(clock);
  int burnin = 0;
  std::vector<double> kvtc(run.p() + 3, kGuard);
  KVTc(run.data.data(), &run.ncol, &run.n, &run.m, &run.t0, &run.niter, &burnin, kvtc.data(),
       &kvtc[run.p()], &kvtc[run.p() + 1], &kvtc[run.p() + 2]);

  run.seed = static_cast<int>(spatsa::seed_from_clock_reading(clock));
  Source::clear_stats();
  run.piece(run.niter);
  EXPECT_EQ(run.status, SPATSA_RUN_DONE);
  EXPECT_EQ(run.accepted, run.niter);
  EXPECT_EQ(Source::stats().seeds, 1);
  EXPECT_EQ(Source::stats().last_seed, 31337u);
  EXPECT_EQ(Source::stats().clock_reads, 0);
  EXPECT_TRUE(same_bits(run.estimate, kvtc));
  // The last row of the trace is the reported estimate; theta is its log
  // scale.
  EXPECT_TRUE(same_bits(run.trace_row(run.niter), run.estimate));
  for (int k = 0; k < run.p(); ++k) EXPECT_EQ(run.theta[k], run.estimate[k]);
  for (int k = run.p(); k < run.p() + 3; ++k) EXPECT_EQ(std::exp(run.theta[k]), run.estimate[k]);
}

TEST(KVTcRun, PiecesRetraceTheWholeRunBitForBit) {
  RunOfPieces whole = field_run();
  {
    SourceGuard guard;
    whole.seed = 9001;
    whole.run({INT_MAX});
  }
  ASSERT_EQ(whole.statuses, std::vector<int>{SPATSA_RUN_DONE});
  // Restarts at two or more iterations after the first, so that pieces cut
  // through them.
  ASSERT_GE(whole.restarts, 2);
  ASSERT_EQ(static_cast<int>(whole.restart_at.size()), whole.restarts);
  ASSERT_GT(whole.restart_at.back(), whole.restart_at.front());
  ASSERT_GT(whole.restart_at.back(), 1);
  for (double v : whole.trace) ASSERT_TRUE(std::isfinite(v));

  const std::vector<std::vector<int>> schedules = {
      {1}, {3}, {37}, {whole.niter - 1}, {whole.niter}, {5, 1, 100, 2}};
  for (const std::vector<int>& sizes : schedules) {
    SCOPED_TRACE(testing::Message() << "first piece " << sizes[0] << ", " << sizes.size()
                                    << " sizes");
    SourceGuard guard;
    RunOfPieces pieces = field_run();
    pieces.seed = 9001;
    pieces.run(sizes);
    EXPECT_EQ(Source::stats().seeds, 1);  // the first piece only
    EXPECT_EQ(pieces.statuses.back(), SPATSA_RUN_DONE);
    for (std::size_t k = 0; k + 1 < pieces.statuses.size(); ++k)
      EXPECT_EQ(pieces.statuses[k], SPATSA_RUN_MORE) << "piece " << k;
    EXPECT_EQ(pieces.accepted, whole.accepted);
    EXPECT_EQ(pieces.restarts, whole.restarts);
    EXPECT_EQ(pieces.restart_at, whole.restart_at);
    EXPECT_TRUE(same_bits(pieces.theta, whole.theta));
    EXPECT_TRUE(same_bits(pieces.estimate, whole.estimate));
    EXPECT_TRUE(same_bits(pieces.trace, whole.trace));
  }
}

TEST(KVTcRun, APieceContinuesTheSequenceInsteadOfReseeding) {
  // The continuation is the generator's own sequence: a draw by someone
  // else between two pieces shifts everything after it.  (Hosts must not
  // draw between pieces; this shows why.)
  RunOfPieces whole = field_run();
  {
    SourceGuard guard;
    whole.seed = 9001;
    whole.run({INT_MAX});
  }
  SourceGuard guard;
  RunOfPieces disturbed = field_run();
  disturbed.seed = 9001;
  disturbed.piece(100);
  ASSERT_EQ(disturbed.status, SPATSA_RUN_MORE);
  for (int r = 1; r <= 100; ++r) ASSERT_EQ(disturbed.trace_row(r), whole.trace_row(r));
  (void)std::rand();
  disturbed.run({INT_MAX});
  EXPECT_EQ(Source::stats().seeds, 1);
  EXPECT_FALSE(same_bits(disturbed.trace_row(101), whole.trace_row(101)));
  EXPECT_FALSE(same_bits(disturbed.estimate, whole.estimate));
}

TEST(KVTcRun, TheSeedDecidesThePath) {
  auto fit = [](int seed, int restarts_in) {
    SourceGuard guard;
    RunOfPieces run = field_run();
    run.seed = seed;
    run.restarts = restarts_in;  // a new run ignores it
    run.run({INT_MAX});
    EXPECT_EQ(run.status, SPATSA_RUN_DONE);
    EXPECT_EQ(Source::stats().last_seed, static_cast<unsigned>(seed));
    return run;
  };
  const RunOfPieces a = fit(12, 0), again = fit(12, 55), b = fit(13, 0), negative = fit(-1, 0);
  EXPECT_TRUE(same_bits(a.trace, again.trace));
  EXPECT_TRUE(same_bits(a.estimate, again.estimate));
  EXPECT_EQ(a.restarts, again.restarts);
  EXPECT_FALSE(same_bits(a.estimate, b.estimate));
  EXPECT_FALSE(same_bits(a.trace_row(1), b.trace_row(1)));  // different starts
  EXPECT_FALSE(same_bits(a.estimate, negative.estimate));
}

// One site at the origin, response 5.5, no covariate, m = n = 1 (every
// subset draw takes one integer), t0 = 100 so that the gain stays 0.01.
// From the start (beta, log range, log sill, log nugget) given by the
// integers (16384, 0, 32544, 0) iteration 1 is accepted and iteration 2
// pushes the log partial sill above 2: rejected, restart from (16384, 0,
// 16384, 16384), and iterations 2 to 4 are accepted in box(1).
TEST(KVTcRun, TraceAndRestartsOfAScriptedPath) {
  const double y = 5.5;
  auto start = [](int b, int r, int s, int nu) {
    return std::vector<double>{4.0 * (b / 32767.0) - 2.0, 4.0 * (r / 32767.0),
                               4.0 * (s / 32767.0) - 2.0, 4.0 * (nu / 32767.0) - 2.0};
  };
  // The path by hand, from the score of the fixture.
  OwnedWorkspace ref({{0.0, 0.0, y}}, 1);
  ref.set_sample({1});
  auto advance = [&ref](std::vector<double> theta) {
    ref.set_theta(theta);
    const std::vector<double> U = ref.score();
    for (int k = 0; k < 4; ++k) theta[k] += 0.01 * U[k];
    return theta;
  };
  const std::vector<double> first = advance(start(16384, 0, 32544, 0));
  const std::vector<double> rejected = advance(first);
  ASSERT_LE(first[2], 2.0);
  ASSERT_GT(rejected[2], 2.0);  // outside box(0)
  ASSERT_LE(rejected[2], 3.0);
  std::vector<std::vector<double>> expected = {first};
  std::vector<double> theta = start(16384, 0, 16384, 16384);
  for (int i = 2; i <= 4; ++i) expected.push_back(theta = advance(theta));
  for (const std::vector<double>& row : expected) {
    const spatsa::TruncationBox box = spatsa::truncation_box(1);
    ASSERT_LE(row[2], box.log_variance_hi);
    ASSERT_GE(row[3], box.log_variance_lo);
  }

  for (int chunk : {4, 1, 3}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
    SourceGuard guard;
    Source::queue({16384, 0, 32544, 0, /* iteration 1 */ 0, /* iteration 2 */ 0,
                   16384, 0, 16384, 16384, /* iterations 2, 3, 4 */ 0, 0, 0});
    RunOfPieces run({0.0, 0.0, y}, 3, 1, 1, 100, 4);
    run.run({chunk});
    EXPECT_EQ(run.status, SPATSA_RUN_DONE);
    EXPECT_EQ(Source::queued(), 0u);
    EXPECT_EQ(Source::stats().queue_overruns, 0);
    EXPECT_EQ(run.restarts, 1);
    EXPECT_EQ(run.restart_at, std::vector<int>{2});
    for (int i = 1; i <= 4; ++i) {
      const std::vector<double> row = run.trace_row(i);
      const std::vector<double>& want = expected[i - 1];
      EXPECT_EQ(row[0], want[0]) << "iteration " << i;
      EXPECT_EQ(row[1], std::exp(want[1])) << "iteration " << i;
      EXPECT_EQ(row[2], std::exp(want[2])) << "iteration " << i;
      EXPECT_EQ(row[3], std::exp(want[3])) << "iteration " << i;
    }
    EXPECT_TRUE(same_bits(run.trace_row(4), run.estimate));
  }
}

TEST(KVTcRun, TheRestartCapEndsTheRunAndSaysSo) {
  // Responses of order 1e12: every step is far longer than its bound.  A
  // new run rejects iteration 1 a thousand times; a continued run that has
  // already restarted 999 times reaches the cap at its next rejection.
  std::vector<double> data = {0.0, 1.0, 3.0, 0.0, 2.0, 1.0, 5e11, -2e11, 9e11};
  struct Case {
    const char* what;
    int accepted, restarts, rejections_in_call, at_iteration;
  };
  const Case cases[] = {{"new run", 0, 0, spatsa::kMaxRejectedAttempts, 1},
                        {"continued run", 7, spatsa::kMaxRejectedAttempts - 1, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGuard guard;
    Source::repeat(12345);
    int ncol = 3, n = 3, m = 2, t0 = 10, niter = 20, seed = 5, chunk = 20;
    int accepted = c.accepted, restarts = c.restarts, status = kIntGuard;
    std::vector<double> theta = {0.1, 1.0, 0.0, 0.0}, estimate(4, kGuard), trace(20 * 4, kGuard);
    int rows = 20;
    std::vector<int> at(6, kIntGuard);
    int len = 5;  // one entry fewer than the buffer: the last must stay untouched
    KVTc_run(data.data(), &ncol, &n, &m, &t0, &niter, &seed, &chunk, theta.data(), &accepted,
             &restarts, estimate.data(), trace.data(), &rows, at.data(), &len, &status);
    EXPECT_EQ(status, SPATSA_RUN_RESTART_CAP);
    EXPECT_EQ(restarts, SPATSA_RESTART_CAP);
    EXPECT_EQ(accepted, c.accepted);
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(at[k], k < c.rejections_in_call ? c.at_iteration : kIntGuard) << k;
    EXPECT_EQ(at[5], kIntGuard);
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(std::isnan(theta[k])) << k;
      EXPECT_TRUE(std::isnan(estimate[k])) << k;
    }
    for (double v : trace) EXPECT_EQ(v, kGuard);
    // One start per rejection but the last (and the new run's first start),
    // one two-site subset draw per attempt.
    const long long starts = c.accepted == 0 ? c.rejections_in_call : c.rejections_in_call - 1;
    EXPECT_EQ(Source::stats().draws, starts * 4 + c.rejections_in_call * 2);
  }
}

TEST(KVTcRun, CallsOutsideTheLimitsOnlySetTheStatus) {
  struct Case {
    const char* what;
    int ncol, n, m, t0, niter, chunk, accepted, restarts, rows, len;
  };
  // Valid: ncol 4, n 5, m 2, t0 10, niter 10, chunk 4, accepted 3 (a
  // continued run), restarts 0, rows 4, len 0.
  const Case cases[] = {
      {"n = 0", 4, 0, 2, 10, 10, 4, 3, 0, 4, 0},
      {"ncol = 2", 2, 5, 2, 10, 10, 4, 3, 0, 4, 0},
      {"m > n", 4, 5, 6, 10, 10, 4, 3, 0, 4, 0},
      {"m = 0", 4, 5, 0, 10, 10, 4, 3, 0, 4, 0},
      {"t0 = 0", 4, 5, 2, 0, 10, 4, 3, 0, 4, 0},
      {"niter = 0", 4, 5, 2, 10, 0, 4, 0, 0, 4, 0},
      {"ncol = INT_MAX", INT_MAX, 5, 2, 10, 10, 4, 3, 0, 4, 0},
      {"chunk = 0", 4, 5, 2, 10, 10, 0, 3, 0, 4, 0},
      {"chunk < 0", 4, 5, 2, 10, 10, -2, 3, 0, 4, 0},
      {"accepted < 0", 4, 5, 2, 10, 10, 4, -1, 0, 4, 0},
      {"accepted = niter", 4, 5, 2, 10, 10, 4, 10, 0, 4, 0},
      {"restarts < 0", 4, 5, 2, 10, 10, 4, 3, -1, 4, 0},
      {"restarts at the cap", 4, 5, 2, 10, 10, 4, 3, SPATSA_RESTART_CAP, 4, 0},
      {"trace rows < 0", 4, 5, 2, 10, 10, 4, 3, 0, -1, 0},
      {"trace rows too few", 4, 5, 2, 10, 10, 4, 3, 0, 3, 0},
      {"too few near the end", 4, 5, 2, 10, 10, 4, 7, 0, 2, 0},
      {"restart_at_len < 0", 4, 5, 2, 10, 10, 4, 3, 0, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGuard guard;
    Case a = c;
    int seed = 1, accepted = c.accepted, restarts = c.restarts, status = kIntGuard;
    std::vector<double> theta(8, kGuard), estimate(8, kGuard), trace(64, kGuard);
    std::vector<int> at(4, kIntGuard);
    // No data at all: the call must not read it.
    KVTc_run(nullptr, &a.ncol, &a.n, &a.m, &a.t0, &a.niter, &seed, &a.chunk, theta.data(),
             &accepted, &restarts, estimate.data(), trace.data(), &a.rows, at.data(), &a.len,
             &status);
    EXPECT_EQ(status, SPATSA_RUN_INVALID);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(restarts, c.restarts);
    for (double v : theta) EXPECT_EQ(v, kGuard);
    for (double v : estimate) EXPECT_EQ(v, kGuard);
    for (double v : trace) EXPECT_EQ(v, kGuard);
    for (int v : at) EXPECT_EQ(v, kIntGuard);
    EXPECT_EQ(Source::stats().seeds, 0);
    EXPECT_EQ(Source::stats().draws, 0);
    EXPECT_EQ(Source::stats().clock_reads, 0);
  }
}

TEST(KVTcRun, NoBuffersForTraceOrRestartsIsAllowed) {
  // trace_rows = 0 and restart_at_len = 0: both may be null, and the run is
  // the same run.
  RunOfPieces whole = field_run();
  {
    SourceGuard guard;
    whole.seed = 77;
    whole.run({INT_MAX});
  }
  SourceGuard guard;
  RunOfPieces bare = field_run();
  int seed = 77, chunk = INT_MAX, rows = 0, len = 0;
  KVTc_run(bare.data.data(), &bare.ncol, &bare.n, &bare.m, &bare.t0, &bare.niter, &seed, &chunk,
           bare.theta.data(), &bare.accepted, &bare.restarts, bare.estimate.data(), nullptr,
           &rows, nullptr, &len, &bare.status);
  EXPECT_EQ(bare.status, SPATSA_RUN_DONE);
  EXPECT_EQ(bare.restarts, whole.restarts);
  EXPECT_TRUE(same_bits(bare.estimate, whole.estimate));
}

TEST(KVTcRun, HeapRefusalAnywhereEndsTheRunWithNaNAndReleasesEverything) {
  // A run in two pieces; every heap request of each piece is refused in
  // turn.  The piece reports the refusal, theta and the estimate become NaN
  // and nothing leaks (the sanitizer build checks).
  std::vector<double> data = {0.0, 1.0, 3.0, 0.0, 2.0, 1.0, 0.5, -0.2, 0.9, 1.0, -1.0, 0.5};
  for (int refused_piece : {1, 2}) {
    long long requests = 0;
    {
      SourceGuard guard;
      RunOfPieces run(data, 4, 3, 2, 5, 4);
      if (refused_piece == 2) run.piece(2);
      spatsa_test::HeapRefusal count_only(0);
      run.piece(2);
      requests = count_only.requests();
    }
    // The workspace as KVTc takes it (site table, sample, the m x m
    // matrices and X, the vectors, the inverse's and the draw's scratch);
    // a piece takes nothing per attempt.
    ASSERT_EQ(requests, 2 + 1 + 6 * 3 + 6 + 4 + 1);
    for (long long k = 1; k <= requests; ++k) {
      SCOPED_TRACE(testing::Message() << "piece " << refused_piece << ", request " << k);
      SourceGuard guard;
      RunOfPieces run(data, 4, 3, 2, 5, 4);
      if (refused_piece == 2) run.piece(2);
      {
        spatsa_test::HeapRefusal refusal(k);
        run.piece(2);
        ASSERT_TRUE(refusal.refused());
      }
      EXPECT_EQ(run.status, SPATSA_RUN_HEAP_REFUSED);
      for (int j = 0; j < 5; ++j) {
        EXPECT_TRUE(std::isnan(run.theta[j])) << j;
        EXPECT_TRUE(std::isnan(run.estimate[j])) << j;
      }
    }
  }
}

TEST(KVTcRun, IntEdgesOfEveryCountOnlySetTheStatus) {
  // Regression: p = ncol - 2 was formed in int before the limits were
  // checked, an overflow for ncol = INT_MIN and INT_MIN + 1 (UBSan).  Each
  // count at an int edge, the others valid (as in the test above): only
  // the status is written, nothing is read, taken or seeded.
  struct Case {
    const char* what;
    int ncol, n, m, t0, niter, chunk, accepted, restarts, rows, len;
  };
  const Case cases[] = {
      {"ncol = INT_MIN", INT_MIN, 5, 2, 10, 10, 4, 3, 0, 4, 0},
      {"ncol = INT_MIN + 1", INT_MIN + 1, 5, 2, 10, 10, 4, 3, 0, 4, 0},
      {"ncol = INT_MAX - 1", INT_MAX - 1, 5, 2, 10, 10, 4, 3, 0, 4, 0},
      {"n = INT_MIN", 4, INT_MIN, 2, 10, 10, 4, 3, 0, 4, 0},
      {"m = INT_MAX", 4, 5, INT_MAX, 10, 10, 4, 3, 0, 4, 0},
      {"t0 = INT_MIN", 4, 5, 2, INT_MIN, 10, 4, 3, 0, 4, 0},
      {"niter = INT_MIN", 4, 5, 2, 10, INT_MIN, 4, 0, 0, 4, 0},
      {"chunk = INT_MIN", 4, 5, 2, 10, 10, INT_MIN, 3, 0, 4, 0},
      {"accepted = INT_MIN", 4, 5, 2, 10, 10, 4, INT_MIN, 0, 4, 0},
      {"accepted = INT_MAX", 4, 5, 2, 10, INT_MAX - 1, 4, INT_MAX, 0, 4, 0},
      {"restarts = INT_MIN", 4, 5, 2, 10, 10, 4, 3, INT_MIN, 4, 0},
      {"restarts = INT_MAX", 4, 5, 2, 10, 10, 4, 3, INT_MAX, 4, 0},
      {"trace rows = INT_MIN", 4, 5, 2, 10, 10, 4, 3, 0, INT_MIN, 0},
      {"restart_at_len = INT_MIN", 4, 5, 2, 10, 10, 4, 3, 0, 4, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGuard guard;
    Case a = c;
    int seed = INT_MIN, accepted = c.accepted, restarts = c.restarts, status = kIntGuard;
    std::vector<double> theta(8, kGuard), estimate(8, kGuard), trace(64, kGuard);
    std::vector<int> at(4, kIntGuard);
    spatsa_test::HeapRefusal count_only(0);
    KVTc_run(nullptr, &a.ncol, &a.n, &a.m, &a.t0, &a.niter, &seed, &a.chunk, theta.data(),
             &accepted, &restarts, estimate.data(), trace.data(), &a.rows, at.data(), &a.len,
             &status);
    EXPECT_EQ(count_only.requests(), 0);
    EXPECT_EQ(status, SPATSA_RUN_INVALID);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(restarts, c.restarts);
    for (double v : theta) EXPECT_EQ(v, kGuard);
    for (double v : estimate) EXPECT_EQ(v, kGuard);
    for (double v : trace) EXPECT_EQ(v, kGuard);
    for (int v : at) EXPECT_EQ(v, kIntGuard);
    EXPECT_EQ(Source::stats().seeds, 0);
    EXPECT_EQ(Source::stats().draws, 0);
  }
}

TEST(KVTcRun, ARunResumedNextToNiterIntMaxEndsThere) {
  // Regression: niter = INT_MAX is within the limits, but the driver's
  // counter wrapped after iteration INT_MAX, so a run resumed at
  // accepted = INT_MAX - 1 with chunk 1 never returned, and with a one-row
  // trace it wrote past the buffer.  Resumed from the state of a short
  // real run, each call must accept exactly the iterations left, say so,
  // and write only the rows it has (every buffer exactly its documented
  // size, so the sanitizer build sees a write beyond).
  RunOfPieces start = field_run();
  {
    SourceGuard guard;
    start.seed = 5;
    start.piece(40);
    ASSERT_EQ(start.status, SPATSA_RUN_MORE);
  }
  struct Case {
    int accepted, chunk, rows;
  };
  const Case cases[] = {{INT_MAX - 1, 1, 1}, {INT_MAX - 1, INT_MAX, 1}, {INT_MAX - 3, INT_MAX, 3},
                        {INT_MAX - 3, 2, 2}, {INT_MAX - 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "accepted " << c.accepted << ", chunk " << c.chunk
                                    << ", rows " << c.rows);
    SourceGuard guard;
    RunOfPieces run = start;
    run.niter = INT_MAX;
    run.accepted = c.accepted;
    const int width = run.p() + 3;
    int chunk = c.chunk, rows = c.rows, len = 1;
    std::vector<double> trace(static_cast<std::size_t>(c.rows) * width, kGuard);
    std::vector<int> at(1, kIntGuard);
    KVTc_run(run.data.data(), &run.ncol, &run.n, &run.m, &run.t0, &run.niter, &run.seed, &chunk,
             run.theta.data(), &run.accepted, &run.restarts, run.estimate.data(),
             c.rows ? trace.data() : nullptr, &rows, at.data(), &len, &run.status);
    const long long expected = std::min<long long>(INT_MAX, static_cast<long long>(c.accepted) +
                                                                c.chunk);
    EXPECT_EQ(run.accepted, expected);
    EXPECT_EQ(run.status, expected == INT_MAX ? SPATSA_RUN_DONE : SPATSA_RUN_MORE);
    for (double v : run.estimate) EXPECT_TRUE(std::isfinite(v));
    if (c.rows != 0) {
      const int last_row = static_cast<int>(expected - c.accepted);
      for (int j = 0; j < width; ++j)
        EXPECT_EQ(trace[static_cast<std::size_t>(last_row - 1) +
                        static_cast<std::size_t>(j) * c.rows],
                  run.estimate[j])
            << j;
    }
  }
}

TEST(KVTcRun, AWorkspaceBeyondTheAddressSpaceIsRefusedAsTheHeapWould) {
  // n = m = INT_MAX is within the limits, but no heap could hold its m x m
  // matrices: the call says SPATSA_RUN_HEAP_REFUSED without a request, the
  // data unread, the state NaN.
  SourceGuard guard;
  int ncol = 3, n = INT_MAX, m = INT_MAX, t0 = 10, niter = 10, seed = 1, chunk = 5;
  int accepted = 0, restarts = 0, rows = 0, len = 0, status = kIntGuard;
  std::vector<double> theta(4, kGuard), estimate(4, kGuard);
  spatsa_test::HeapRefusal count_only(0);
  KVTc_run(nullptr, &ncol, &n, &m, &t0, &niter, &seed, &chunk, theta.data(), &accepted,
           &restarts, estimate.data(), nullptr, &rows, nullptr, &len, &status);
  EXPECT_EQ(count_only.requests(), 0);
  EXPECT_EQ(status, SPATSA_RUN_HEAP_REFUSED);
  EXPECT_EQ(accepted, 0);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(theta[k]) && std::isnan(estimate[k])) << k;
  EXPECT_EQ(Source::stats().seeds, 0);
}

// The table row by row.
std::vector<double> by_rows(const std::vector<double>& columns, int n, int ncol) {
  std::vector<double> rows(columns.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < ncol; ++j)
      rows[static_cast<std::size_t>(i) * ncol + j] =
          columns[static_cast<std::size_t>(j) * n + i];
  return rows;
}

TEST(KVTcRunRows, ARowMajorTableReadInPlaceGivesKVTcRunsRunBitForBit) {
  // The same sites row by row, the same seed and the same pieces: every
  // status, count, state, estimate, trace row and restart iteration is
  // KVTc_run's, and the table is left as it was.
  const std::vector<std::vector<int>> schedules = {{INT_MAX}, {1}, {37}, {5, 1, 100, 2}};
  for (const std::vector<int>& sizes : schedules) {
    SCOPED_TRACE(testing::Message() << "first piece " << sizes[0]);
    RunOfPieces columns = field_run();
    {
      SourceGuard guard;
      columns.seed = 31;
      columns.run(sizes);
    }
    RunOfPieces rows = field_run();
    rows.rows_in_place = by_rows(rows.data, rows.n, rows.ncol);
    const std::vector<double> before = rows.rows_in_place;
    {
      SourceGuard guard;
      rows.seed = 31;
      rows.run(sizes);
    }
    ASSERT_GE(columns.restarts, 1);
    EXPECT_EQ(rows.statuses, columns.statuses);
    EXPECT_EQ(rows.accepted, columns.accepted);
    EXPECT_EQ(rows.restarts, columns.restarts);
    EXPECT_EQ(rows.restart_at, columns.restart_at);
    EXPECT_TRUE(same_bits(rows.theta, columns.theta));
    EXPECT_TRUE(same_bits(rows.estimate, columns.estimate));
    EXPECT_TRUE(same_bits(rows.trace, columns.trace));
    EXPECT_TRUE(same_bits(rows.rows_in_place, before));
  }
}

TEST(KVTcRunRows, TakesOnlyTheRowTableForTheSitesAndSaysWhenRefused) {
  // KVTc_run's workspace but one request of n pointers for the sites
  // instead of the row table and the copy; each request refused in turn
  // ends the piece as KVTc_run's would.
  std::vector<double> data = {0.0, 1.0, 3.0, 0.0, 2.0, 1.0, 0.5, -0.2, 0.9, 1.0, -1.0, 0.5};
  long long requests = 0;
  {
    SourceGuard guard;
    RunOfPieces run(data, 4, 3, 2, 5, 4);
    run.rows_in_place = by_rows(data, 3, 4);
    spatsa_test::HeapRefusal count_only(0);
    run.piece(2);
    requests = count_only.requests();
    ASSERT_EQ(run.status, SPATSA_RUN_MORE);
  }
  ASSERT_EQ(requests, 1 + 1 + 6 * 3 + 6 + 4 + 1);
  for (long long k = 1; k <= requests; ++k) {
    SCOPED_TRACE(testing::Message() << "request " << k);
    SourceGuard guard;
    RunOfPieces run(data, 4, 3, 2, 5, 4);
    run.rows_in_place = by_rows(data, 3, 4);
    {
      spatsa_test::HeapRefusal refusal(k);
      run.piece(2);
      ASSERT_TRUE(refusal.refused());
    }
    EXPECT_EQ(run.status, SPATSA_RUN_HEAP_REFUSED);
    for (int j = 0; j < 5; ++j) EXPECT_TRUE(std::isnan(run.estimate[j])) << j;
  }
  // Outside the limits only the status is written, the table unread.
  int ncol = INT_MIN, n = 3, m = 2, t0 = 5, niter = 4, seed = 1, chunk = 2;
  int accepted = 0, restarts = 0, rows = 0, len = 0, status = kIntGuard;
  std::vector<double> theta(5, kGuard), estimate(5, kGuard);
  KVTc_run_rows(nullptr, &ncol, &n, &m, &t0, &niter, &seed, &chunk, theta.data(), &accepted,
                &restarts, estimate.data(), nullptr, &rows, nullptr, &len, &status);
  EXPECT_EQ(status, SPATSA_RUN_INVALID);
  for (double v : estimate) EXPECT_EQ(v, kGuard);
}

}  // namespace
