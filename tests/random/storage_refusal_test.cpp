// When the heap refuses a generator's scratch, the call must neither crash
// nor draw: it returns -1 and leaves the documented output.  The refusal is
// provoked in a child process whose address space is capped just above
// what it already uses.  Skipped under AddressSanitizer, whose allocator
// aborts on a refused mapping instead of returning a null pointer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "random_test_support.h"
#include "support/address_space.h"
#include "spatsa_arrays.h"
#include "spatsa_random.h"

#if defined(__SANITIZE_ADDRESS__)
#define SPATSA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPATSA_UNDER_ASAN 1
#endif
#endif

namespace {

using spatsa_test::RandomStateGuard;
using spatsa_test::Source;

using spatsa_test::cap_address_space;
using spatsa_test::kMiB;

#ifdef SPATSA_UNDER_ASAN
constexpr bool kAllocatorAbortsOnRefusal = true;
#else
constexpr bool kAllocatorAbortsOnRefusal = false;
#endif

// A permutation of n = 20 million values needs a tree of n ints (80 MB); a
// subset of 3 of them needs no storage that grows with n, so it is drawn
// even with the heap capped.
[[noreturn]] void sampling_without_storage() {
  const int n = 20000000;
  int* out = static_cast<int*>(std::malloc(sizeof(int) * (n + 1)));
  if (out == nullptr || !cap_address_space(8 * kMiB)) _exit(2);
  Source::reset();
  for (int i = 0; i <= 4; ++i) out[i] = -7;
  bool ok = subset_sample(out, 3, n) == 0;
  ok = ok && out[0] == -7 && out[4] == -7 && Source::stats().draws >= 3;
  for (int i = 1; i <= 3; ++i) ok = ok && out[i] >= 1 && out[i] <= n;
  ok = ok && out[1] != out[2] && out[1] != out[3] && out[2] != out[3];
  Source::clear_stats();
  for (int i = 0; i <= 4; ++i) out[i] = -7;
  ok = ok && permut_sample(out, n) == -1 && random_order(out, n) == -1;
  for (int i = 0; i <= 4; ++i) ok = ok && out[i] == -7;
  ok = ok && Source::stats().draws == 0;
  _exit(ok ? 0 : 1);
}

TEST(StorageRefusal, RefusedPermutationDrawsNothingWhileASmallSubsetNeedsNoHeap) {
  if (kAllocatorAbortsOnRefusal) GTEST_SKIP() << "the sanitizer's allocator aborts on refusal";
  EXPECT_EXIT(sampling_without_storage(), ::testing::ExitedWithCode(0), "");
}

// n = 2000: each n x n scratch matrix is 32 MB.  With 8 MB of headroom
// RNORM's factor and Rwishart's first matrix are refused; with 48 MB
// Rwishart's first matrix is granted and its second refused, so the granted
// one must be released on the way out.
[[noreturn]] void multivariate_without_scratch(long long headroom, bool with_rnorm) {
  const int n = 2000;
  double** sigma = dmatrix(1, n, 1, n);
  double** w = dmatrix(1, n, 1, n);
  double* mu = dvector(1, n);
  double* x = dvector(1, n);
  if (!sigma || !w || !mu || !x) _exit(2);
  for (int i = 1; i <= n; ++i) {
    mu[i] = 1.0;
    sigma[i][i] = 1.0;
  }
  sigma[2][1] = 42.0;  // a lower-triangle value the factor would overwrite
  if (!cap_address_space(headroom)) _exit(2);
  RandomStateGuard::clear();

  bool ok = true;
  if (with_rnorm) {
    ok = RNORM(x, mu, sigma, n) == -1;
    for (int i = 1; i <= n; ++i) ok = ok && std::isnan(x[i]);
  }
  ok = ok && Rwishart(w, n + 5.0, sigma, n) == -1;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) ok = ok && std::isnan(w[i][j]);
  ok = ok && sigma[2][1] == 42.0 && mu[1] == 1.0;
  ok = ok && Source::stats().draws == 0 && spatsa::spare_normal_ready == 0;
  _exit(ok ? 0 : 1);
}

TEST(StorageRefusal, MultivariateGeneratorsDrawNothingAndGiveNan) {
  if (kAllocatorAbortsOnRefusal) GTEST_SKIP() << "the sanitizer's allocator aborts on refusal";
  EXPECT_EXIT(multivariate_without_scratch(8 * kMiB, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(multivariate_without_scratch(48 * kMiB, false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
