// The stochastic-approximation driver: gain schedule, the two tests of an
// attempt, the random start, and whole runs under a scripted integer
// source on a one-site table (m = n = 1, so every subset draw takes one
// integer and the score is known in closed form).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "estimation/estimation_internal.h"
#include "estimation/workspace_fixture.h"
#include "support/scripted_source.h"

namespace {

using spatsa::AttemptVerdict;
using spatsa::DriverTally;
using spatsa_test::OwnedWorkspace;
using spatsa_test::Source;
using spatsa_test::SourceGuard;

TEST(GainSchedule, FullGainUpToT0ThenDecreasing) {
  struct Case {
    int i, t0;
    double gain, bound, bound_tolerance;
  };
  const Case cases[] = {
      {1, 100, 0.01, 100.0, 0.0},
      {100, 100, 0.01, 100.0, 0.0},
      {101, 100, 0.00990099, 99.4542, 1e-4},
      {200, 100, 0.005, 68.302, 1e-3},
      {1000, 100, 0.001, 28.184, 1e-3},
      {40, 10, 0.0025, 46.65, 1e-2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "i = " << c.i << ", t0 = " << c.t0);
    const spatsa::GainAndBound s = spatsa::gain_and_bound(c.i, c.t0);
    if (c.i <= c.t0) {
      EXPECT_EQ(s.gain, 0.01);
      EXPECT_EQ(s.bound, 100.0);
    } else {
      EXPECT_NEAR(s.gain, c.gain, 1e-8);
      EXPECT_NEAR(s.bound, c.bound, c.bound_tolerance);
    }
  }
}

TEST(TruncationBox, WidensByOneUnitPerRejection) {
  const spatsa::TruncationBox b0 = spatsa::truncation_box(0);
  EXPECT_EQ(b0.coefficient_lo, -2.0);
  EXPECT_EQ(b0.coefficient_hi, 2.0);
  EXPECT_EQ(b0.log_range_lo, 0.0);
  EXPECT_EQ(b0.log_range_hi, 4.0);
  EXPECT_EQ(b0.log_variance_lo, -2.0);
  EXPECT_EQ(b0.log_variance_hi, 2.0);
  const spatsa::TruncationBox b3 = spatsa::truncation_box(3);
  EXPECT_EQ(b3.coefficient_lo, -5.0);
  EXPECT_EQ(b3.coefficient_hi, 5.0);
  EXPECT_EQ(b3.log_range_lo, -3.0);
  EXPECT_EQ(b3.log_range_hi, 7.0);
  EXPECT_EQ(b3.log_variance_lo, -5.0);
  EXPECT_EQ(b3.log_variance_hi, 5.0);
}

// theta with p = 2 and a step of p + 3 = 5 entries.
struct Attempt {
  double beta[3] = {0.0, 0.0, 0.0};
  double step[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  spatsa::ParameterVector theta;
  Attempt() {
    theta.beta = beta;
    theta.log_range = 1.0;
  }
  AttemptVerdict judge(double bound, int c) {
    return spatsa::judge_attempt(step, theta, 2, bound, c);
  }
};

TEST(AttemptTests, LengthEqualToTheBoundPasses) {
  Attempt a;
  a.step[2] = 3.0;  // a coefficient entry
  a.step[5] = 4.0;  // the log nugget entry: the length spans all p + 3
  EXPECT_EQ(spatsa::step_length(a.step, 5), 5.0);
  EXPECT_EQ(a.judge(5.0, 0), AttemptVerdict::kAccepted);
  EXPECT_EQ(a.judge(std::nextafter(5.0, 0.0), 0), AttemptVerdict::kRejectedLength);
}

TEST(AttemptTests, NonFiniteLengthIsALongStep) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {inf, -inf, nan}) {
    Attempt a;
    a.step[4] = bad;
    EXPECT_EQ(a.judge(100.0, 0), AttemptVerdict::kRejectedLength) << bad;
  }
  // Finite entries whose squares overflow: an infinite length.
  Attempt a;
  a.step[1] = 1e200;
  a.step[3] = 1e200;
  EXPECT_EQ(a.judge(1e300, 0), AttemptVerdict::kRejectedLength);
}

