// fuzz_incomplete_gamma.cpp -- gammp, Gaussp, gser, gcf and diGamma at arguments
// from the hostile mix.
//
// Gaussp lies in [0, 1] (or is NaN) and is symmetric: Gaussp(-x) and
// 1 - Gaussp(x) agree to the last bits.  gser and gcf always write ln
// Gamma(a) first and leave their result slot unwritten when they do not
// converge; gammp is NaN exactly then.  diGamma must end for every
// argument (its number of terms grows like sqrt(x) up to a few million).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spatsa_densities.h"
#include "support/fuzz_arrays.h"
#include "support/fuzz_input.h"

using spatsa_fuzz::FuzzInput;
using spatsa_fuzz::same_bits;

namespace {

constexpr double kUnwritten = -123456.5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const double a = in.value();
  const double x = in.value();

  const double p = Gaussp(x);
  FUZZ_CHECK(std::isnan(p) || (p >= 0.0 && p <= 1.0), "Gaussp within [0, 1]");
  const double q = Gaussp(-x);
  if (!std::isnan(p)) {
    FUZZ_CHECK(!std::isnan(q), "Gaussp(-x) is a number when Gaussp(x) is");
    FUZZ_CHECK(std::fabs(q - (1.0 - p)) <= 4e-16, "Gaussp(-x) = 1 - Gaussp(x)");
  }

  const double lower = gammp(a, x);
  double series = kUnwritten, fraction = kUnwritten;
  double gln_series = kUnwritten, gln_fraction = kUnwritten;
  gser(&series, a, x, &gln_series);
  gcf(&fraction, a, x, &gln_fraction);
  FUZZ_CHECK(same_bits(gln_series, gammln(a)), "gser writes ln Gamma(a)");
  FUZZ_CHECK(same_bits(gln_fraction, gammln(a)), "gcf writes ln Gamma(a)");
  // gammp takes the series below a + 1 and the fraction from there on.
  const double chosen = a + 1.0 > x ? series : fraction;
  if (chosen == kUnwritten)
    FUZZ_CHECK(std::isnan(lower), "no convergence gives NaN");
  else
    FUZZ_CHECK(same_bits(lower, a + 1.0 > x ? series : 1.0 - fraction),
               "gammp is the expansion it chose");

  (void)diGamma(in.flag() ? x : std::fabs(in.moderate()));
  return 0;
}
