// KVTc (and KVTc_run) when the real allocator cannot give it what it needs: in a child
// process whose address space is capped a little above what it uses, a
// table too large to copy, or a subsample too large for its m x m
// workspace, must end the call with NaN in every output, no crash, and
// the heap's in-use total back where it was (everything taken released).
// Under the same cap a small fit still completes, so the NaN comes from the
// refusal and not from the cap itself.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "spatsa_estimation.h"
#include "support/address_space.h"
#include "support/scripted_source.h"

namespace {

using spatsa_test::kMiB;

constexpr long long kHeadroom = 32 * kMiB;

bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok;
}

struct Outputs {
  double beta[2] = {0.5, 0.5};
  double phi = 0.5, sigma2 = 0.5, tau2 = 0.5;
  bool all_nan() const {
    return std::isnan(beta[0]) && std::isnan(beta[1]) && std::isnan(phi) &&
           std::isnan(sigma2) && std::isnan(tau2);
  }
  bool all_finite() const {
    return std::isfinite(beta[0]) && std::isfinite(beta[1]) && std::isfinite(phi) &&
           std::isfinite(sigma2) && std::isfinite(tau2);
  }
};

// Runs KVTc on an ncol = 4 table (two coefficients) and reports whether it
// gave back every block it took.
bool fit(double* data, int n, int m, int niter, Outputs& out) {
  int ncol = 4, t0 = 5, burnin = 0;
  spatsa_test::fill_heap_caches();
  const std::size_t before = spatsa_test::heap_in_use();
  KVTc(data, &ncol, &n, &m, &t0, &niter, &burnin, out.beta, &out.phi, &out.sigma2, &out.tau2);
  const std::size_t after = spatsa_test::heap_in_use();
  if (after != before)
    std::fprintf(stderr, "heap in use: %zu bytes before the call, %zu after\n", before, after);
  return check(after == before, "every block given back");
}

// A small, well-behaved table: sites on a 6 x 5 grid, a covariate, and a
// response that is a trend plus a bounded wiggle.
std::vector<double> small_table(int n) {
  std::vector<double> data(static_cast<std::size_t>(n) * 4);
  for (int i = 0; i < n; ++i) {
    data[i] = i % 6;
    data[n + i] = i / 6;
    const double v = std::sin(1.7 * i);
    data[3 * n + i] = v;
    data[2 * n + i] = 1.0 + 0.5 * v + 0.3 * std::cos(2.3 * i);
  }
  return data;
}

// The pieced entry on a table it cannot take in: the refusal is its status, theta and
// the estimate hold NaN, and everything taken is given back.
bool run_refused(double* data, int n, int m) {
  int ncol = 4, t0 = 5, niter = 10, seed = 1, chunk = 5, accepted = 0, restarts = 0;
  int rows = 0, restart_len = 0, status = 12345;
  double theta[5] = {0, 0, 0, 0, 0}, estimate[5] = {0, 0, 0, 0, 0};
  spatsa_test::fill_heap_caches();
  const std::size_t before = spatsa_test::heap_in_use();
  KVTc_run(data, &ncol, &n, &m, &t0, &niter, &seed, &chunk, theta, &accepted, &restarts,
           estimate, nullptr, &rows, nullptr, &restart_len, &status);
  bool nan = true;
  for (int k = 0; k < 5; ++k) nan = nan && std::isnan(theta[k]) && std::isnan(estimate[k]);
  return check(status == SPATSA_RUN_HEAP_REFUSED, "KVTc_run reports the refusal") &&
         check(nan, "KVTc_run: NaN state and estimate") &&
         check(accepted == 0 && restarts == 0, "KVTc_run: nothing accepted") &&
         check(spatsa_test::heap_in_use() == before, "KVTc_run: every block given back");
}

// 4 million sites: the host's 128 MB of data exist (as untouched zero pages
// that cost no memory), but the copy's row table and rows, some 220 MB,
// cannot be had under the cap.
[[noreturn]] void table_too_large_child() {
  const int n = 4000000;
  const std::size_t bytes = sizeof(double) * 4 * static_cast<std::size_t>(n);
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) _exit(3);
  spatsa_test::exit_after_capped(kHeadroom, [&] {
    Outputs out;
    const bool released = fit(static_cast<double*>(data), n, 50, 10, out);
    return check(out.all_nan(), "NaN in every output") && released &&
           run_refused(static_cast<double*>(data), n, 50);
  });
}

// 3000 sites fit, but with m = 3000 each m x m item of the workspace is
// 72 MB: the workspace is refused after the table was copied, and the
// table, and whatever part of the workspace was granted, must go back.
[[noreturn]] void workspace_too_large_child() {
  const int n = 3000;
  std::vector<double> data = small_table(n);
  spatsa_test::exit_after_capped(kHeadroom, [&] {
    Outputs out;
    const bool released = fit(data.data(), n, n, 10, out);
    return check(out.all_nan(), "NaN in every output") && released &&
           run_refused(data.data(), n, n);
  });
}

[[noreturn]] void small_fit_child() {
  const int n = 30;
  std::vector<double> data = small_table(n);
  spatsa_test::exit_after_capped(kHeadroom, [&] {
    Outputs out;
    const bool released = fit(data.data(), n, 10, 20, out);
    return check(out.all_finite(), "a small fit completes under the cap") && released;
  });
}

TEST(AddressSpaceLimit, KVTcGivesNaNWhenItsStorageCannotBeHad) {
  if (const char* why = spatsa_test::address_space_caps_unavailable()) GTEST_SKIP() << why;
  spatsa_test::SourceGuard guard;
  spatsa_test::Source::fix_clock(4242);
  EXPECT_EXIT(small_fit_child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(table_too_large_child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(workspace_too_large_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