TEST(AttemptTests, BoxIsClosedAndFollowsTheRejectionCount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int c : {0, 3}) {
    const spatsa::TruncationBox box = spatsa::truncation_box(c);
    struct Edge {
      const char* entry;
      double spatsa::ParameterVector::*member;  // null: coefficient 2
      double lo, hi;
    };
    const Edge edges[] = {
        {"beta_2", nullptr, box.coefficient_lo, box.coefficient_hi},
        {"log range", &spatsa::ParameterVector::log_range, box.log_range_lo, box.log_range_hi},
        {"log partial sill", &spatsa::ParameterVector::log_partial_sill, box.log_variance_lo,
         box.log_variance_hi},
        {"log nugget", &spatsa::ParameterVector::log_nugget, box.log_variance_lo,
         box.log_variance_hi},
    };
    for (const Edge& e : edges) {
      const double values[] = {e.lo, e.hi, std::nextafter(e.lo, -1e9), std::nextafter(e.hi, 1e9),
                               nan};
      const AttemptVerdict expected[] = {AttemptVerdict::kAccepted, AttemptVerdict::kAccepted,
                                         AttemptVerdict::kRejectedBox,
                                         AttemptVerdict::kRejectedBox,
                                         AttemptVerdict::kRejectedBox};
      for (int k = 0; k < 5; ++k) {
        Attempt a;
        if (e.member == nullptr)
          a.beta[2] = values[k];
        else
          a.theta.*e.member = values[k];
        EXPECT_EQ(a.judge(100.0, c), expected[k])
            << e.entry << " = " << values[k] << " in box(" << c << ")";
      }
    }
  }
}

TEST(RandomStart, DrawsCoefficientsFirstThenTheThreeLogs) {
  SourceGuard guard;
  Source::queue({0, 32767, 16384, 8192, 24576, 777});
  double beta[3] = {9.0, 9.0, 9.0};
  spatsa::ParameterVector theta;
  theta.beta = beta;
  spatsa::random_start(theta, 2);
  EXPECT_EQ(beta[1], -2.0);
  EXPECT_EQ(beta[2], 2.0);
  EXPECT_EQ(theta.log_range, 4.0 * (16384 / 32767.0));
  EXPECT_EQ(theta.log_partial_sill, 4.0 * (8192 / 32767.0) - 2.0);
  EXPECT_EQ(theta.log_nugget, 4.0 * (24576 / 32767.0) - 2.0);
  EXPECT_EQ(Source::stats().draws, 5);  // p + 3, the sixth integer untouched
  EXPECT_EQ(Source::queued(), 1u);
}

// One site at the origin with response y and no covariate (p = 1).
std::vector<std::vector<double>> one_site(double y) { return {{0.0, 0.0, y}}; }

// The integers of one start (p = 1) followed by the one subset draw.
std::vector<int> start_then_sample(int beta, int range, int sill, int nugget) {
  return {beta, range, sill, nugget, 0};
}

TEST(Driver, ReturnsTheStartPlusItsAcceptedSteps) {
  // A small response: every step from this start is short and stays in
  // box(0).  niter = 1 gives the start plus one step; niter = 2 adds a step
  // at the reduced gain of iteration 2 > t0 = 1.
  for (int niter : {1, 2}) {
    SourceGuard guard;
    OwnedWorkspace ws(one_site(0.3), 1);
    std::vector<int> script = start_then_sample(8192, 16384, 20000, 12000);
    script.push_back(0);  // the subset draw of iteration 2
    Source::queue(script);
    DriverTally tally;
    ASSERT_EQ(spatsa::stochastic_approximation(ws.work(), 1, niter, ws.theta(), &tally),
              spatsa::DriverOutcome::kCompleted);
    EXPECT_EQ(tally.attempts, niter);
    EXPECT_EQ(tally.rejections, 0);
    EXPECT_EQ(Source::stats().draws, 4 + niter);

    // The same path by hand.
    OwnedWorkspace ref(one_site(0.3), 1);
    ref.set_sample({1});
    std::vector<double> theta = {4.0 * (8192 / 32767.0) - 2.0, 4.0 * (16384 / 32767.0),
                                 4.0 * (20000 / 32767.0) - 2.0, 4.0 * (12000 / 32767.0) - 2.0};
    for (int i = 1; i <= niter; ++i) {
      ref.set_theta(theta);
      const std::vector<double> U = ref.score();
      const double gain = spatsa::gain_and_bound(i, 1).gain;
      for (int k = 0; k < 4; ++k) theta[k] += gain * U[k];
    }
    const std::vector<double> got = ws.theta_entries();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], theta[k]) << "niter " << niter << " entry " << k;
  }
}

