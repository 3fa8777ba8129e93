// KVTc as a host calls it: the layout of the argument block, the results,
// the seeding, the untouched inputs, and the calls that end in NaN.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "estimation/estimation_internal.h"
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

struct Results {
  double beta[6] = {kGuard, kGuard, kGuard, kGuard, kGuard, kGuard};
  double phi = kGuard, sigma2 = kGuard, tau2 = kGuard;
  bool operator==(const Results& o) const {
    // Bitwise: identical runs give identical bits.
    return std::memcmp(beta, o.beta, sizeof beta) == 0 && std::memcmp(&phi, &o.phi, 8) == 0 &&
           std::memcmp(&sigma2, &o.sigma2, 8) == 0 && std::memcmp(&tau2, &o.tau2, 8) == 0;
  }
};

struct Call {
  std::vector<double> data;
  int ncol, n, m, t0, niter, burnin;
  Results run() {
    Results r;
    KVTc(data.empty() ? nullptr : data.data(), &ncol, &n, &m, &t0, &niter, &burnin, r.beta,
         &r.phi, &r.sigma2, &r.tau2);
    return r;
  }
};

// Three sites, one covariate, column by column: x, z, y, v.
Call three_sites() {
  return {{0.0, 1.0, 3.0,   // x of sites 1..3
           0.0, 2.0, 1.0,   // z
           0.5, -0.2, 0.9,  // y
           1.0, -1.0, 0.5},  // covariate
          4, 3, 2, 5, 20, 0};
}

TEST(KVTc, CopiesTheColumnMajorTableAndReportsTheLastIterate) {
  SourceGuard guard;
  const std::time_t clock = 1717171717;
  Source::fix_clock(clock);
  Call call = three_sites();
  const Results got = call.run();
  EXPECT_EQ(Source::stats().clock_reads, 1);
  EXPECT_EQ(Source::stats().seeds, 1);
  EXPECT_EQ(Source::stats().last_seed, spatsa::seed_from_clock_reading(clock));

  // The same run on a table built row by row, from the same seed.
  OwnedWorkspace ws({{0.0, 0.0, 0.5, 1.0}, {1.0, 2.0, -0.2, -1.0}, {3.0, 1.0, 0.9, 0.5}}, 2);
  std::srand(spatsa::seed_from_clock_reading(clock));
  ASSERT_EQ(spatsa::stochastic_approximation(ws.work(), 5, 20, ws.theta(), nullptr),
            spatsa::DriverOutcome::kCompleted);
  const std::vector<double> theta = ws.theta_entries();
  EXPECT_EQ(got.beta[0], theta[0]);  // intercept
  EXPECT_EQ(got.beta[1], theta[1]);  // coefficient of the covariate
  EXPECT_EQ(got.phi, std::exp(theta[2]));
  EXPECT_EQ(got.sigma2, std::exp(theta[3]));
  EXPECT_EQ(got.tau2, std::exp(theta[4]));
  EXPECT_EQ(got.beta[2], kGuard);
}

TEST(KVTc, InterceptOnlyWritesExactlyOneCoefficient) {
  SourceGuard guard;
  Source::fix_clock(1000);
  Call call{{0, 1, 3, 0, 2, 1, 0.5, -0.2, 0.9}, 3, 3, 3, 10, 30, 0};
  const Results r = call.run();
  EXPECT_TRUE(std::isfinite(r.beta[0]));
  for (int k = 1; k < 6; ++k) EXPECT_EQ(r.beta[k], kGuard) << k;
  EXPECT_GT(r.phi, 0.0);
  EXPECT_GT(r.sigma2, 0.0);
  EXPECT_GT(r.tau2, 0.0);
}

TEST(KVTc, LeavesItsInputsAloneAndIgnoresBurnin) {
  SourceGuard guard;
  Source::fix_clock(4242);
  const Call original = three_sites();
  Call call = original;
  const Results first = call.run();
  EXPECT_EQ(std::memcmp(call.data.data(), original.data.data(), sizeof(double) * 12), 0);
  EXPECT_EQ(call.ncol, original.ncol);
  EXPECT_EQ(call.n, original.n);
  EXPECT_EQ(call.m, original.m);
  EXPECT_EQ(call.t0, original.t0);
  EXPECT_EQ(call.niter, original.niter);
  EXPECT_EQ(call.burnin, original.burnin);
  for (int burnin : {1, 19, 10000, -7, INT_MAX}) {
    call.burnin = burnin;
    EXPECT_TRUE(call.run() == first) << "burnin " << burnin;
    EXPECT_EQ(call.burnin, burnin);
  }
}

