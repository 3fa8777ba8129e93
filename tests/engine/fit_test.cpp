// The fit object of spatsa_engine.h: reproducible for any thread count and
// any piece sizes, chains that differ, no use of the C library's
// generator, the estimate and diagnostics as their definitions state them
// (recomputed from the trace), statuses and reasons for hostile arguments,
// storage refusals and the restart cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "estimation/simulated_field.h"
#include "engine/fit.h"
#include "spatsa_engine.h"
#include "support/engine_fixtures.h"
#include "support/failing_heap.h"
#include "support/scripted_source.h"

namespace {

// The four-column table holds x, z, the response and one covariate. Dropping the first three and
// adding the intercept and three covariance entries gives 4 - 3 + 1 + 3 = 5 numbers per iterate. A
// change of table width must change this too.
constexpr int kWidth = 5;  // p = 2: intercept, one covariate, then phi, sigma2, tau2

// Simulated once, on first use, and shared by the tests through a const reference, so a test that
// alters sites works on its own copy. The 400 sites lie column by column: x from index 0, z from
// 400, the response from 800, the covariate from 1200.
const std::vector<double>& field() {
  static const std::vector<double> table =
      spatsa_test::simulate_field(400, 100.0, {10.0, 1.0, 0.2, 0.5, 1.0}, 21);
  return table;
}

spatsa_engine_settings settings(int scheme = SPATSA_SCHEME_CLUSTERS, int chains = 4,
                                int niter = 60) {
  return spatsa_test::short_run(scheme, chains, niter, 77);
}

using spatsa_test::Fit;

// The two ways of making a fit: a copy of the table, or the table read
// in place.
using Creator = decltype(&spatsa_engine_create);
// Both have one signature, so a test can loop over them. A check that belongs to creation in
// general should run over this array and not just the copying creator.
constexpr Creator kCreators[] = {spatsa_engine_create, spatsa_engine_create_in_place};

// Makes a fit that is expected to succeed. The status starts at 99 so that a creator that never
// writes it fails the check. With the in-place creator the table has to outlive the returned fit,
// which the static default table does.
Fit make(const spatsa_engine_settings& s, const std::vector<double>& table = field(),
         Creator create = spatsa_engine_create) {
  int status = 99;
  char reason[SPATSA_ENGINE_REASON_SIZE];
  Fit fit(create(table.data(), 4, static_cast<int>(table.size() / 4), &s, &status, reason,
                 sizeof reason));
  EXPECT_NE(fit, nullptr) << reason;
  EXPECT_EQ(status, SPATSA_ENGINE_MORE);
  EXPECT_STREQ(reason, "");
  return fit;
}

// Everything a run produces: each chain's trace of all niter iterates,
// final states, the estimate and the diagnostics.
struct Outcome {
  // Chain k, entry j, row r sits at (k * kWidth + j) * niter + r. With niter = 60, chain 1, entry
  // 2, row 3 is at (5 + 2) * 60 + 3 = 423.
  std::vector<double> trace;  // per chain: niter x kWidth, column-major
  std::vector<double> theta, estimate, averages, se, rhat;
  std::vector<int> accepted, restarts;
  int status = 0;
};

// Compares bytes instead of values, so a NaN standard error matches the same NaN and +0 does not
// match -0. The size test comes first so that memcmp stays within both vectors.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Runs the fit in pieces of the sizes given (the last repeated) on
// `threads` threads.
Outcome run(const spatsa_engine_settings& s, int threads, std::vector<int> pieces,
            Creator create = spatsa_engine_create) {
  Fit fit = make(s, field(), create);
  Outcome out;
  const int chains = s.chains, niter = s.niter;
  out.trace.assign(static_cast<std::size_t>(chains) * niter * kWidth, 0.0);
  int accepted = 0, piece = 0;
  int status = SPATSA_ENGINE_MORE;
  while (status == SPATSA_ENGINE_MORE) {
    // The index stops at the last size, which then repeats. For niter = 60, pieces {1, 7, 13, 2}
    // run as 1, 7, 13, then nineteen pieces of 2 and a final one cut to 1 row.
    const int chunk = pieces[std::min<std::size_t>(piece++, pieces.size() - 1)];
    // The last piece may ask for more iterations than are left. The buffer is sized by what will
    // really be accepted, while the full chunk is still passed to the engine.
    const int rows = std::min(chunk, niter - accepted);
    std::vector<double> buffer(static_cast<std::size_t>(rows) * kWidth * chains, -1.0);
    status = spatsa_engine_run(fit.get(), chunk, threads, buffer.data(), rows);
    // A failed piece is not copied, so the trace keeps its initial zeros from that row on.
    if (status < 0) break;
    // The strides differ: a buffer column is `rows` long, a trace column niter long. With 7 rows
    // after 1 accepted and niter = 60, chain 1, entry 0, row 2 moves from buffer[5 * 7 + 2] = 37
    // to trace[5 * 60 + 1 + 2] = 303.
    for (int k = 0; k < chains; ++k)
      for (int j = 0; j < kWidth; ++j)
        for (int r = 0; r < rows; ++r)
          out.trace[(static_cast<std::size_t>(k) * kWidth + j) * niter + accepted + r] =
              buffer[(static_cast<std::size_t>(k) * kWidth + j) * rows + r];
    accepted += rows;
  }
  out.status = status;
  out.theta.resize(static_cast<std::size_t>(chains) * kWidth);
  out.accepted.resize(chains);
  out.restarts.resize(chains);
  // The null pointer with room 0 asks for no list of restart positions, only for their count.
  for (int k = 0; k < chains; ++k)
    spatsa_engine_chain(fit.get(), k, out.theta.data() + k * kWidth, &out.accepted[k],
                        &out.restarts[k], nullptr, 0);
  out.estimate.resize(kWidth);
  out.averages.resize(static_cast<std::size_t>(chains) * kWidth);
  out.se.resize(kWidth);
  out.rhat.resize(kWidth);
  spatsa_engine_estimate(fit.get(), out.estimate.data());
  spatsa_engine_diagnostics(fit.get(), out.averages.data(), out.se.data(), out.rhat.data());
  return out;
}

// Demands equality with no tolerance, so a sum taken in another order or a random draw shifted
// between chains shows up even where the statistics would still look right.
void expect_identical(const Outcome& a, const Outcome& b, const std::string& what) {
  EXPECT_EQ(a.status, b.status) << what;
  EXPECT_TRUE(same_bits(a.trace, b.trace)) << what;
  EXPECT_TRUE(same_bits(a.theta, b.theta)) << what;
  EXPECT_TRUE(same_bits(a.estimate, b.estimate)) << what;
  EXPECT_TRUE(same_bits(a.averages, b.averages)) << what;
  EXPECT_TRUE(same_bits(a.se, b.se)) << what;
  EXPECT_TRUE(same_bits(a.rhat, b.rhat)) << what;
  EXPECT_EQ(a.accepted, b.accepted) << what;
  EXPECT_EQ(a.restarts, b.restarts) << what;
}

TEST(EngineFit, SameResultsForAnyThreadCountAndAnyPieces) {
  for (int scheme : {SPATSA_SCHEME_CLUSTERS, SPATSA_SCHEME_UNIFORM}) {
    // Five chains against 1, 3, 4, 5 and 64 threads cover an uneven share of the chains, one
    // thread each, and more threads than there is work for.
    const spatsa_engine_settings s = settings(scheme, 5);
    // A piece of 1000 exceeds the 60 iterations, so the reference finishes in a single call.
    const Outcome reference = run(s, 1, {1000});
    ASSERT_EQ(reference.status, SPATSA_ENGINE_DONE);
    const std::string tag = scheme == SPATSA_SCHEME_CLUSTERS ? "clusters" : "uniform";
    expect_identical(reference, run(s, 4, {1000}), tag + ", 4 threads");
    expect_identical(reference, run(s, 5, {1000}), tag + ", 5 threads");
    expect_identical(reference, run(s, 64, {1000}), tag + ", more threads than chains");
    expect_identical(reference, run(s, 3, {1, 7, 13, 2}), tag + ", uneven pieces");
    expect_identical(reference, run(s, 1, {1}), tag + ", one iteration a piece");
  }
}

TEST(EngineFit, ChainsDifferAndSeedsMatter) {
  const spatsa_engine_settings s = settings();
  const Outcome a = run(s, 2, {1000});
  ASSERT_EQ(a.status, SPATSA_ENGINE_DONE);
  // Each chain fills one block of niter * kWidth doubles in the trace, so comparing whole blocks
  // with chain 0 finds a chain that was given the same random stream.
  for (int k = 1; k < s.chains; ++k)
    EXPECT_NE(0, std::memcmp(a.trace.data(), a.trace.data() + k * s.niter * kWidth,
                             sizeof(double) * s.niter * kWidth))
        << "chain " << k << " repeats chain 0";
  spatsa_engine_settings other = s;
  other.seed = 78;
  EXPECT_FALSE(same_bits(a.trace, run(other, 2, {1000}).trace));
  // Chain k of a fit is the same whatever the number of chains.
  spatsa_engine_settings fewer = s;
  fewer.chains = 2;
  // Chain blocks come first in the layout, so chains 0 and 1 start at the same offsets in both
  // traces and the first 2 * 60 * 5 = 600 doubles compare directly. The thread count differs as
  // well, which must not matter.
  const Outcome b = run(fewer, 1, {1000});
  EXPECT_EQ(0, std::memcmp(a.trace.data(), b.trace.data(), sizeof(double) * 2 * s.niter * kWidth));
}

TEST(EngineFit, NeverTouchesTheCLibrarysGenerator) {
  spatsa_test::SourceGuard guard;
  // The counters are cleared once and read after both runs, so they cover creation, sampling,
  // estimate and diagnostics. When this test runs alone, the first use of field() also falls in
  // this window, so the simulation must not draw from that generator either.
  spatsa_test::Source::clear_stats();
  const Outcome out = run(settings(SPATSA_SCHEME_CLUSTERS, 3), 3, {17});
  ASSERT_EQ(out.status, SPATSA_ENGINE_DONE);
  run(settings(SPATSA_SCHEME_UNIFORM, 2), 1, {100});
  EXPECT_EQ(spatsa_test::Source::stats().draws, 0);
  EXPECT_EQ(spatsa_test::Source::stats().seeds, 0);
  EXPECT_EQ(spatsa_test::Source::stats().clock_reads, 0);
}

// The estimate and the diagnostics recomputed from the trace, as their
// definitions state them (the trace reports exp of the log entries, so the
// log entries agree to rounding only).
TEST(EngineFit, EstimateAndDiagnosticsFollowTheirDefinitions) {
  // The lengths 60, 61 and 7 give last halves of 30, 31 and 4 rows, and segments of 15, 15 and 2.
  // The odd length 31 tests the unpaired row, and 2 is the shortest segment that has a sample
  // variance.
  for (int niter : {60, 61, 7}) {
    const spatsa_engine_settings s = settings(SPATSA_SCHEME_CLUSTERS, 4, niter);
    const Outcome out = run(s, 2, {1000});
    ASSERT_EQ(out.status, SPATSA_ENGINE_DONE);
    const int chains = s.chains, first = niter / 2;  // 0-based first row of the last half
    const int length = niter - first, half = length / 2;
    for (int j = 0; j < kWidth; ++j) {
      // The averages, estimate, standard error and R-hat are on the log scale for the last three
      // entries. Logs are therefore taken row by row before averaging; the log of an average would
      // be a different number.
      auto value = [&](int k, int r) {
        const double v = out.trace[(static_cast<std::size_t>(k) * kWidth + j) * niter + r];
        return j >= 2 ? std::log(v) : v;
      };
      std::vector<double> averages(chains), seg_mean, seg_var;
      for (int k = 0; k < chains; ++k) {
        double sum = 0.0;
        for (int r = first; r < niter; ++r) sum += value(k, r);
        averages[k] = sum / length;
        EXPECT_NEAR(out.averages[k * kWidth + j], averages[k], 1e-12) << "niter " << niter;
        // The two segments are anchored at the opposite ends of the last half. For niter = 61 they
        // are rows 30 to 44 and 46 to 60, and the middle row 45 counts in the average but in
        // neither segment.
        for (int segment : {first, niter - half}) {
          double m = 0.0, v = 0.0;
          for (int r = segment; r < segment + half; ++r) m += value(k, r);
          m /= half;
          for (int r = segment; r < segment + half; ++r) v += (value(k, r) - m) * (value(k, r) - m);
          seg_mean.push_back(m);
          seg_var.push_back(half > 1 ? v / (half - 1) : NAN);
        }
      }
      double mean = 0.0;
      for (double a : averages) mean += a / chains;
      EXPECT_NEAR(out.estimate[j], mean, 1e-12);
      // The standard error is the sample deviation of the chain averages over the square root of
      // the number of chains. Averages 1, 2, 3, 4 give a spread of 5, then 5 / 3 / 4 = 0.417 and
      // an error of 0.645.
      double spread = 0.0;
      for (double a : averages) spread += (a - mean) * (a - mean);
      EXPECT_NEAR(out.se[j], std::sqrt(spread / (chains - 1) / chains), 1e-10);
      if (half < 2) {
        EXPECT_TRUE(std::isnan(out.rhat[j])) << "segments of " << half;
        continue;
      }
      // Split R-hat over 2 * chains segments: w is the mean variance within segments and b the
      // sample variance of their means, not multiplied by the segment length. With half = 15, w =
      // 1 and b = 0.1 it is sqrt(14/15 + 0.1) = 1.017.
      double grand = 0.0, w = 0.0, b = 0.0;
      for (double m : seg_mean) grand += m / seg_mean.size();
      for (std::size_t i = 0; i < seg_mean.size(); ++i) {
        w += seg_var[i] / seg_mean.size();
        b += (seg_mean[i] - grand) * (seg_mean[i] - grand) / (seg_mean.size() - 1);
      }
      const double rhat = std::sqrt(((half - 1.0) / half * w + b) / w);
      EXPECT_NEAR(out.rhat[j], rhat, 1e-8 * rhat) << "niter " << niter << " entry " << j;
    }
  }
}

TEST(EngineFit, OneChainHasNoMonteCarloErrorAndStaysUsable) {
  const Outcome out = run(settings(SPATSA_SCHEME_UNIFORM, 1), 1, {1000});
  ASSERT_EQ(out.status, SPATSA_ENGINE_DONE);
  // A single average has no spread between chains, hence the NaN error. R-hat stays finite because
  // the two segments of the one chain still give two means to compare.
  for (int j = 0; j < kWidth; ++j) {
    EXPECT_TRUE(std::isnan(out.se[j]));
    EXPECT_TRUE(std::isfinite(out.estimate[j]));
    EXPECT_TRUE(std::isfinite(out.rhat[j]));
  }
}

TEST(EngineFit, EstimatesOnlyOnceDoneAndRunsAfterDoneDoNothing) {
  const spatsa_engine_settings s = settings(SPATSA_SCHEME_CLUSTERS, 2, 30);
  Fit fit = make(s);
  // Filled with zeros first, so the NaNs checked below must have been written by the early call.
  std::vector<double> estimate(kWidth, 0.0);
  EXPECT_EQ(spatsa_engine_estimate(fit.get(), estimate.data()), SPATSA_ENGINE_MORE);
  for (double v : estimate) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(spatsa_engine_run(fit.get(), 20, 2, nullptr, 0), SPATSA_ENGINE_MORE);
  // Only 10 of the 20 iterations asked for remain, so the piece is cut short and the count stops
  // at 30. The further run below reports the end again and leaves that count alone.
  EXPECT_EQ(spatsa_engine_run(fit.get(), 20, 2, nullptr, 0), SPATSA_ENGINE_DONE);
  spatsa_engine_info info;
  EXPECT_EQ(spatsa_engine_describe(fit.get(), &info), SPATSA_ENGINE_DONE);
  EXPECT_EQ(info.accepted, 30);
  EXPECT_EQ(spatsa_engine_run(fit.get(), 20, 2, nullptr, 0), SPATSA_ENGINE_DONE);
  EXPECT_EQ(spatsa_engine_estimate(fit.get(), estimate.data()), SPATSA_ENGINE_DONE);
  for (double v : estimate) EXPECT_TRUE(std::isfinite(v));
}

TEST(EngineFit, OutOfLimitArgumentsGiveTheirStatusAndReason) {
  const std::vector<double>& table = field();
  const int n = 400;
  struct Case {
    const char* what;
    const double* data;
    int ncol, n;
    spatsa_engine_settings s;
    const char* reason_part;
  };
  // Every case starts from fresh valid settings and changes just what it tests, so the reason
  // found belongs to that change.
  auto with = [](auto change) {
    spatsa_engine_settings s = settings();
    change(s);
    return s;
  };
  // The case of m above n also sets 401 clusters of size 1, which keeps clusters times size equal
  // to m and leaves m > n as the one broken rule. In the overflow case 2^20 * 2^12 = 2^32 does not
  // fit a 32-bit int, so the product has to be checked in a wider type or by other means.
  const Case cases[] = {
      {"null data", nullptr, 4, n, settings(), "no site table"},
      {"n = 0", table.data(), 4, 0, settings(), "n = 0"},
      {"ncol = 2", table.data(), 2, n, settings(), "ncol = 2"},
      {"ncol huge", table.data(), 1 << 24, n, settings(), "ncol"},
      {"m = 0", table.data(), 4, n, with([](auto& s) { s.m = 0; }), "m = 0"},
      {"m > n", table.data(), 4, n, with([](auto& s) { s.m = 401; s.clusters = 401; s.cluster_size = 1; }), "m = 401"},
      {"t0 = 0", table.data(), 4, n, with([](auto& s) { s.t0 = 0; }), "t0 = 0"},
      {"niter = 0", table.data(), 4, n, with([](auto& s) { s.niter = 0; }), "niter = 0"},
      {"chains = 0", table.data(), 4, n, with([](auto& s) { s.chains = 0; }), "chains = 0"},
      {"chains too many", table.data(), 4, n, with([](auto& s) { s.chains = SPATSA_ENGINE_MAX_CHAINS + 1; }), "chains"},
      {"C s != m", table.data(), 4, n, with([](auto& s) { s.clusters = 3; }), "clusters = 3"},
      {"cluster size 0", table.data(), 4, n, with([](auto& s) { s.cluster_size = 0; }), "cluster_size = 0"},
      {"C s overflows", table.data(), 4, n, with([](auto& s) { s.clusters = 1 << 20; s.cluster_size = 1 << 12; }), "clusters"},
      {"unknown scheme", table.data(), 4, n, with([](auto& s) { s.scheme = 7; }), "scheme = 7"},
  };
  for (const Case& c : cases) {
    int status = 99;
    // The placeholder text makes a creator that refuses without writing a reason fail the search
    // below.
    char reason[SPATSA_ENGINE_REASON_SIZE] = "x";
    spatsa_engine* fit = spatsa_engine_create(c.data, c.ncol, c.n, &c.s, &status, reason, sizeof reason);
    EXPECT_EQ(fit, nullptr) << c.what;
    EXPECT_EQ(status, SPATSA_ENGINE_INVALID) << c.what;
    EXPECT_NE(std::string(reason).find(c.reason_part), std::string::npos) << c.what << ": " << reason;
    // Does nothing for the null expected here, and releases the fit should a case be accepted
    // after all.
    spatsa_engine_destroy(fit);
  }
  int status = 99;
  EXPECT_EQ(spatsa_engine_create(table.data(), 4, n, nullptr, &status, nullptr, 0), nullptr);
  EXPECT_EQ(status, SPATSA_ENGINE_INVALID);
  // A reason longer than the caller's room is cut and terminated.
  char tiny[6] = "xxxxx";
  spatsa_engine_settings s = settings();
  s.t0 = -5;
  EXPECT_EQ(spatsa_engine_create(table.data(), 4, n, &s, &status, tiny, sizeof tiny), nullptr);
  // Six bytes hold five characters and the terminator, so the text beginning "t0 = -5" loses its
  // number.
  EXPECT_STREQ(tiny, "t0 = ");
}

TEST(EngineFit, NonFiniteSitesAreRefusedWithTheirPlace) {
  struct Case {
    std::size_t at;  // column-major index
    double value;
    const char* reason;
  };
  // The places follow from 400 sites per column, with sites counted from 1 in the reason: index
  // 409 is row 9 of the z column, so site 10, and 1199 is the last response, so site 400.
  const Case cases[] = {
      {3, NAN, "site 4: x is not finite"},
      {400 + 9, INFINITY, "site 10: z is not finite"},
      {800 + 399, -INFINITY, "site 400: the response is not finite"},
      {1200, NAN, "site 1: covariate 1 is not finite"},
  };
  for (const Case& c : cases) {
    std::vector<double> table = field();
    table[c.at] = c.value;
    for (int scheme : {SPATSA_SCHEME_CLUSTERS, SPATSA_SCHEME_UNIFORM})
      for (Creator create : kCreators) {
        const spatsa_engine_settings s = settings(scheme);
        int status = 0;
        char reason[SPATSA_ENGINE_REASON_SIZE];
        EXPECT_EQ(create(table.data(), 4, 400, &s, &status, reason, sizeof reason), nullptr);
        EXPECT_EQ(status, SPATSA_ENGINE_INVALID);
        EXPECT_STREQ(reason, c.reason);
      }
  }
}

// A table whose sites all share one pair of coordinates was accepted, and
// the fit returned its random start as phi: it is refused (R refuses such
// data too), for one site as for many; two distinct sites suffice.
TEST(EngineFit, SitesThatAllCoincideAreRefused) {
  std::vector<double> table = field();
  for (int i = 0; i < 400; ++i) table[i] = 5.0, table[400 + i] = -2.0;
  spatsa_engine_settings s = settings(SPATSA_SCHEME_UNIFORM);
  int status = 0;
  char reason[SPATSA_ENGINE_REASON_SIZE];
  EXPECT_EQ(spatsa_engine_create(table.data(), 4, 400, &s, &status, reason, sizeof reason),
            nullptr);
  EXPECT_EQ(status, SPATSA_ENGINE_INVALID);
  EXPECT_NE(std::string(reason).find("same coordinates"), std::string::npos) << reason;
  // m may not exceed n, so it drops to 1 for the one-site table; otherwise that rule alone could
  // produce the same status.
  s.m = 1;
  const double one[4] = {1.0, 2.0, 0.5, 0.1};
  EXPECT_EQ(spatsa_engine_create(one, 4, 1, &s, &status, reason, sizeof reason), nullptr);
  EXPECT_EQ(status, SPATSA_ENGINE_INVALID);
  // Only the last site moves, from x = 5 to 6, so a search for a distinct site that stops early
  // would still refuse the table.
  table[399] = 6.0;
  s.m = 40;
  Fit fit(spatsa_engine_create(table.data(), 4, 400, &s, &status, reason, sizeof reason));
  EXPECT_NE(fit, nullptr) << reason;
}

// One fit run from two threads at once raced; the second run is refused
// with BUSY, touching nothing, and the fit runs normally afterwards.
TEST(EngineFit, ARunWhileAnotherThreadRunsTheFitIsRefused) {
  Fit fit = make(settings());
  ASSERT_EQ(spatsa_engine_run(fit.get(), 5, 1, nullptr, 0), SPATSA_ENGINE_MORE);
  // Raising the flag by hand makes the overlap certain, where two real threads might miss each
  // other. It must be lowered again below or every later run is refused.
  fit->running.store(true);  // as while another thread's piece is in progress
  EXPECT_EQ(spatsa_engine_run(fit.get(), 5, 1, nullptr, 0), SPATSA_ENGINE_BUSY);
  spatsa_engine_info info;
  ASSERT_EQ(spatsa_engine_describe(fit.get(), &info), SPATSA_ENGINE_MORE);
  // The count is still the 5 of the first piece and the reason is still empty, so the refusal left
  // no mark on a fit that another thread may be using.
  EXPECT_EQ(info.accepted, 5);
  EXPECT_STREQ(spatsa_engine_reason(fit.get()), "");
  fit->running.store(false);
  EXPECT_EQ(spatsa_engine_run(fit.get(), 100, 2, nullptr, 0), SPATSA_ENGINE_DONE);
  // The run lowers the flag itself when it finishes; a flag left up would lock the fit for good.
  EXPECT_FALSE(fit->running.load());
  // Two threads at once: every call returns MORE, DONE or BUSY, and the
  // fit ends with every chain at niter.
  Fit shared = make(settings(SPATSA_SCHEME_CLUSTERS, 4, 400));
  // One slot per thread, written only on an unexpected status and read after the join, so the test
  // adds no race of its own.
  std::vector<int> seen(2, 0);
  auto work = [&](int who) {
    for (;;) {
      // Pieces of 3 over 400 iterations make 134 accepted runs, which gives the two threads many
      // chances to meet. Runs on a finished fit return DONE, so both threads leave the loop
      // whichever one completes it.
      const int st = spatsa_engine_run(shared.get(), 3, 1, nullptr, 0);
      if (st == SPATSA_ENGINE_DONE) return;
      if (st != SPATSA_ENGINE_MORE && st != SPATSA_ENGINE_BUSY) {
        seen[who] = st;
        return;
      }
      // Refused while the other runs: let it run (under valgrind, which
      // runs one thread at a time, a loop that never yields starved the
      // running thread for many minutes).
      if (st == SPATSA_ENGINE_BUSY) std::this_thread::yield();
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1], 0);
  ASSERT_EQ(spatsa_engine_describe(shared.get(), &info), SPATSA_ENGINE_DONE);
  EXPECT_EQ(info.accepted, 400);
}

TEST(EngineFit, HostileRunArgumentsAndNullHandles) {
  Fit fit = make(settings(SPATSA_SCHEME_CLUSTERS, 2, 50));
  double buffer[5 * 2 * 10];
  struct Case {
    int chunk, threads;
    double* trace;
    int rows;
  };
  // In turn: an empty and a negative piece, no threads, a negative row count, rows promised
  // without a buffer, and room for 9 rows when the piece produces 10.
  const Case cases[] = {{0, 1, nullptr, 0}, {-3, 1, nullptr, 0}, {10, 0, nullptr, 0},
                        {10, 1, nullptr, -1}, {10, 1, nullptr, 10}, {10, 1, buffer, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(spatsa_engine_run(fit.get(), c.chunk, c.threads, c.trace, c.rows), SPATSA_ENGINE_INVALID);
    EXPECT_STRNE(spatsa_engine_reason(fit.get()), "");
  }
  spatsa_engine_info info;
  spatsa_engine_describe(fit.get(), &info);
  EXPECT_EQ(info.accepted, 0) << "a refused run did nothing";
  EXPECT_EQ(info.status, SPATSA_ENGINE_MORE) << "and the fit goes on";
  // The buffer holds 5 entries * 2 chains * 10 rows = 100 doubles, an exact fit. A valid run also
  // clears the reason left by the refused ones.
  EXPECT_EQ(spatsa_engine_run(fit.get(), 10, 1, buffer, 10), SPATSA_ENGINE_MORE);
  EXPECT_STREQ(spatsa_engine_reason(fit.get()), "");

  // With 2 chains the valid indices are 0 and 1, so these two calls lie just past either end.
  EXPECT_EQ(spatsa_engine_chain(fit.get(), 2, nullptr, nullptr, nullptr, nullptr, 0), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_chain(fit.get(), -1, nullptr, nullptr, nullptr, nullptr, 0), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_run(nullptr, 10, 1, nullptr, 0), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_estimate(nullptr, nullptr), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_diagnostics(nullptr, nullptr, nullptr, nullptr), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_describe(nullptr, &info), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_describe(fit.get(), nullptr), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_engine_chain(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0), SPATSA_ENGINE_INVALID);
  EXPECT_STRNE(spatsa_engine_reason(nullptr), "");
  spatsa_engine_destroy(nullptr);
}

TEST(EngineFit, RestartCapEndsTheFitWithAReason) {
  // A response on a scale no start of the start region can reach.
  std::vector<double> table = field();
  for (int i = 0; i < 400; ++i) table[800 + i] *= 1e8;
  const spatsa_engine_settings s = settings(SPATSA_SCHEME_UNIFORM, 3, 50);
  Fit fit = make(s, table);
  EXPECT_EQ(spatsa_engine_run(fit.get(), 50, 3, nullptr, 0), SPATSA_ENGINE_RESTART_CAP);
  EXPECT_NE(std::string(spatsa_engine_reason(fit.get())).find("cap of 1000 restarts"), std::string::npos)
      << spatsa_engine_reason(fit.get());
  // Reaching the cap is final: another run returns the same status and does not start over.
  EXPECT_EQ(spatsa_engine_run(fit.get(), 50, 3, nullptr, 0), SPATSA_ENGINE_RESTART_CAP);
  double theta[kWidth];
  int restarts = 0;
  // The array has room for exactly the 1000 restarts of the cap and starts at -1, so a positive
  // last entry shows that the list was filled to its end.
  std::vector<int> restart_at(1000, -1);
  spatsa_engine_chain(fit.get(), 0, theta, nullptr, &restarts, restart_at.data(), 1000);
  EXPECT_EQ(restarts, 1000);
  EXPECT_TRUE(std::isnan(theta[0]));
  EXPECT_GE(restart_at[999], 1);
  double estimate[kWidth];
  EXPECT_EQ(spatsa_engine_estimate(fit.get(), estimate), SPATSA_ENGINE_RESTART_CAP);
  EXPECT_TRUE(std::isnan(estimate[0]));
}

TEST(EngineFit, StorageRefusedAnywhereInCreationGivesHeapRefused) {
  const spatsa_engine_settings s = settings(SPATSA_SCHEME_CLUSTERS, 2, 10);
  // Taken before any counting, so the simulation behind the first use of field() is neither
  // counted nor refused.
  const std::vector<double>& table = field();
  for (Creator create : kCreators) {
    long long requests = 0;
    {
      // A refusal number of 0 refuses nothing and only counts. The loop below then refuses request
      // 1, 2 and so on up to that count, which relies on creation making the same requests each
      // time.
      spatsa_test::HeapRefusal count_only(0);
      spatsa_engine_destroy(create(table.data(), 4, 400, &s, nullptr, nullptr, 0));
      requests = count_only.requests();
    }
    // Keeps the loop below from passing without having tested anything.
    ASSERT_GT(requests, 10);
    for (long long k = 1; k <= requests; ++k) {
      int status = 0;
      char reason[SPATSA_ENGINE_REASON_SIZE];
      spatsa_engine* fit = nullptr;
      {
        // The refusal ends with this inner block, before the checks, because those build strings
        // and may need the heap themselves.
        spatsa_test::HeapRefusal refusal(k);
        fit = create(table.data(), 4, 400, &s, &status, reason, sizeof reason);
        ASSERT_TRUE(refusal.refused());
      }
      EXPECT_EQ(fit, nullptr) << "request " << k;
      EXPECT_EQ(status, SPATSA_ENGINE_HEAP_REFUSED) << "request " << k;
      EXPECT_NE(std::string(reason).find("storage refused"), std::string::npos) << reason;
      spatsa_engine_destroy(fit);  // leak checks of the sanitizer run see the rest
    }
  }
}

TEST(EngineFit, ATableReadInPlaceGivesTheCopysResultsBitForBit) {
  // The chains gather their drawn rows from the columns; the tree is built
  // over the same points.  Nothing may differ, on any threads and pieces.
  for (int scheme : {SPATSA_SCHEME_CLUSTERS, SPATSA_SCHEME_UNIFORM}) {
    const spatsa_engine_settings s = settings(scheme, 3);
    const Outcome copied = run(s, 1, {60});
    expect_identical(copied, run(s, 1, {60}, spatsa_engine_create_in_place), "one piece");
    // The sizes 7, 1, 13 and then 13 repeated add up to 60 exactly, so here the last piece is not
    // cut.
    expect_identical(copied, run(s, 3, {7, 1, 13}, spatsa_engine_create_in_place), "pieces");
  }
  // It holds no copy of the table.
  Fit fit = make(settings(SPATSA_SCHEME_CLUSTERS, 2), field(), spatsa_engine_create_in_place);
  spatsa_engine_info info;
  spatsa_engine_describe(fit.get(), &info);
  EXPECT_EQ(info.site_bytes, 0.0);
  EXPECT_GT(info.neighbour_bytes, 0.0);
}

TEST(SiteOrder, ZOrderOfAGridWhateverItsOrderAndThreads) {
  // A 4 x 4 grid given in a scrambled order: the Z-order visits the 2 x 2
  // blocks in turn, x before z within each.
  const int side = 4, n = side * side;
  std::vector<double> x(n), z(n);
  std::vector<int> cell(n);
  // The sequence starts 3, 10, 1, 8: the first site is cell 3 at x = 3, z = 0, the second is cell
  // 10 at x = 2, z = 2.
  for (int t = 0; t < n; ++t) cell[t] = (t * 7 + 3) % n;  // 7 is prime to 16
  for (int t = 0; t < n; ++t) {
    x[t] = cell[t] % side;
    z[t] = cell[t] / side;
  }
  std::vector<int> order(n, -1);
  ASSERT_EQ(spatsa_site_order(x.data(), z.data(), n, 1, order.data()), SPATSA_ENGINE_DONE);
  // The place in the order interleaves the bits of the coordinates, with x lowest. Place 6 is 110
  // in binary: bits 0 and 2 give x = 2, bit 1 gives z = 1, so the entry is {2, 1}.
  const int morton[n][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1},
                            {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};
  for (int t = 0; t < n; ++t) {
    EXPECT_EQ(x[order[t]], morton[t][0]) << "place " << t;
    EXPECT_EQ(z[order[t]], morton[t][1]) << "place " << t;
  }
  // Many sites, with ties: a permutation, the same for any threads.
  const int big = 50000;
  std::vector<double> bx(big), bz(big);
  // Ties are within one coordinate: each x value is shared by 50 sites, but two sites agreeing in
  // both would need indices 977000 apart. The long long factors matter, since 49999 * 104729 is
  // about 5.2e9, beyond a 32-bit int.
  for (int i = 0; i < big; ++i) {
    bx[i] = static_cast<double>((i * 7919LL) % 1000);
    bz[i] = static_cast<double>((i * 104729LL) % 977) * 0.5;
  }
  std::vector<int> one(big), many(big);
  ASSERT_EQ(spatsa_site_order(bx.data(), bz.data(), big, 1, one.data()), SPATSA_ENGINE_DONE);
  ASSERT_EQ(spatsa_site_order(bx.data(), bz.data(), big, 6, many.data()), SPATSA_ENGINE_DONE);
  EXPECT_EQ(one, many);
  // Counting how often each index occurs and requiring 1 for all 50000 shows that no site is lost
  // or repeated.
  std::vector<int> seen(big, 0);
  for (int i : one) ++seen[i];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), big);
}

