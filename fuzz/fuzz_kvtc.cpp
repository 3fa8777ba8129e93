// fuzz_kvtc.cpp -- the estimation entry with small tables (n up to 16,
// occasionally 400), arbitrary data values and argument values inside and
// outside the limits, niter at most 6 so that each call is short.
//
// The data buffer holds exactly n * ncol doubles and beta exactly p, so
// any read or write beyond them is a sanitizer report.  Beyond that the
// run fails when
//   - an argument or the data is written (KVTc writes only its outputs);
//   - a call outside the limits (n < 1, ncol < 3, m outside 1..n,
//     niter < 1, t0 < 1) gives anything but NaN in every output;
//   - a call inside them gives a mixture: either every output is NaN (the
//     restart cap was reached) or every one is finite, with phi, sigma2
//     and tau2 positive (they are exponentials of a point of the box).
// The clock, and with it the seed, comes from the input: every run is
// reproducible from its saved input.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spatsa_estimation.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"
#include "support/fuzz_source.h"

using spatsa_fuzz::FuzzInput;

namespace {

// Exactly `count` doubles on the heap (a distinct zero-length block when
// count is 0), so that the sanitizer knows the bounds.
struct HeapDoubles {
  explicit HeapDoubles(long long count)
      : count_(count > 0 ? count : 0),
        p_(static_cast<double*>(std::malloc(sizeof(double) * count_ + (count_ ? 0 : 1)))) {
    if (p_ == nullptr) std::abort();
  }
  ~HeapDoubles() { std::free(p_); }
  HeapDoubles(const HeapDoubles&) = delete;
  HeapDoubles& operator=(const HeapDoubles&) = delete;
  double* get() const { return p_; }
  long long count() const { return count_; }

  long long count_;
  double* p_;
};

// A count argument: mostly a small value near the limits, now and then
// any int at all.
int argument(FuzzInput& in, int lo, int hi) {
  return in.byte() % 8 == 0 ? in.any_int() : in.integer(lo, hi);
}

bool within_limits(int ncol, int n, int m, int t0, int niter) {
  return n >= 1 && ncol >= 3 && m >= 1 && m <= n && niter >= 1 && t0 >= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  spatsa_fuzz::start_random_input(0);
  spatsa_fuzz::set_clock(static_cast<std::time_t>(in.bits32()));

  // ncol stays below 9 (beta has ncol - 2 slots).  A call that keeps
  // being rejected runs to the restart cap, 1000 attempts of O(m^3) each,
  // so m stays at most 16: n up to 16 (m = n included), or up to 400 sites
  // with m at most 12.
  const int ncol = in.byte() % 8 == 0 ? -in.integer(0, 1 << 30) : in.integer(-1, 8);
  const bool many_sites = in.byte() % 16 == 0;
  const int n = in.byte() % 16 == 0 ? in.any_int()
                : many_sites        ? in.integer(1, 400)
                                    : in.integer(-2, 16);
  const int m = many_sites ? in.integer(-1, 12)
                           : argument(in, -2, (n > 0 && n < 16 ? n : 16) + 2);
  const int t0 = argument(in, -2, 8);
  const int niter = in.byte() % 8 == 0 ? -in.integer(0, 1 << 30) : in.integer(-2, 6);
  const int burnin = in.any_int();
  const int p = ncol - 2;

  // The table is read only within the limits; outside them it may be
  // absent (n or ncol <= 0, or n too large to hold).
  const bool table_fits = n > 0 && ncol > 0 && static_cast<long long>(n) * ncol <= 400 * 8;
  HeapDoubles table(table_fits ? static_cast<long long>(n) * ncol : 0);
  const bool hostile_values = in.flag();
  for (long long k = 0; k < table.count(); ++k) {
    // Plausible sites with a hostile value here and there, or hostile
    // values throughout.
    table.get()[k] = hostile_values || in.byte() % 16 == 0 ? in.value() : in.moderate();
  }
  std::vector<double> table_before(table.get(), table.get() + table.count());
  if (within_limits(ncol, n, m, t0, niter) && (!table_fits || m > 16))
    return 0;  // no table to read, or attempts too slow for a fuzz run

  HeapDoubles beta(p);
  double phi = -1.0, sigma2 = -1.0, tau2 = -1.0;
  int a_ncol = ncol, a_n = n, a_m = m, a_t0 = t0, a_niter = niter, a_burnin = burnin;
  KVTc(table.get(), &a_ncol, &a_n, &a_m, &a_t0, &a_niter, &a_burnin, beta.get(), &phi,
       &sigma2, &tau2);

  FUZZ_CHECK(a_ncol == ncol && a_n == n && a_m == m && a_t0 == t0 && a_niter == niter &&
                 a_burnin == burnin,
             "integer arguments unchanged");
  FUZZ_CHECK(table_before.empty() ||
                 std::memcmp(table_before.data(), table.get(),
                             sizeof(double) * table_before.size()) == 0,
             "data unchanged");

  int nan_outputs = std::isnan(phi) + std::isnan(sigma2) + std::isnan(tau2);
  for (int k = 0; k < p; ++k) nan_outputs += std::isnan(beta.get()[k]);
  const int outputs = 3 + (p > 0 ? p : 0);
  if (!within_limits(ncol, n, m, t0, niter)) {
    FUZZ_CHECK(nan_outputs == outputs, "outside the limits every output is NaN");
    return 0;
  }
  if (nan_outputs == outputs) return 0;  // the restart cap
  FUZZ_CHECK(nan_outputs == 0, "all outputs NaN or none");
  for (int k = 0; k < p; ++k) FUZZ_CHECK(std::isfinite(beta.get()[k]), "finite coefficients");
  FUZZ_CHECK(std::isfinite(phi) && phi > 0.0, "positive finite range");
  FUZZ_CHECK(std::isfinite(sigma2) && sigma2 > 0.0, "positive finite partial sill");
  FUZZ_CHECK(std::isfinite(tau2) && tau2 > 0.0, "positive finite nugget");
  return 0;
}