TEST(KVTc, SeedsFromTheClockShiftedByOneBit) {
  SourceGuard guard;
  Call call = three_sites();
  Source::fix_clock(2000);
  const Results even = call.run();
  Source::fix_clock(2001);
  EXPECT_TRUE(call.run() == even);  // same seed 1000
  Source::fix_clock(2002);
  EXPECT_FALSE(call.run() == even);  // a different seed gives a different path

  // Only the low 32 bits of the reading count: both seed 2.
  const std::time_t wide = (static_cast<std::time_t>(1) << 32) + 5;
  Source::fix_clock(wide);
  const Results high = call.run();
  EXPECT_EQ(Source::stats().last_seed, 2u);
  Source::fix_clock(5);
  EXPECT_TRUE(call.run() == high);
  EXPECT_EQ(Source::stats().last_seed, 2u);
}

TEST(KVTc, OutOfLimitsCallsReturnNaNAtOnce) {
  struct Case {
    const char* what;
    int ncol, n, m, t0, niter;
  };
  const Case cases[] = {
      {"n = 0", 4, 0, 1, 10, 10},       {"n < 0", 4, -3, 1, 10, 10},
      {"ncol = 2", 2, 5, 2, 10, 10},    {"ncol = 0", 0, 5, 2, 10, 10},
      {"m = 0", 4, 5, 0, 10, 10},       {"m < 0", 4, 5, -1, 10, 10},
      {"m > n", 4, 5, 6, 10, 10},       {"niter = 0", 4, 5, 2, 10, 0},
      {"niter < 0", 5, 5, 2, 10, -4},   {"t0 = 0", 4, 5, 2, 0, 10},
      {"t0 < 0", 3, 5, 2, -1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGuard guard;
    // No data at all: the call must not read it.
    Call call{{}, c.ncol, c.n, c.m, c.t0, c.niter, 0};
    const Results r = call.run();
    EXPECT_TRUE(std::isnan(r.phi));
    EXPECT_TRUE(std::isnan(r.sigma2));
    EXPECT_TRUE(std::isnan(r.tau2));
    const int p = c.ncol - 2;
    for (int k = 0; k < 6; ++k) {
      if (k < p)
        EXPECT_TRUE(std::isnan(r.beta[k])) << k;
      else
        EXPECT_EQ(r.beta[k], kGuard) << k;
    }
    EXPECT_EQ(Source::stats().clock_reads, 0);
    EXPECT_EQ(Source::stats().seeds, 0);
    EXPECT_EQ(Source::stats().draws, 0);
  }
}

TEST(KVTc, UnreachableScaleEndsAtTheRestartCap) {
  // Responses of order 1e12: every step from the start region is far longer
  // than its bound.  The call ends after the capped number of rejected
  // attempts, each with its start (p + 3 integers) and its two-site
  // subset draw, and reports NaN.
  SourceGuard guard;
  Source::repeat(12345);
  Call call = three_sites();
  for (int i = 6; i < 9; ++i) call.data[i] *= 1e12;
  const Results r = call.run();
  EXPECT_TRUE(std::isnan(r.beta[0]));
  EXPECT_TRUE(std::isnan(r.beta[1]));
  EXPECT_EQ(r.beta[2], kGuard);
  EXPECT_TRUE(std::isnan(r.phi));
  EXPECT_TRUE(std::isnan(r.sigma2));
  EXPECT_TRUE(std::isnan(r.tau2));
  EXPECT_EQ(Source::stats().draws, spatsa::kMaxRejectedAttempts * (5 + 2));
}

TEST(KVTc, HeapRefusalAnywhereGivesNaNAndReleasesEverything) {
  // Every heap request of a short call is refused in turn: all of them are
  // workspace items, taken before the first attempt (the attempts take
  // nothing).  Each refusal ends the call with NaN results; what was taken
  // is released (the sanitizer build checks for leaks).
  SourceGuard guard;
  Source::fix_clock(3000);
  Call call = three_sites();
  call.niter = 2;
  long long requests = 0;
  Results complete;
  {
    spatsa_test::HeapRefusal count_only(0);
    complete = call.run();
    requests = count_only.requests();
  }
  ASSERT_TRUE(std::isfinite(complete.phi));
  // Site table (row table + one block for the 3 rows), sample, five m x m
  // matrices and X (row table + 2 rows each), e, alpha, g, coefficients,
  // step, score, the inverse's scratch (its own block, the exchange record and two working
  // blocks) and the subset draw's scratch; nothing per attempt.
  ASSERT_EQ(requests, 2 + 1 + 6 * 3 + 6 + 4 + 1);
  for (long long k = 1; k <= requests; ++k) {
    SCOPED_TRACE(testing::Message() << "request " << k << " of " << requests);
    Results r;
    {
      spatsa_test::HeapRefusal refusal(k);
      r = call.run();
      ASSERT_TRUE(refusal.refused());
    }
    EXPECT_TRUE(std::isnan(r.beta[0]));
    EXPECT_TRUE(std::isnan(r.beta[1]));
    EXPECT_EQ(r.beta[2], kGuard);
    EXPECT_TRUE(std::isnan(r.phi));
    EXPECT_TRUE(std::isnan(r.sigma2));
    EXPECT_TRUE(std::isnan(r.tau2));
  }
  // The heap restored, the same call gives the same results again.
  EXPECT_TRUE(call.run() == complete);
}

TEST(KVTc, NcolAtTheIntEdgesTouchesNoCoefficient) {
  // Regression: p = ncol - 2 was formed in int, so ncol = INT_MIN and
  // INT_MIN + 1 wrapped to p near INT_MAX and the NaN of the refused call
  // went into about 2^31 entries of beta (a segfault from R's .C).  An ncol
  // outside its limits promises no coefficient slots: phi, sigma2 and tau2
  // are NaN and beta is not touched, at both ends of the int range.
  for (int ncol : {INT_MIN, INT_MIN + 1, -1, 0, 1, 2, INT_MAX - 1, INT_MAX}) {
    SCOPED_TRACE(testing::Message() << "ncol = " << ncol);
    SourceGuard guard;
    Call call{{}, ncol, 5, 2, 10, 10, 0};
    const Results r = call.run();
    EXPECT_TRUE(std::isnan(r.phi));
    EXPECT_TRUE(std::isnan(r.sigma2));
    EXPECT_TRUE(std::isnan(r.tau2));
    for (double b : r.beta) EXPECT_EQ(b, kGuard);
    EXPECT_EQ(Source::stats().seeds, 0);
    EXPECT_EQ(Source::stats().clock_reads, 0);
  }
}

TEST(KVTc, IntEdgesOfTheOtherCountsAreRefusedAtOnce) {
  // n, m, t0 and niter at the int edges, each outside the limits with the
  // others within them (ncol = 4: p = 2 NaN coefficients); burnin at every
  // edge is ignored.  No data: the call must not read it.
  struct Case {
    const char* what;
    int n, m, t0, niter, burnin;
  };
  const Case cases[] = {
      {"n = INT_MIN", INT_MIN, 1, 10, 10, 0},     {"n = INT_MIN + 1", INT_MIN + 1, 1, 10, 10, 0},
      {"m = INT_MIN", 5, INT_MIN, 10, 10, 0},     {"m = INT_MAX > n", 5, INT_MAX, 10, 10, 0},
      {"t0 = INT_MIN", 5, 2, INT_MIN, 10, 0},     {"niter = INT_MIN", 5, 2, 10, INT_MIN, 0},
      {"niter = -1", 5, 2, 10, -1, INT_MAX},      {"burnin = INT_MIN, n = 0", 0, 1, 10, 10, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceGuard guard;
    Call call{{}, 4, c.n, c.m, c.t0, c.niter, c.burnin};
    const Results r = call.run();
    EXPECT_TRUE(std::isnan(r.phi) && std::isnan(r.sigma2) && std::isnan(r.tau2));
    EXPECT_TRUE(std::isnan(r.beta[0]) && std::isnan(r.beta[1]));
    for (int k = 2; k < 6; ++k) EXPECT_EQ(r.beta[k], kGuard) << k;
    EXPECT_EQ(Source::stats().seeds, 0);
  }
}

TEST(KVTc, AWorkspaceBeyondTheAddressSpaceIsRefusedBeforeAnythingIsTaken) {
  // n = m = INT_MAX is within the limits, but its m x m matrices need
  // 2^65 bytes each: the call is refused like a refused heap without a
  // single request (before, it began copying a site table of 2^31 rows and
  // its loops over 1..m could not end), and it never reads the data.
  SourceGuard guard;
  Call call{{}, 3, INT_MAX, INT_MAX, 10, 10, 0};
  spatsa_test::HeapRefusal count_only(0);
  const Results r = call.run();
  EXPECT_EQ(count_only.requests(), 0);
  EXPECT_TRUE(std::isnan(r.phi) && std::isnan(r.sigma2) && std::isnan(r.tau2));
  EXPECT_TRUE(std::isnan(r.beta[0]));
  EXPECT_EQ(r.beta[1], kGuard);
  EXPECT_EQ(Source::stats().seeds, 0);
}

}  // namespace
