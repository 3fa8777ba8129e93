// fuzz_sampling.cpp -- subset_sample, permut_sample and random_order for
// counts inside and outside their limits.
//
// subset_sample: m <= 0 returns 0 and m > n returns -1, both with the
// output untouched; otherwise m distinct values of 1..n.  The output
// vector has exactly max(m, 0) elements, so a write past m is a sanitizer
// report.  From the same generator state, subset_sample(n, n),
// permut_sample and random_order give the same permutation and take the
// same number of integers.
#include <cstdint>
#include <vector>

#include "spatsa_random.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_source.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::Vector;

namespace {

constexpr int kGuard = -77;

void subset(FuzzInput& in, std::uint64_t seed) {
  // Mostly small populations; now and then a large one with a short draw.
  const bool large = (in.byte() % 16) == 0;
  const int n = large ? in.integer(0, 1 << 20) : in.integer(-3, 400);
  const int m = large ? in.integer(-2, 40) : in.integer(-3, (n > 0 ? n : 0) + 3);
  Vector<int> sample(m);
  for (int i = 1; i <= m; ++i) sample[i] = kGuard;

  spatsa_fuzz::start_random_input(seed);
  const int status = subset_sample(sample.get(), m, n);
  if (m <= 0) {
    FUZZ_CHECK(status == 0, "m <= 0 returns 0");
    FUZZ_CHECK(spatsa_fuzz::draws() == 0, "m <= 0 draws nothing");
    return;
  }
  if (m > n) {
    FUZZ_CHECK(status == -1, "m > n returns -1");
    for (int i = 1; i <= m; ++i) FUZZ_CHECK(sample[i] == kGuard, "output untouched");
    return;
  }
  FUZZ_CHECK(status == 0, "1 <= m <= n returns 0");
  std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= m; ++i) {
    FUZZ_CHECK(sample[i] >= 1 && sample[i] <= n, "values within 1..n");
    FUZZ_CHECK(!seen[sample[i]], "values distinct");
    seen[sample[i]] = 1;
  }
}

void permutations(FuzzInput& in, std::uint64_t seed) {
  const int n = in.integer(-3, 600);
  Vector<int> a(n), b(n), c(n);

  spatsa_fuzz::start_random_input(seed);
  FUZZ_CHECK(permut_sample(a.get(), n) == 0, "permut_sample returns 0");
  const std::uint64_t used = spatsa_fuzz::draws();
  spatsa_fuzz::start_random_input(seed);
  FUZZ_CHECK(random_order(b.get(), n) == 0, "random_order returns 0");
  FUZZ_CHECK(spatsa_fuzz::draws() == used, "same integers consumed");
  spatsa_fuzz::start_random_input(seed);
  FUZZ_CHECK(subset_sample(c.get(), n, n) == 0, "subset of n returns 0");
  FUZZ_CHECK(spatsa_fuzz::draws() == used, "same integers consumed");

  std::vector<char> seen(static_cast<std::size_t>(n > 0 ? n : 0) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    FUZZ_CHECK(a[i] == b[i] && a[i] == c[i], "the three routines agree");
    FUZZ_CHECK(a[i] >= 1 && a[i] <= n && !seen[a[i]], "a permutation of 1..n");
    seen[a[i]] = 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint64_t seed = in.bits64();
  if (in.flag())
    permutations(in, seed);
  else
    subset(in, seed);
  return 0;
}
