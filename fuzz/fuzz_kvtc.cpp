// fuzz_kvtc.cpp -- the estimation entry with small tables (n up to 16,
// occasionally 400), arbitrary data values and argument values inside and
// outside the limits: every integer argument takes the int edges (INT_MIN,
// INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX) now and then.  A call
// within the limits runs only when it is short (niter at most 6, m at most
// 16, a table the target can hold) or is refused before it reads anything
// (a workspace beyond the address space); the others are skipped.
//
// The data buffer holds exactly n * ncol doubles and beta exactly p, so
// any read or write beyond them is a sanitizer report.  Beyond that the
// run fails when
//   - an argument or the data is written (KVTc writes only its outputs);
//   - a call outside the limits (n < 1, ncol < 3 or > INT_MAX - 2, m
//     outside 1..n, niter < 1, t0 < 1) gives anything but NaN in every
//     output (beta has no slots when ncol is outside its limits);
//   - a workspace beyond the address space gives anything but NaN;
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

bool ncol_within_limits(int ncol) { return ncol >= 3 && ncol <= INT_MAX - 2; }

bool within_limits(int ncol, int n, int m, int t0, int niter) {
  return n >= 1 && ncol_within_limits(ncol) && m >= 1 && m <= n && niter >= 1 && t0 >= 1;
}

// The header's refusal of a workspace that could not be addressed: 8 m^2
// or n ncol doubles beyond PTRDIFF_MAX bytes.
bool unaddressable(int ncol, int n, int m) {
  const double limit = static_cast<double>(PTRDIFF_MAX) / sizeof(double);
  return 8.0 * m * m >= limit || static_cast<double>(n) * ncol >= limit;
}

// Beyond this many coefficients the NaN of a refused call would make the
// run slow (ncol within its limits, another argument outside them).
constexpr int kMaxCoefficients = 1 << 16;
constexpr int kMaxIterations = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  spatsa_fuzz::start_random_input(0);
  spatsa_fuzz::set_clock(static_cast<std::time_t>(in.bits32()));

  // A call that keeps being rejected runs to the restart cap, 1000
  // attempts of O(m^3) each, so a call that runs keeps m at most 16: n up
  // to 16 (m = n included), or up to 400 sites with m at most 12.
  const int ncol = in.count(-1, 8);
  const bool many_sites = in.byte() % 16 == 0;
  const int n = many_sites ? in.integer(1, 400) : in.count(-2, 16);
  const int m = many_sites ? in.count(-1, 12) : in.count(-2, (n > 0 && n < 16 ? n : 16) + 2);
  const int t0 = in.count(-2, 8);
  const int niter = in.count(-2, kMaxIterations);
  const int burnin = in.count(-2, 2);
  const int p = ncol_within_limits(ncol) ? ncol - 2 : 0;
  if (p > kMaxCoefficients) return 0;
  const bool within = within_limits(ncol, n, m, t0, niter);
  const bool refused_workspace = within && unaddressable(ncol, n, m);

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
  if (within && !refused_workspace && (!table_fits || m > 16 || niter > kMaxIterations))
    return 0;  // no table to read, or a run too slow for a fuzz target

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
  const int outputs = 3 + p;
  if (!within) {
    FUZZ_CHECK(nan_outputs == outputs, "outside the limits every output is NaN");
    return 0;
  }
  if (refused_workspace) {
    FUZZ_CHECK(nan_outputs == outputs, "an unaddressable workspace gives NaN");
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