TEST(SiteOrder, RefusesWhatItCannotOrder) {
  // The NaN is in the last z, so all sites have to be checked before anything is written: the
  // final check expects order[0] to be untouched. The later calls pass x for both coordinates,
  // leaving one bad argument each.
  double x[3] = {0, 1, 2}, z[3] = {0, 1, NAN};
  int order[3] = {-1, -1, -1};
  EXPECT_EQ(spatsa_site_order(x, z, 3, 1, order), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_site_order(x, x, 0, 1, order), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_site_order(x, x, 3, 0, order), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_site_order(nullptr, x, 3, 1, order), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(spatsa_site_order(x, x, 3, 1, nullptr), SPATSA_ENGINE_INVALID);
  EXPECT_EQ(order[0], -1);
}

TEST(EngineFit, DescribeReportsTheFitsStorage) {
  Fit clusters = make(settings(SPATSA_SCHEME_CLUSTERS, 3));
  Fit uniform = make(settings(SPATSA_SCHEME_UNIFORM, 3));
  spatsa_engine_info a, b;
  spatsa_engine_describe(clusters.get(), &a);
  spatsa_engine_describe(uniform.get(), &b);
  EXPECT_EQ(a.n, 400);
  EXPECT_EQ(a.p, 2);
  EXPECT_EQ(a.chains, 3);
  EXPECT_EQ(a.clusters, 4);
  EXPECT_EQ(b.clusters, 0);
  // An exact figure, 8 * 1601 = 12808 bytes, so a change in how the copy is stored has to be
  // carried over here.
  EXPECT_EQ(a.site_bytes, 8.0 * (400 * 4 + 1));
  EXPECT_GT(a.neighbour_bytes, 0.0);
  EXPECT_EQ(b.neighbour_bytes, 0.0);
  // A lower bound only: 3 chains with five 40 x 40 matrices of doubles each come to 192000 bytes,
  // and further scratch may be added without breaking the test.
  EXPECT_GT(a.workspace_bytes, 3 * 5 * 40 * 40 * 8.0);
}

}  // namespace