TEST(Driver, RejectionsWidenTheBoxWhileRestartsStayInTheStartRegion) {
  // With y = 121.6 and a start at the top of the start region for both log
  // variances, the step moves them from 2 to about 4.5: outside box(0),
  // box(1) and box(2), inside box(3).  Every restart draws the same
  // integers and so lands on the same start (2, 2) only because it draws
  // from the start region, not from the widened box.  t0 = 1: the retries
  // of iteration 1 keep its full gain 0.01.
  OwnedWorkspace ref(one_site(121.6), 1);
  ref.set_sample({1});
  const std::vector<double> start = {4.0 * (16384 / 32767.0) - 2.0, 0.0, 2.0, 2.0};
  ref.set_theta(start);
  const std::vector<double> U = ref.score();
  ASSERT_GT(start[2] + 0.01 * U[2], 4.0);
  ASSERT_LE(start[2] + 0.01 * U[2], 5.0);

  for (int niter : {1, 3}) {
    SourceGuard guard;
    OwnedWorkspace ws(one_site(121.6), 1);
    for (int s = 0; s < 4; ++s) Source::queue(start_then_sample(16384, 0, 32767, 32767));
    Source::queue({0, 0});  // subset draws of iterations 2 and 3
    DriverTally tally;
    ASSERT_EQ(spatsa::stochastic_approximation(ws.work(), 1, niter, ws.theta(), &tally),
              spatsa::DriverOutcome::kCompleted);
    EXPECT_EQ(tally.rejections, 3);
    EXPECT_EQ(tally.rejected_box, 3);
    EXPECT_EQ(tally.attempts, niter + tally.rejections);
    // Four starts of p + 3 integers, one subset draw per attempt.
    EXPECT_EQ(Source::stats().draws, 4 * 4 + niter + 3);
    if (niter == 1) {
      const std::vector<double> got = ws.theta_entries();
      for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], start[k] + 0.01 * U[k]) << "entry " << k;
    }
  }
}

TEST(Driver, StopsAtTheRestartCap) {
  // y = 1e12: every step from the start region is far longer than 100;
  // y = NaN: every length is NaN; a NaN coordinate: the covariance itself
  // is NaN.  All end at the cap, with one start per attempt and no start
  // after the last rejection.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::vector<double>> rows;
  };
  const Case cases[] = {
      {"huge response", one_site(1e12)},
      {"NaN response", one_site(nan)},
      {"NaN coordinate", {{0.0, 0.0, 0.5}, {nan, 1.0, 0.2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGuard guard;
    Source::repeat(12345);  // never 32767: one integer per subset position
    const int m = static_cast<int>(c.rows.size());
    OwnedWorkspace ws(c.rows, m);
    DriverTally tally;
    EXPECT_EQ(spatsa::stochastic_approximation(ws.work(), 100, 10, ws.theta(), &tally),
              spatsa::DriverOutcome::kRestartCapHit);
    EXPECT_EQ(tally.rejections, spatsa::kMaxRejectedAttempts);
    EXPECT_EQ(tally.rejected_length, spatsa::kMaxRejectedAttempts);
    EXPECT_EQ(tally.attempts, spatsa::kMaxRejectedAttempts);
    EXPECT_EQ(Source::stats().draws, spatsa::kMaxRejectedAttempts * (4 + m));
  }
}

TEST(Driver, ARunWithNiterIntMaxEndsThere) {
  // Regression: the loop ran while i <= last with last = niter = INT_MAX,
  // so ++i wrapped after the acceptance of iteration INT_MAX and the loop
  // never ended, writing trace rows far past the buffer.  Resumed two
  // iterations before INT_MAX with chunk INT_MAX, the call must accept
  // exactly those two, record them in a trace of exactly two rows (the
  // sanitizer build sees a write beyond) and stop; a rejection at iteration
  // INT_MAX itself is recorded as that iteration.
  for (bool reject_first : {false, true}) {
    SCOPED_TRACE(reject_first ? "a rejection at INT_MAX - 1" : "no rejection");
    SourceGuard guard;
    OwnedWorkspace ws(one_site(reject_first ? 121.6 : 0.3), 1);
    // Far outside box(0) when rejecting; the restart then draws its start
    // from the queue below.
    ws.set_theta({0.1, 1.0, reject_first ? 9.0 : 0.0, 0.0});
    if (reject_first) Source::queue({0, 16384, 0, 16384, 16384});
    Source::repeat(0);  // m = n = 1: one integer per subset draw
    spatsa::DriverState state;
    state.theta = ws.theta();
    state.accepted = INT_MAX - 2;
    std::vector<double> trace(2 * 4, -1.0);
    std::vector<int> restart_at(2, -1);
    spatsa::DriverRecord record;
    record.trace = trace.data();
    record.trace_rows = 2;
    record.restart_at = restart_at.data();
    record.restart_capacity = 2;
    DriverTally tally;
    ASSERT_EQ(spatsa::continue_run(ws.work(), 1, INT_MAX, INT_MAX, state, &record, &tally),
              spatsa::DriverOutcome::kCompleted);
    EXPECT_EQ(state.accepted, INT_MAX);
    EXPECT_EQ(tally.attempts, reject_first ? 3 : 2);
    EXPECT_EQ(record.restarts_recorded, reject_first ? 1 : 0);
    if (reject_first) {
      EXPECT_EQ(restart_at[0], INT_MAX - 1);
    }
    // Row 2 is the last iterate, on the reported scale.
    EXPECT_EQ(trace[1], state.theta.beta[1]);
    EXPECT_EQ(trace[1 + 2], std::exp(state.theta.log_range));
    EXPECT_EQ(trace[1 + 4], std::exp(state.theta.log_partial_sill));
    EXPECT_EQ(trace[1 + 6], std::exp(state.theta.log_nugget));
    for (double v : trace) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
